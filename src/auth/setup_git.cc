// `orvel auth setup-git`: Git pointed at the credential helper, or unpointed.

#include "src/auth/auth.h"

#include <utility>

#include "lib/base/async/ready.h"
#include "src/sign_in/setup_git.h"
#include "src/sys/git_config.h"

namespace orvel {

boost::asio::awaitable<Status> run_auth_setup_git(RunContext& run, cli::AuthCommand::SetupGit setup) {
  Result<GitCredentialHelperOutcome> outcome = setup_git_credential_helper(os_git_config(), setup.unset);
  if (!outcome) return async::ready(Status(std::move(outcome).error()));
  // The sentence is the whole output; it has no JSON form.
  return async::ready(run.out.write_line(git_credential_helper_message(*outcome)));
}

}  // namespace orvel
