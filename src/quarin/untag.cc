/*
 * Runs `orvel quarin untag` by handing the command to the shared run_tagging path with its flag
 * set to false.
 */
#include "src/quarin/untag.h"

#include <utility>

#include "src/quarin/tagging.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_untag(RunContext& run, cli::QuarinCommand::Untag untag) {
  return run_tagging(run, std::move(untag), false);
}

}  // namespace orvel::quarin
