// `orvel auth refresh`, kept for the scripts that still name it.

#include "src/auth/auth.h"

namespace orvel {

boost::asio::awaitable<Status> run_auth_refresh(RunContext& run, cli::AuthCommand::Refresh) {
  return run_auth_renew(run, cli::AuthCommand::Renew{});
}

}  // namespace orvel
