#include "src/auth/auth.h"

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lib/base/finish_on_signal.h"
#include "lib/base/line_text.h"

#include "src/auth/browser_auth.h"
#include "src/client/http.h"
#include "src/client/response.h"
#include "src/client/send_on_pool.h"
#include "src/client/see_other.h"
#include "src/client/unread_reply.h"
#include "src/client/url.h"
#include "src/config/credential_store.h"
#include "src/program/output.h"

namespace orvel {

namespace {

boost::asio::awaitable<Status> revoke_at_auth_host(const Credential& credential, bool debug) {
  const bool use_refresh = credential.refresh_token && !credential.refresh_token->empty();
  const std::string& token = use_refresh ? *credential.refresh_token : credential.access_token;
  // The host the user signs in at now, not the one the credential names: a
  // stale host in the store must not receive the token.
  ORVEL_CO_ASSIGN_OR_RETURN(std::string host, auth_host_url());
  ORVEL_CO_ASSIGN_OR_RETURN(http::HttpClient client, http::HttpClient::create());
  http::Request request;
  request.method = "POST";
  request.url = host + "/oauth/revoke";
  request.headers = {{"content-type", "application/x-www-form-urlencoded"}};
  request.body = "token=" + form_encode(token) + "&token_type_hint=" +
                 (use_refresh ? "refresh_token" : "access_token") + "&client_id=orvel-cli";
  // A 303 whose own body breaks off still says the request was taken.
  request.keep_cut_reply = true;
  Result<http::Reply> reply = co_await http::send_on_pool(
      client, std::move(request),
      {.send = "send revocation request", .read = "send revocation request", .service = "the auth host"});
  if (!reply) co_return std::move(reply).error();
  if (debug) write_debug_line("revocation HTTP " + std::to_string(reply->status));
  // A 303 is the auth host's word that it took the revocation: the token is
  // as revoked as after a 200, and only the record the host points to is
  // unread.
  if (reply->status == 303) {
    warn_unread_reply(answered_see_other("the auth host at " + http::shown_address(host) + " accepted the revocation",
                                         "the auth host", reply->location, std::move(reply->cut)),
                      "what it recorded is not shown");
    co_return Status{};
  }
  // Any success status is the token revoked, a 204 as much as a 200; the
  // body, whole or cut short, says nothing the status does not.
  if (!is_success(reply->status)) co_return Error("server revocation failed");
  co_return Status{};
}

// What a stop during or after the removal says, from the store looked at
// again under its locks: the helper's word that it removed the token is
// not the store, and a helper cut mid-removal has no word at all.
std::string after_removal_line(const HeldCredentialStore& held) {
  const Result<LoadedCredential> now = held.load(std::nullopt);
  const CredentialGap* gap = now ? std::get_if<CredentialGap>(&*now) : nullptr;
  if (gap != nullptr && *gap == CredentialGap::Missing)
    return "stopped: the user token was revoked and removed from this machine; nothing else was done";
  if (now && gap == nullptr)
    return "stopped: the user token was revoked, but this machine still stores it; run `orvel auth logout` to "
           "remove it";
  return "stopped: the user token was revoked; this machine's store could not be read again (" +
         (now ? std::string("locked or denied") : now.error().message()) +
         "); `orvel auth status` says whether it still stores the token";
}

bool revocable(const Credential& credential) {
  const bool has_refresh = credential.refresh_token && !credential.refresh_token->empty();
  return has_refresh || !credential.access_token.empty();
}

// The revocation and the removal of what it revoked, as one step a signal
// does not split: the store's locks are held from before the revocation is
// sent, so no wait for another process comes between. What is revoked is
// read under them: a renewal that stored its successor while this run
// waited has superseded the token read before, and the successor is the
// one still live.
boost::asio::awaitable<Result<std::vector<std::string>>> revoke_and_clear(bool debug) {
  ORVEL_CO_ASSIGN_OR_RETURN(HeldCredentialStore held, HeldCredentialStore::take());
  ORVEL_CO_ASSIGN_OR_RETURN(LoadedCredential stored, held.load(std::nullopt));
  if (const auto* gap = std::get_if<CredentialGap>(&stored); gap && *gap == CredentialGap::Locked)
    co_return Error(missing_credential_error(*gap, std::nullopt));
  const Credential* credential = std::get_if<Credential>(&stored);
  if (credential == nullptr || !revocable(*credential)) co_return clear_credentials(&held);
  FinishOnSignal stop("revoking the user token and removing it from this machine",
                      "stopped: the user token may have been revoked while this machine still stores it; run `orvel "
                      "auth logout` again to remove it");
  Status revoked = co_await revoke_at_auth_host(*credential, debug);
  if (!revoked) {
    stop.settle(revoked.error().report() + "\nstopped.");
    co_return std::move(revoked).error();
  }
  // From here the store's helper may remove the token at any moment, and a
  // cut ends it wherever it is: only a look, once it has ended, tells what
  // it left.
  stop.if_cut([&held] { return after_removal_line(held); });
  Result<std::vector<std::string>> kept = clear_credentials(&held);
  stop.settle(kept ? after_removal_line(held) : kept.error().report() + "\nstopped.");
  co_return kept;
}

}  // namespace

boost::asio::awaitable<Status> run_auth_logout(RunContext& run, cli::AuthCommand::Logout logout) {
  ORVEL_CO_ASSIGN_OR_RETURN(LoadedCredential loaded, load_credential(std::nullopt));
  if (const auto* gap = std::get_if<CredentialGap>(&loaded); gap && *gap == CredentialGap::Locked)
    co_return Error(missing_credential_error(*gap, std::nullopt));
  // Nothing stored: nothing to revoke, and no lock file is made for it.
  const bool revoking = logout.revoke && std::holds_alternative<Credential>(loaded);
  Result<std::vector<std::string>> cleared = std::vector<std::string>{};
  if (revoking) {
    cleared = co_await revoke_and_clear(logout.debug);
  } else {
    cleared = clear_credentials();
  }
  ORVEL_CO_ASSIGN_OR_RETURN(std::vector<std::string> kept, std::move(cleared));
  std::string text = "logged out\n";
  // A persona's machine token is its own credential, not the user's: it
  // stays, and the user is told so rather than left to think the machine
  // holds no token.
  if (!kept.empty()) {
    std::string slugs;
    for (const std::string& slug : kept) slugs += (slugs.empty() ? "" : ", ") + one_line(slug);
    append_line(text, kept.size() == 1
                          ? "kept the stored credential of persona " + slugs + ": it acts only as that persona"
                          : "kept the stored credentials of personas " + slugs + ": each acts only as its persona");
  }
  co_return run.out.write(text);
}

}  // namespace orvel
