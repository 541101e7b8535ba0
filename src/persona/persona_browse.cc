/*
 * Builds the agent-login link for a browser that is to act as a persona, and approves or revokes
 * such browser sessions with the user's client. Approval resolves the persona's slug to its id and
 * fetches its machine tokens. It picks the approval token by id, then posts the request code with
 * that token's id and label, and report_authorization turns the reply status into output or an
 * error. The file also lists, grants, narrows and drops per-repository merge grants.
 * send_merge_grant_request performs the delete that a full revoke ends in.
 */
#include "src/persona/persona_browse.h"

#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/json/json_writer.h"
#include "lib/base/printable_text.h"
#include "lib/base/utf8.h"
#include "src/client/response.h"
#include "src/client/url.h"
#include "src/persona/persona_commands.h"
#include "src/persona/persona_replies.h"
#include "src/persona_tokens/machine_tokens.h"
#include "src/sign_in/browser.h"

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

using Json = nlohmann::ordered_json;

// This fixed document is printed after a delete instead of the reply body.
Json revoked_document() { return {{"status", "revoked"}}; }

// A reply's string member for a line a person reads, kept on its line.
std::string reply_cell(const Json& reply, std::string_view key) {
  return printable_text(cell_or_dash(reply, key), Layout::OneLine);
}

// Only 200 counts as authorized. 403, 404 and 409 each get their own message, and any other status
// becomes a generic status error.
Status report_authorization(const ApiResponse& reply, bool json, Output& out) {
  switch (reply.status) {
    case 200:
      // In JSON mode the reply body is printed as it came. Otherwise one line is built from three
      // of its members.
      if (json) return print_json(out, reply.body);
      return out.write("authorized: request " + reply_cell(reply.body, "request_id") + " \u2192 " +
                       reply_cell(reply.body, "return_to") + " (session expires " +
                       reply_cell(reply.body, "expires_at") + ")\n");
    case 403:
      return Error("approval denied: browser approval is a parent (user) action \u2014 run as the "
                   "user (not under a persona credential), and the code/token pair must be valid");
    case 404:
      return Error("approval code expired or unknown");
    case 409:
      return Error("request is not pending (already used or approved)");
    default:
      return api_status_error(reply.status, reply.body);
  }
}

// Wire names keep the order of `capabilities`. An empty list gives [].
Json capability_wire_names(const std::vector<cli::MergeCapability>& capabilities) {
  Json names = Json::array();
  for (cli::MergeCapability capability : capabilities)
    names.push_back(merge_capability_wire_name(capability));
  return names;
}

using Repository = std::pair<std::string, std::string>;

// Paths are named before each co_await: g++ 12 miscompiles a braced list of
// strings inside a co_await expression.
RequestPath grants_path(const Repository& repo) {
  // The path is v1/repos/<owner>/<name>/persona-merge-grants.
  return {"v1", "repos", repo.first, repo.second, "persona-merge-grants"};
}

// Without capabilities the service grants its merge-only default.
Json grant_body(const std::string& persona, const std::vector<cli::MergeCapability>& capabilities) {
  Json body{{"persona_id", persona}};
  // The capabilities key is left out entirely when none are named, rather than sent as [].
  if (!capabilities.empty()) body["capabilities"] = capability_wire_names(capabilities);
  return body;
}

boost::asio::awaitable<Status> list_grants(const ApiClient& client, const Repository& repo,
                                           Output& out) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse grants, co_await client.get(grants_path(repo)));
  co_return print_json_or_error(out, grants, 200);
}

boost::asio::awaitable<Status> post_grant(const ApiClient& client, RequestPath path, Json body,
                                          const std::string& op, Output& out) {
  // The operation id is written into the body before posting.
  body = with_client_operation_id(std::move(body), op);
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await client.post(std::move(path), std::move(body)));
  // Only 200 counts as success for a grant posted from here.
  co_return print_json_or_error(out, reply, 200);
}

// Takes `capabilities` from the persona's grant and sets it to what is left,
// or drops the whole grant when nothing is (or none was named).
boost::asio::awaitable<Status> revoke_grant(const ApiClient& client, const Repository& repo,
                                            const std::string& persona,
                                            const std::vector<cli::MergeCapability>& capabilities,
                                            const std::string& op, Output& out) {
  // With capabilities named, the current grant is read first. With none named, the grant is
  // deleted directly.
  if (!capabilities.empty()) {
    ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse grants, co_await client.get(grants_path(repo)));
    // Only 200 is accepted for this read. Any other status ends the revoke before anything is
    // written.
    if (grants.status != 200) co_return api_status_error(grants.status, grants.body);
    std::optional<std::vector<std::string>> held = parse_merge_grant(grants.body, persona);
    if (!held)
      co_return Error("persona " + persona + " has no active grant on " + repo.first + "/" +
                      repo.second + "; nothing to revoke");
    // Example: holding [merge, approve] and naming approve leaves [merge], which is posted back as
    // the new grant. Naming both leaves nothing, so the code falls through to the delete.
    std::vector<std::string> remaining = remaining_capabilities(*held, capabilities);
    if (!remaining.empty()) {
      Json body{{"persona_id", persona}, {"capabilities", std::move(remaining)}};
      co_return co_await post_grant(client, grants_path(repo), std::move(body), op, out);
    }
  }
  // This is reached when no capabilities were named or none remain. Either way the whole grant is
  // dropped under the same operation id.
  co_return co_await send_merge_grant_request(client, repo.first, repo.second, persona, op, out);
}

}  // namespace

