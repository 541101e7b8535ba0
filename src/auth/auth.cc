// The `auth` group's one dispatch.

#include "src/auth/auth.h"

#include <utility>
#include <variant>

#include "lib/base/overloaded.h"

namespace orvel {

boost::asio::awaitable<Status> run_auth(RunContext& run, cli::AuthCommand command) {
  using A = cli::AuthCommand;
  co_return co_await std::visit(
      Overloaded{
          [&](A::Login& c) { return run_auth_login(run, c); },
          [&](A::Status& c) { return run_auth_status(run, c); },
          [&](A::Renew& c) { return run_auth_renew(run, c); },
          [&](A::Refresh& c) { return run_auth_refresh(run, c); },
          [&](A::Logout& c) { return run_auth_logout(run, c); },
          [&](A::Set& c) { return run_auth_set(run, std::move(c)); },
          [&](A::Tokens& c) { return run_auth_tokens(run, c); },
          [&](A::RevokeToken& c) { return run_auth_revoke_token(run, std::move(c)); },
          [&](cli::GitCertArgs& c) { return run_auth_git_cert(run, std::move(c)); },
          [&](A::SetupGit& c) { return run_auth_setup_git(run, c); },
          [&](cli::GitSshArgs& c) { return run_auth_git_ssh(run, std::move(c)); },
      },
      command.verb);
}

}  // namespace orvel
