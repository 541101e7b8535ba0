#include "src/persona/persona_browse.h"

#include <string_view>
#include <utility>

#include "src/auth/browser_auth.h"
#include "src/client/url.h"

namespace orvel {

namespace {

/// Where the approved browser lands by default: the suite's own origin,
/// which is the auth host's with its "auth." dropped.
std::string default_return_to(std::string_view auth_base) {
  const std::size_t scheme_end = auth_base.find("://");
  if (scheme_end != std::string_view::npos) {
    std::string_view host = auth_base.substr(scheme_end + 3);
    if (host.starts_with("auth."))
      return std::string(auth_base.substr(0, scheme_end + 3)) + std::string(host.substr(5)) + "/";
  }
  return std::string(auth_base) + "/";
}

nlohmann::ordered_json revoked_document() { return {{"status", "revoked"}}; }

}  // namespace

Status open_persona_browser_login(const ApiClient& client, const cli::PersonaBrowseArgs& args,
                                  Output& out) {
  std::string_view base = client.auth_base_url();
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  const std::string return_to = args.return_to ? *args.return_to : default_return_to(base);
  const std::string url =
      std::string(base) + "/agent-login?return_to=" + form_encode(return_to);
  ORVEL_TRY(out.write(url + "\n"));
  if (!args.no_open) ORVEL_TRY(open_browser(url, out));
  return out.write(
      "The page shows an approval code. The parent user approves it with:\n\n"
      "    orvel persona browse-approve <code> --persona <slug>\n\n"
      "Once approved, that browser is signed in as the persona.\n");
}

boost::asio::awaitable<Status> send_merge_grant_request(ApiClient client, std::string owner,
                                                        std::string name, std::string persona,
                                                        std::string client_operation_id,
                                                        Output& out) {
  // Built outside the co_await: g++ 12 cannot initialise a temporary from
  // string literals across a suspension point.
  RequestPath path{"v1", "repos", std::move(owner), std::move(name), "persona-merge-grants",
                   std::move(persona)};
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply,
                            co_await client.delete_with_idempotency_key(
                                std::move(path), std::move(client_operation_id)));
  if (reply.status != 204) co_return api_status_error(reply.status, reply.body);
  co_return print_json(out, revoked_document());
}

}  // namespace orvel
