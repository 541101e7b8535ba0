// `orvel auth login`: the browser sign-in.

#include "src/auth/auth.h"

#include "src/auth/browser_auth.h"

namespace orvel {

boost::asio::awaitable<Status> run_auth_login(RunContext& run, cli::AuthCommand::Login login) {
  return browser_login(run.out, login.debug, run.json);
}

}  // namespace orvel
