/*
 * Runs `orvel quarin unpark` by passing the command's id to unpark_node, which does all of the
 * work.
 */
#include "src/quarin/unpark.h"

#include <utility>

#include "src/quarin/parking.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_unpark(RunContext& run, cli::QuarinCommand::Unpark unpark) {
  return unpark_node(run, std::move(unpark.id));
}

}  // namespace orvel::quarin
