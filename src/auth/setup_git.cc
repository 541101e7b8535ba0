// `orvel auth setup-git`: Git pointed at the credential helper, or unpointed.

#include "src/auth/auth.h"

#include <atomic>
#include <string>
#include <utility>

#include "lib/base/async/ready.h"
#include "lib/base/said_on_signal.h"
#include "src/sign_in/setup_git.h"
#include "src/sys/git_config.h"

namespace orvel {

namespace {

// A signal lets the change under way finish, and says whether there was one.
Result<GitCredentialHelperOutcome> set_up(bool unset) {
  std::atomic<bool> changed{false};
  const OsGitConfig git(&changed);
  const std::string again = unset ? "`orvel auth setup-git --unset`" : "`orvel auth setup-git`";
  SaidOnSignal said("stopped: Git's configuration unchanged", changed,
                    "stopped: Git's configuration changed, perhaps not wholly; run " + again + " again to finish");
  return setup_git_credential_helper(git, unset);
}

}  // namespace

boost::asio::awaitable<Status> run_auth_setup_git(RunContext& run, cli::AuthCommand::SetupGit setup) {
  Result<GitCredentialHelperOutcome> outcome = set_up(setup.unset);
  if (!outcome) return async::ready(Status(std::move(outcome).error()));
  // The sentence is the whole output; it has no JSON form.
  return async::ready(run.out.write_line(git_credential_helper_message(*outcome)));
}

}  // namespace orvel
