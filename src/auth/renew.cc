// `orvel auth renew`: the user's token swapped for a fresh successor.

#include "src/auth/auth.h"

#include <string>
#include <utility>
#include <variant>

#include "src/auth/browser_auth.h"
#include "src/config/credential_store.h"
#include "src/sign_in/user_token.h"

namespace orvel {

boost::asio::awaitable<Status> run_auth_renew(RunContext& run, cli::AuthCommand::Renew) {
  ORVEL_CO_ASSIGN_OR_RETURN(LoadedCredential loaded, load_credential(std::nullopt));
  if (const auto* gap = std::get_if<CredentialGap>(&loaded))
    co_return Error(missing_credential_error(*gap, std::nullopt));
  const Credential& current = std::get<Credential>(loaded);
  ORVEL_CO_ASSIGN_OR_RETURN(std::string base, auth_host_url());
  UserTokenRenewal renewal = co_await renew_and_store_user_token(
      base, current.access_token, Error("mint response carried a blank token").context("parse mint response"));
  if (!renewal.renewed) co_return std::move(renewal.renewed).error();
  ORVEL_CO_ASSIGN_OR_RETURN(CredentialBackend backend, std::move(*renewal.stored));
  if (renewal.by_another_run)
    co_return run.out.write_line("renewed by another run meanwhile; its user token stays stored in " +
                                 describe_credential_store(backend));
  co_return run.out.write_line("renewed; user token stored in " + describe_credential_store(backend));
}

}  // namespace orvel
