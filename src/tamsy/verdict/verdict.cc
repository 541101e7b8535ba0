/*
 * Sends `orvel tamsy verdict` to the show or vote handler, whichever alternative the command's
 * verb variant holds, and moves that verb's arguments into it.
 */
#include "src/tamsy/verdict/verdict.h"

#include <utility>
#include <variant>

#include "lib/base/overloaded.h"

namespace orvel {

boost::asio::awaitable<Status> run_verdict(RunContext& run, cli::VerdictCommand command) {
  return std::visit(
      Overloaded{
          [&](cli::VerdictCommand::Show& c) { return run_verdict_show(run, std::move(c)); },
          [&](cli::VerdictCommand::Vote& c) { return run_verdict_vote(run, std::move(c)); },
      },
      command.verb);
}

}  // namespace orvel
