// The command groups that this build does not have yet. Each fails plainly,
// before doing anything, and is replaced by its real runner when it lands.

#include <string>

#include "src/agents/agents.h"
#include "src/auth/auth.h"
#include "src/inbox/inbox.h"
#include "src/tamsy/tamsy.h"
#include "src/team/team.h"
#include "src/update/update.h"

namespace orvel {

namespace {

Error unavailable(const char* command) {
  return Error(std::string("`orvel ") + command + "` is not available in this build yet");
}

}  // namespace

boost::asio::awaitable<Status> run_quorum_watch(ApiClient, cli::QuorumCommand::Watch, bool, Output&) {
  co_return unavailable("tamsy quorum watch");
}

boost::asio::awaitable<Status> run_team(ApiClient, cli::TeamCommand, Output&) {
  co_return unavailable("team");
}

boost::asio::awaitable<Status> run_inbox(ApiClient, cli::InboxCommand, bool, Output&) {
  co_return unavailable("inbox");
}

boost::asio::awaitable<Status> run_agents(ApiClient, cli::AgentsCommand, Output&) {
  co_return unavailable("agents");
}

Status run_update(bool, bool, bool, Output&) { return unavailable("update"); }

}  // namespace orvel
