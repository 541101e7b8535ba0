#include "src/auth/browser_auth.h"

#include <unistd.h>

#include <array>
#include <iostream>
#include <limits>
#include <utility>

#include "lib/base/base64.h"
#include <nlohmann/json.hpp>

#include "lib/base/finish_on_signal.h"
#include "lib/base/json/json.h"
#include "lib/base/json/lenient_member.h"
#include "lib/base/random.h"
#include "lib/base/sha256.h"
#include "lib/base/utf8.h"
#include "src/client/response.h"
#include "src/client/send_on_pool.h"
#include "src/client/see_other.h"
#include "src/client/unread_reply.h"
#include "src/client/url.h"
#include "src/config/base_url.h"
#include "src/config/config_dir.h"
#include "src/config/credential_store.h"
#include "src/program/output.h"
#include "src/sign_in/browser.h"
#include "src/sys/stdin.h"

namespace orvel {

namespace {

constexpr std::string_view kClientId = "orvel-cli";
constexpr std::string_view kScope = "repo:read repo:write diff:write release:write";

std::string base64url(std::span<const std::uint8_t> bytes) {
  std::string text = encode_base64(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

Result<std::string> random_token() {
  std::array<std::uint8_t, 32> bytes{};
  ORVEL_TRY(fill_random(bytes));
  return base64url(bytes);
}

std::string trim_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

std::string form_body(const std::vector<std::pair<std::string_view, std::string_view>>& pairs) {
  std::string body;
  for (const auto& [key, value] : pairs) {
    if (!body.empty()) body += '&';
    body += form_encode(key);
    body += '=';
    body += form_encode(value);
  }
  return body;
}

std::string login_failure_reason(std::string_view body) {
  Result<nlohmann::ordered_json> parsed = json::parse_value(body);
  if (parsed) {
    if (const std::string* error = json::string_member(*parsed, "error")) return service_message_text(*error);
  }
  return "invalid_grant";
}

}  // namespace

Result<std::string> auth_host_url() {
  Result<std::string> configured = resolve_auth_base_url();
  if (!configured && config_path()) return std::move(configured).error();
  return trim_trailing_slashes(configured ? *configured : std::string(kDefaultAuthBaseUrl));
}

std::string pkce_challenge(std::string_view verifier) {
  return base64url(sha256(verifier));
}

Result<PkceParams> new_pkce() {
  PkceParams p;
  ORVEL_ASSIGN_OR_RETURN(p.state, random_token());
  ORVEL_ASSIGN_OR_RETURN(p.verifier, random_token());
  p.challenge = pkce_challenge(p.verifier);
  return p;
}

// The addresses the browser is given, and the one it is sent back to, are
// printed: they carry no user information of the auth host's address.
std::string redirect_uri(std::string_view base) {
  return trim_trailing_slashes(http::shown_address(base)) + "/oauth/code/callback";
}

Result<std::string> authorize_url(std::string_view base, const PkceParams& pkce) {
  Result<BaseUrl> url = BaseUrl::parse(trim_trailing_slashes(http::shown_address(base)) + "/oauth/authorize");
  if (!url) return std::move(url).error().context("parse auth URL");
  url->append_query({
      {"client_id", std::string(kClientId)},
      {"response_type", "code"},
      {"redirect_uri", redirect_uri(base)},
      {"scope", std::string(kScope)},
      {"code_challenge", pkce.challenge},
      {"code_challenge_method", "S256"},
      {"state", pkce.state},
  });
  return url->str();
}

Status print_code_instructions(std::string_view url, Output& out) {
  ORVEL_TRY(out.write("\n"));
  ORVEL_TRY(out.write("If it does not open, visit:\n"));
  ORVEL_TRY(out.write_line(std::string(url)));
  ORVEL_TRY(out.write("\n"));
  return out.write("After authorizing, paste the browser code here.\n");
}

constexpr std::size_t kMaxBrowserCodeBytes = std::size_t{64} << 10;

Result<std::string> prompt_browser_code(Output& out) {
  ORVEL_TRY(out.write("Browser code: "));
  // A line at most one byte past the bound: a code is far shorter, and an
  // endless input without a line feed ends here.
  std::string line;
  for (int c; line.size() <= kMaxBrowserCodeBytes && (c = std::cin.get()) != '\n' && c != EOF;)
    line += static_cast<char>(c);
  if (std::cin.bad()) return Error("read browser code");
  if (line.size() > kMaxBrowserCodeBytes)
    return input_too_long(kMaxBrowserCodeBytes).context("read browser code");
  std::string_view code = trim_white_space(line);
  if (code.empty()) return Error("browser code required");
  return std::string(code);
}

std::uint64_t expiry_after(std::uint64_t now, std::uint64_t seconds) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return seconds > kMax - now ? kMax : now + seconds;
}

Status report_login(std::string_view base, const TokenSuccess& tokens, bool debug, Output& out, bool json,
                    const HeldCredentialStore* held) {
  const std::uint64_t now = unix_now();
  Credential credential;
  credential.access_token = tokens.access_token;
  credential.refresh_token = tokens.refresh_token;
  credential.auth_base_url = std::string(base);
  credential.access_expires_at = expiry_after(now, tokens.expires_in);
  if (tokens.refresh_expires_in)
    credential.refresh_expires_at = expiry_after(now, *tokens.refresh_expires_in);
  ORVEL_ASSIGN_OR_RETURN(CredentialBackend backend, store_credential(std::nullopt, credential, nullptr, held));
  if (debug) {
    write_debug_line("access token expires_in=" + std::to_string(tokens.expires_in));
    if (tokens.refresh_expires_in)
      write_debug_line("refresh token expires_in=" + std::to_string(*tokens.refresh_expires_in));
  }
  const std::string store = describe_credential_store(backend);
  // What was stored and where; never a token.
  nlohmann::ordered_json record{{"status", "authenticated"},
                                {"stored_in", store},
                                {"auth_base_url", http::shown_address(base)},
                                {"access_expires_at", credential.access_expires_at}};
  if (credential.refresh_expires_at) record["refresh_expires_at"] = *credential.refresh_expires_at;
  return print_outcome(out, json, "authenticated; credentials stored in " + store, record);
}

namespace {

// Everything up to the exchange, kept out of the coroutine.
// g++ 12: see lib/base/async/COROUTINES.md, rule 3.
struct PastedCode {
  http::HttpClient client;
  std::string base;
  PkceParams pkce;
  std::string code;
};

Result<PastedCode> ask_for_code(Output& out) {
  // The client first: a program that cannot send must not send the user to
  // the browser for nothing.
  ORVEL_ASSIGN_OR_RETURN(http::HttpClient client, http::HttpClient::create());
  ORVEL_ASSIGN_OR_RETURN(std::string base, auth_host_url());
  ORVEL_ASSIGN_OR_RETURN(PkceParams pkce, new_pkce());
  ORVEL_ASSIGN_OR_RETURN(std::string url, authorize_url(base, pkce));
  ORVEL_TRY(open_browser(url, out));
  ORVEL_TRY(print_code_instructions(url, out));
  ORVEL_ASSIGN_OR_RETURN(std::string code, prompt_browser_code(out));
  return PastedCode{std::move(client), std::move(base), std::move(pkce), std::move(code)};
}

http::Request token_request(const PastedCode& pasted) {
  http::Request request;
  request.method = "POST";
  request.url = pasted.base + "/oauth/token";
  request.headers = {{"content-type", "application/x-www-form-urlencoded"}};
  const std::string redirect = redirect_uri(pasted.base);
  request.body = form_body({
      {"grant_type", "authorization_code"},
      {"client_id", kClientId},
      {"redirect_uri", redirect},
      {"code", pasted.code},
      {"code_verifier", pasted.pkce.verifier},
      // Sent for the auth host to compare; nothing here compares it.
      {"state", pasted.pkce.state},
  });
  // A 303 whose own body breaks off still says the request was taken.
  request.keep_cut_reply = true;
  return request;
}

Status finish_login(std::string_view base, Result<http::Reply> reply, bool debug, Output& out, bool json,
                    const HeldCredentialStore& held, FinishOnSignal& stop) {
  if (!reply) return std::move(reply).error();
  if (debug) write_debug_line("token exchange HTTP " + std::to_string(reply->status));
  // A 303 says the auth host took the code, which works once, while the
  // credential it made is in a reply that is not read.
  if (reply->status == 303) {
    UnreadReply unread = answered_see_other("the auth host at " + http::shown_address(base) + " accepted the sign-in",
                                            "the auth host", reply->location, std::move(reply->cut));
    return std::move(unread.why).context(unread.accepted +
                                         ", but its reply, which holds the credential, was not read: " +
                                         std::string(kNothingStored));
  }
  if (!is_success(reply->status))
    return Error("login failed with HTTP " + std::to_string(reply->status) + ": " +
                 login_failure_reason(reply->cut ? std::string_view() : std::string_view(reply->body)));
  if (reply->cut)
    return Error(reply->cut->chain().back())
        .context("the auth host answered " + std::to_string(reply->status) +
                 ", but its reply could not be read whole: " + std::string(kNothingStored));
  ORVEL_ASSIGN_OR_RETURN(TokenSuccess tokens, read_token_reply(reply->status, reply->body));
  // A cut from here ends the store's helper first; what it did by then is
  // in the store, where only a look can tell.
  stop.if_cut("stopped: signed in, and the credential may have been stored; `orvel auth status` says whether it "
              "was (if not, run `orvel auth login` again)");
  return report_login(base, tokens, debug, out, json, &held);
}

}  // namespace

boost::asio::awaitable<Status> browser_login(Output& out, bool debug, bool json) {
  // Under `--json` standard output holds the outcome's record alone: the
  // dialogue goes to standard error.
  FdOutput err(STDERR_FILENO);
  ORVEL_CO_ASSIGN_OR_RETURN(PastedCode pasted, ask_for_code(json ? static_cast<Output&>(err) : out));
  // Taken once the code is pasted (not across the trip to the browser) and
  // before it is exchanged: no wait stands between the credential the auth
  // host hands out and its store, and a signal lets the store finish.
  ORVEL_CO_ASSIGN_OR_RETURN(HeldCredentialStore held, HeldCredentialStore::take());
  FinishOnSignal stop("signing in and storing the credential",
                      "stopped: the auth host may have signed you in with a credential stored nowhere; run "
                      "`orvel auth login` again");
  http::Request request = token_request(pasted);
  Result<http::Reply> reply = co_await http::send_on_pool(
      pasted.client, std::move(request),
      {.send = "exchange browser code", .read = "parse token response", .service = "the auth host"});
  Status done = finish_login(pasted.base, std::move(reply), debug, out, json, held, stop);
  stop.settle(done ? std::string("stopped: signed in and the credential stored; nothing else was done")
                   : done.error().report() + "\nstopped.");
  co_return done;
}

}  // namespace orvel
