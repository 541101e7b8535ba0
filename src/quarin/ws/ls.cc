/*
 * Lists workstreams by handing the "workstreams" reading and its list renderer to run_reading.
 */
#include "src/quarin/ws/ls.h"

#include "src/quarin/runner.h"
#include "src/quarin/views/render/workstreams.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_ls(RunContext& run, cli::WsCommand::Ls) {
  return run_reading(run, "workstreams", render_workstream_list);
}

}  // namespace orvel::quarin
