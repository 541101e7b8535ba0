/*
 * `show` reads the thread named by its id through the shared thread view and prints it as JSON or
 * as the thread detail.
 */
#include "src/quarin/show.h"

#include <utility>

#include "src/quarin/runner.h"
#include "src/quarin/views/render/detail.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_show(RunContext& run, cli::QuarinCommand::Show show) {
  return run_thread_view(run, std::move(show.id), "thread", render_thread_detail);
}

}  // namespace orvel::quarin
