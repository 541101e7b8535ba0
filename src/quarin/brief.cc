/*
 * Runs the brief verb by handing the thread id to the shared thread view with the brief renderer.
 */
#include "src/quarin/brief.h"

#include <utility>

#include "src/quarin/runner.h"
#include "src/quarin/views/render/detail.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_brief(RunContext& run, cli::QuarinCommand::Brief brief) {
  return run_thread_view(run, std::move(brief.id), "brief", render_thread_brief);
}

}  // namespace orvel::quarin
