/*
 * `tags` reads the board's tag list through the shared reading run and prints it as JSON or as a
 * table.
 */
#include "src/quarin/tags.h"

#include "src/quarin/runner.h"
#include "src/quarin/views/render/tags.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_tags(RunContext& run, cli::QuarinCommand::Tags) {
  return run_reading(run, "tags", render_tags);
}

}  // namespace orvel::quarin
