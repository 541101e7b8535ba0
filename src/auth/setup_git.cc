// `orvel auth setup-git`: Git pointed at the credential helper, or unpointed.

#include "src/auth/auth.h"

#include <string>
#include <utility>

#include "lib/base/async/ready.h"
#include "lib/base/said_on_signal.h"
#include "src/sign_in/setup_git.h"
#include "src/sys/git_config.h"

namespace orvel {

namespace {

// A signal lets the write under way finish, and says what the
// configuration then holds.
Result<GitCredentialHelperOutcome> set_up(bool unset) {
  GitConfigChange change("stopped: Git's configuration unchanged");
  const OsGitConfig git(change, unset ? "`orvel auth setup-git --unset` again" : "`orvel auth setup-git` again");
  SaidOnSignal said([&change] { return change.line(); });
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
