#pragma once

// `orvel tamsy verdict`: a published verdict's card, and the community vote
// on it. Each verb refuses an id that would address another resource before
// any request.

#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/client/run_context.h"
#include "src/tamsy/command.h"

namespace orvel {

inline RequestPath verdict_path(std::string public_id) {
  return {"v1", "tamsy", "verdicts", std::move(public_id)};
}

boost::asio::awaitable<Status> run_verdict(RunContext& run, cli::VerdictCommand command);

boost::asio::awaitable<Status> run_verdict_show(RunContext& run, cli::VerdictCommand::Show command);
boost::asio::awaitable<Status> run_verdict_vote(RunContext& run, cli::VerdictCommand::Vote command);

}  // namespace orvel
