#pragma once

#include <compare>
#include <cstdint>

#include "lib/base/expected.h"
#include "lib/plexa-protocol/source/policy.h"
#include "lib/plexa-source-client/admission/refusal.h"

namespace orvel::source_client {

/// A length of client-wait time. Kept as whole seconds and nanoseconds
/// rather than a chrono duration so that the largest value (the sum that
/// overflowed) is representable.
struct ClientWaitDuration {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;

  auto operator<=>(const ClientWaitDuration&) const = default;
};

inline constexpr ClientWaitDuration kMaxClientWaitDuration{UINT64_MAX, 999'999'999};

/// What one attempt has spent of what it may: checked (as a copy) before
/// every call, charged after it.
struct BudgetLedger {
  /// Each limit already the smaller of the job's and the client's cap.
  plexa::source::SourceToolBudgetV1 limits;
  std::uint64_t returned_bytes = 0;
  ClientWaitDuration client_wait_allowance;
  ClientWaitDuration client_wait_used;
  std::uint32_t tool_calls = 0;
};

/// A ledger with nothing spent against `capped_limits`.
BudgetLedger new_budget_ledger(const plexa::source::SourceToolBudgetV1& capped_limits);

/// The first limit the ledger has reached, in the order calls, bytes, time.
Expected<void, ToolRefusal> check_budget(const BudgetLedger& ledger);

// Charging never wraps: a counter at its maximum stays there.
void count_tool_call(BudgetLedger& ledger);
void add_returned_bytes(BudgetLedger& ledger, std::uint64_t bytes);
void add_client_wait(BudgetLedger& ledger, std::uint64_t seconds, std::uint32_t nanoseconds);

}  // namespace orvel::source_client
