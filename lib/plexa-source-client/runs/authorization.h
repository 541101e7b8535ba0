#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/ed25519.h"
#include "lib/base/expected.h"
#include "lib/plexa-protocol/source/capability.h"
#include "lib/plexa-protocol/source/session.h"
#include "lib/plexa-protocol/source/source_error.h"
#include "lib/plexa-protocol/source/tool.h"
#include "lib/plexa-source-client/admission/refusal.h"
#include "lib/plexa-source-client/ports/clock.h"
#include "lib/plexa-source-client/runs/budget.h"

/// The trust a hosted run's tool call rests on: the keys the host published
/// for the session, the signed envelopes of the job, and the attempt's
/// budget. Everything is checked again on every call; nothing is cached.
namespace orvel::source_client {

/// Why a capability key of the accept frame cannot be used; the whole
/// session is refused then.
struct CapabilityKeyError {
  enum class Kind : std::uint8_t { UnsupportedAlgorithm, NotEd25519Key };
  Kind kind;
  std::string key_id;

  std::string display() const;
  bool operator==(const CapabilityKeyError&) const = default;
};

/// A published key; its role (current or next) is not kept: both are
/// trusted alike for the whole session.
struct TrustedKey {
  std::string key_id;
  Ed25519PublicKey key;
};

/// In the order of the accept frame, so that a repeated id resolves to the
/// first.
using CapabilityKeySet = std::vector<TrustedKey>;

/// Every key, or the first that cannot be used.
Expected<CapabilityKeySet, CapabilityKeyError> parse_capability_keys(
    const std::vector<plexa::source::SourceCapabilityKeyV1>& keys);

/// An RFC 3339 UTC date-time (`Z`, up to nine fraction digits) as an
/// instant, or nothing when it is not one: a wrong shape or a date or time
/// that does not exist on the calendar.
std::optional<UtcTime> parse_rfc3339_instant(std::string_view text);

/// How far before its `issued_at` an envelope is already accepted: the
/// host's clock and ours may disagree a little. Expiry has no such slack.
inline constexpr std::chrono::seconds kIssuedAtAllowance{30};

/// Checks the envelope's structure, key, addressee, signature, expiry and
/// start, in that order. Errors carry `source_grant_invalid` and no source.
Expected<void, plexa::source::SourceErrorV1> verify_capability_envelope(
    const CapabilityKeySet& keys, std::string_view client_id,
    const plexa::source::SourceCapabilityEnvelopeV1& envelope, UtcTime now);

/// What a run's calls are checked against, copied from the session and the
/// dispatch when the run is built.
struct RunAuthority {
  CapabilityKeySet keys;
  std::string client_id;
  std::vector<plexa::source::SourceCapabilityEnvelopeV1> capabilities;
  std::vector<plexa::source::SourceToolNameV1> allowed_tools;
  /// The dispatch's budget as sent; the run's ledger holds the capped one.
  plexa::source::SourceToolBudgetV1 budget;
  std::string veltrin_run_id;
  std::string attempt_id;
};

/// The tool a call may run, or why not: its structure, the first envelope
/// naming its source that verifies, run and attempt, revision, tool, and
/// last the budget as `budget_snapshot` shows it.
Expected<plexa::source::SourceToolNameV1, ToolRefusal> authorize_tool_call(
    const RunAuthority& authority, const plexa::source::SourceToolCallV1& call,
    const BudgetLedger& budget_snapshot, UtcTime now);

}  // namespace orvel::source_client
