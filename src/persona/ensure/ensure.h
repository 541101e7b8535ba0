#pragma once

#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/config/credential.h"
#include "src/persona/command.h"
#include "src/program/output.h"

namespace orvel {

/// What a run does about the persona's token.
enum class TokenAction {
  /// Nothing usable is stored: a new token with the parent credential.
  kMint,
  /// The stored token is close to its end, or its end is unknown: the
  /// persona mints its own successor.
  kSelfRenew,
  kReuse,
};

/// The action for the `stored` credential at `now` (seconds since the Unix
/// epoch) with a renewal window of `renew_within_days`.
TokenAction persona_token_action(const std::optional<Credential>& stored, std::uint64_t now,
                                 std::uint64_t renew_within_days);

/// `orvel persona ensure`: makes one agent persona ready on this machine in
/// one run (found or created, e-mail verified, a live token stored and
/// accepted by the code-review service, Git and the harness configured) and
/// reports. A run on a ready machine changes nothing, and two runs for one
/// persona never mint at the same time. The context's client sends with the
/// user's token.
boost::asio::awaitable<Status> run_persona_ensure(RunContext& run, cli::PersonaEnsureArgs args);

}  // namespace orvel