Status open_persona_browser_login(const ApiClient& client, const cli::PersonaBrowseArgs& args,
                                  Output& out) {
  std::string_view base = client.auth_base_url();
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  // An explicit `--return-to` is used as given, without the auth-prefix rewrite.
  const std::string return_to = args.return_to ? *args.return_to : default_return_to(base);
  const std::string url =
      std::string(base) + "/agent-login?return_to=" + form_encode(return_to);
  // The URL is printed before the browser is opened, so it is shown with `--no-open` too. A failed
  // open returns its error and skips the instructions.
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
  // Only 204 counts as revoked here.
  if (reply.status != 204) co_return api_status_error(reply.status, reply.body);
  co_return print_json(out, revoked_document());
}

boost::asio::awaitable<Status> persona_browse_approve(const ApiClient& client,
                                                      cli::PersonaBrowseApproveArgs args,
                                                      bool json, Output& out) {
  // The persona is looked up by slug, then its machine tokens are fetched by the resolved id.
  // Either failure ends the command before any approval is posted.
  ORVEL_CO_ASSIGN_OR_RETURN(PersonaRef persona,
                            co_await persona_id_by_slug(client, std::move(args.persona)));
  ORVEL_CO_ASSIGN_OR_RETURN(Json tokens, co_await persona_machine_tokens(client, persona.id));
  // The approval token is chosen from the persona's machine tokens by args.token_id. Its error
  // also stops the command before the POST.
  ORVEL_CO_ASSIGN_OR_RETURN(ApprovalToken token, approval_token(tokens, args.token_id));

  // The pasted code is trimmed of surrounding white space, such as a trailing newline. The chosen
  // token's id and label are sent alongside it.
  Json body{{"request_code", std::string(trim_white_space(args.request_code))},
            {"source_token_id", std::move(token.id)},
            {"label", std::move(token.label)}};
  RequestPath path{"api", "me", "persona-browser", "authorize"};
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await client.post(std::move(path), std::move(body)));
  co_return report_authorization(reply, json, out);
}

boost::asio::awaitable<Status> persona_browse_revoke(const ApiClient& client,
                                                     cli::PersonaCommand::BrowseRevoke args,
                                                     Output& out) {
  RequestPath path{"api", "me", "persona-browser", "revoke"};
  Json body{{"request_id", args.request_id}};
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await client.post(std::move(path), std::move(body)));
  // Only 200 is accepted. Beyond that, the body must be an object whose "status" is "revoked".
  if (reply.status != 200) co_return api_status_error(reply.status, reply.body);
  // For a body that is not an object, end() stands in for "not found", so it fails the check
  // below.
  auto status = reply.body.is_object() ? reply.body.find("status") : reply.body.end();
  if (status == reply.body.end() || *status != "revoked")
    co_return Error("unexpected revoke response: " + json::to_compact(reply.body));
  // The request id is echoed as typed, not taken from the reply.
  co_return out.write("revoked " + args.request_id + "\n");
}

boost::asio::awaitable<Status> persona_merge_grants(const ApiClient& client,
                                                    cli::PersonaMergeGrantArgs args, Output& out) {
  // A malformed repository ends the command before any request is sent.
  ORVEL_CO_ASSIGN_OR_RETURN(Repository repo, parse_owner_name(args.repo));
  std::string op;
  // Only a grant or a revoke needs an operation id. Listing leaves `op` empty.
  if (args.grant || args.revoke) {
    ORVEL_CO_ASSIGN_OR_RETURN(op, client_operation_id_or_new(args.client_operation_id));
  }
  // One wait for every form: g++ 12 frees the frame of a coroutine that owns
  // its arguments and waits more than once with a mismatched delete.
  boost::asio::awaitable<Status> change =
      args.grant    ? post_grant(client, grants_path(repo), grant_body(*args.grant, args.capabilities),
                                 op, out)
      : args.revoke ? revoke_grant(client, repo, *args.revoke, args.capabilities, op, out)
                    : list_grants(client, repo, out);
  // The chosen form's coroutine is created above and awaited here exactly once.
  co_return co_await std::move(change);
}

}  // namespace orvel
