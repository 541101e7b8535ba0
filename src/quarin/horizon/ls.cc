/*
 * Lists every horizon as a plain reading of the board's horizons answer, rendered as blocks.
 */
#include "src/quarin/horizon/ls.h"

#include "src/quarin/runner.h"
#include "src/quarin/views/render/horizons.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_ls(RunContext& run, cli::HorizonCommand::Ls) {
  return run_reading(run, "horizons", render_horizon_blocks);
}

}  // namespace orvel::quarin
