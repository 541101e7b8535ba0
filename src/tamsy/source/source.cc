/*
 * Dispatches `orvel tamsy source` to the runner for its verb, returning that runner's awaitable
 * unchanged.
 */
#include "src/tamsy/source/source.h"

#include <utility>
#include <variant>

#include "lib/base/overloaded.h"

namespace orvel {

boost::asio::awaitable<Status> run_source(RunContext& run, cli::SourceCommand command) {
  using S = cli::SourceCommand;
  // Each verb alternative is moved into its runner.
  return std::visit(
      Overloaded{
          [&](S::Add& c) { return run_source_add(run, std::move(c)); },
          [&](S::List& c) { return run_source_list(run, std::move(c)); },
          [&](S::Show& c) { return run_source_show(run, std::move(c)); },
          [&](S::Remove& c) { return run_source_remove(run, std::move(c)); },
      },
      command.verb);
}

}  // namespace orvel
