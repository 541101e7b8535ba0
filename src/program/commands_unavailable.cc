// The command groups that this build does not have yet. Each fails plainly,
// before doing anything, and is replaced by its real runner when it lands.

#include <string>

#include "src/tamsy/tamsy.h"

namespace orvel {

namespace {

Error unavailable(const char* command) {
  return Error(std::string("`orvel ") + command + "` is not available in this build yet");
}

}  // namespace

boost::asio::awaitable<Status> run_quorum_watch(ApiClient, cli::QuorumCommand::Watch, bool, Output&) {
  co_return unavailable("tamsy quorum watch");
}

}  // namespace orvel
