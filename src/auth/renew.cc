// `orvel auth renew`: the user's token swapped for a fresh successor.

#include "src/auth/auth.h"

#include <string>
#include <utility>
#include <variant>

#include "lib/base/utf8.h"
#include "src/auth/browser_auth.h"
#include "src/client/http.h"
#include "src/client/response.h"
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
  // A blank successor is a reply that holds none. Any other the auth host
  // took: one that cannot be kept says so, and what to do, as one whose
  // reply could not be read does.
  if (!*renewal.stored && trim_white_space(renewal.renewed->token).empty())
    co_return std::move(*renewal.stored).error();
  if (!*renewal.stored) {
    std::string why;
    for (const std::string& message : renewal.stored->error().chain()) why += (why.empty() ? "" : ": ") + message;
    co_return Error("the auth host at " + http::shown_address(base) +
                    " took the user-token renewal, but its new token was not stored (" + why +
                    "): the stored token may no longer work; if `orvel auth status` then fails, sign in again with "
                    "`orvel auth login`");
  }
  const std::string store = describe_credential_store(**renewal.stored);
  if (renewal.by_another_run)
    co_return print_outcome(run.out, run.json,
                            "renewed by another run meanwhile; its user token stays stored in " + store,
                            nlohmann::ordered_json{{"status", "renewed_by_another_run"}, {"stored_in", store}});
  co_return print_outcome(run.out, run.json, "renewed; user token stored in " + store,
                          nlohmann::ordered_json{{"status", "renewed"}, {"stored_in", store}});
}

}  // namespace orvel
