/*
 * `tag` is the applying side of the shared tagging run, reached with `apply` true.
 */
#include "src/quarin/tag.h"

#include <utility>

#include "src/quarin/tagging.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_tag(RunContext& run, cli::QuarinCommand::Tag tag) {
  return run_tagging(run, std::move(tag), true);
}

}  // namespace orvel::quarin
