/*
 * Builds the async runtime for one command and drives the command's coroutine to its end on the
 * calling thread, or returns the build error.
 */
#include "src/program/block_on.h"

#include "lib/base/async/runtime.h"

namespace orvel::detail {

Status run_command_future(boost::asio::awaitable<void> main,
                          const async::RuntimeOptions& options) {
  auto runtime = async::Runtime::create(options);
  // Returning here destroys `main` unstarted, so none of the command has run.
  if (!runtime) return std::move(runtime).error();
  (*runtime)->run(std::move(main));
  return {};
}

}  // namespace orvel::detail
