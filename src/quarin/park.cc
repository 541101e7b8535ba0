/*
 * `park` hands the id and note to park_node, which decides between parking a thread and parking a
 * horizon.
 */
#include "src/quarin/park.h"

#include <utility>

#include "src/quarin/parking.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_park(RunContext& run, cli::QuarinCommand::Park park) {
  return park_node(run, std::move(park.id), std::move(park.note));
}

}  // namespace orvel::quarin
