/*
 * Runs the focus command as a plain reading of the board's focus answer, rendered by render_focus.
 */
#include "src/quarin/focus.h"

#include "src/quarin/runner.h"
#include "src/quarin/views/render/focus.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_focus(RunContext& run, cli::QuarinCommand::Focus) {
  return run_reading(run, "focus", render_focus);
}

}  // namespace orvel::quarin
