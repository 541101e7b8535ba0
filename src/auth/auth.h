#pragma once

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/auth/command.h"
#include "src/client/run_context.h"

namespace orvel {

/// The `auth` group. The verbs that send as the acting identity (`tokens`,
/// `revoke-token`, `git-cert`) find its client in `run`; the others build
/// whatever they reach the auth host with themselves.
boost::asio::awaitable<Status> run_auth(RunContext& run, cli::AuthCommand command);

boost::asio::awaitable<Status> run_auth_login(RunContext& run, cli::AuthCommand::Login login);
boost::asio::awaitable<Status> run_auth_status(RunContext& run, cli::AuthCommand::Status status);
boost::asio::awaitable<Status> run_auth_renew(RunContext& run, cli::AuthCommand::Renew renew);
/// The deprecated name of `renew`, doing exactly what it does.
boost::asio::awaitable<Status> run_auth_refresh(RunContext& run, cli::AuthCommand::Refresh refresh);
/// Optionally revokes the user's token at the auth host first (RFC 7009,
/// public client), then removes the user's credential. Persona credentials
/// stay: they belong to agents that are still set up.
boost::asio::awaitable<Status> run_auth_logout(RunContext& run, cli::AuthCommand::Logout logout);
boost::asio::awaitable<Status> run_auth_set(RunContext& run, cli::AuthCommand::Set set);
/// Every machine token the credential can see.
boost::asio::awaitable<Status> run_auth_tokens(RunContext& run, cli::AuthCommand::Tokens tokens);
boost::asio::awaitable<Status> run_auth_revoke_token(RunContext& run,
                                                     cli::AuthCommand::RevokeToken revoke);
/// Makes sure the key pair exists, writes a fresh certificate beside it and
/// points Git's SSH command at the wrapper.
boost::asio::awaitable<Status> run_auth_git_cert(RunContext& run, cli::GitCertArgs args);
boost::asio::awaitable<Status> run_auth_setup_git(RunContext& run, cli::AuthCommand::SetupGit setup);
/// The hidden `auth git-ssh`, which Git runs instead of `ssh`: runs the
/// connection, with a certificate fetched for this run alone when it goes to
/// the code-review host for an agent or a token, else through the fallback
/// or plain `ssh`. Writes nothing to standard output, which carries Git's
/// protocol.
boost::asio::awaitable<Status> run_auth_git_ssh(RunContext& run, cli::GitSshArgs args);

/// `whoami`: who the acting credential is, as the service sees it.
boost::asio::awaitable<Status> run_whoami(RunContext& run, cli::Whoami whoami);

/// The token masked for a confirmation: short tokens wholly, longer ones
/// keep two characters in front and four behind.
std::string mask_token(std::string_view token);

}  // namespace orvel
