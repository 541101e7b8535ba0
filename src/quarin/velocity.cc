/*
 * Runs the velocity command as a reading named "velocity", which render_velocity turns into text
 * through run_reading.
 */
#include "src/quarin/velocity.h"

#include "src/quarin/runner.h"
#include "src/quarin/views/render/velocity.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_velocity(RunContext& run, cli::QuarinCommand::Velocity) {
  return run_reading(run, "velocity", render_velocity);
}

}  // namespace orvel::quarin
