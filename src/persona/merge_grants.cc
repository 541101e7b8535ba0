// `persona merge-grants`: per-repository merge grants of personas.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/shell_quote.h"
#include "src/client/response.h"
#include "src/client/unread_reply.h"
#include "src/client/write_receipt.h"
#include "src/persona/persona.h"
#include "src/persona/persona_browse.h"
#include "src/persona/persona_commands.h"
#include "src/persona/persona_replies.h"

namespace orvel {

namespace {

using Json = nlohmann::ordered_json;

// This fixed document is printed after a delete instead of the reply body.
Json revoked_document() { return {{"status", "revoked"}}; }

// Wire names keep the order of `capabilities`. An empty list gives [].
Json capability_wire_names(const std::vector<cli::MergeCapability>& capabilities) {
  Json names = Json::array();
  for (cli::MergeCapability capability : capabilities)
    names.push_back(merge_capability_wire_name(capability));
  return names;
}

using Repository = std::pair<std::string, std::string>;

// g++ 12: see lib/base/async/COROUTINES.md, rule 1.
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

// The repository's grants are listed by `merge-grants` without a change.
boost::asio::awaitable<Status> post_grant(const ApiClient& client, const Repository& repo, Json body,
                                          const std::string& persona, const std::string& op, Output& out,
                                          bool json) {
  const std::string accepted = "the merge grant of persona " + persona + " was stored";
  // The operation id is written into the body of the POST.
  body = with_client_operation_id(std::move(body), op);
  // The repository is shell-quoted as one "owner/name" word, so the printed command can be pasted
  // as it stands.
  const std::string shown_by = "orvel persona merge-grants " + shell_quote(repo.first + "/" + repo.second);
  Result<ApiResponse> reply = co_await client.post(grants_path(repo), std::move(body));
  // When no reply was read, the error and the listing command go to end_unread_write instead of a
  // status check.
  if (!reply) co_return end_unread_write(&client, std::move(reply).error(), shown_by);
  // Any success status is accepted, not only 200.
  if (!is_success(reply->status)) co_return api_status_error(*reply);
  co_return print_accepted_record(out, *reply, json, accepted, shown_by);
}

// Takes `capabilities` from the persona's grant and sets it to what is left,
// or drops the whole grant when nothing is (or none was named).
boost::asio::awaitable<Status> revoke_grant(const ApiClient& client, const Repository& repo,
                                            const std::string& persona,
                                            const std::vector<cli::MergeCapability>& capabilities,
                                            const std::string& op, Output& out, bool json) {
  // With capabilities named, the current grant is read first. With none named, the grant is
  // deleted directly.
  if (!capabilities.empty()) {
    ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse grants, co_await client.get(grants_path(repo)));
    // Only 200 is accepted for this read. Any other status ends the revoke before anything is
    // written.
    if (grants.status != 200) co_return api_status_error(grants);
    std::optional<std::vector<std::string>> held = parse_merge_grant(grants.body, persona);
    // If the persona has no grant here, the revoke fails without sending a delete.
    if (!held)
      co_return Error("persona " + persona + " has no active grant on " + repo.first + "/" +
                      repo.second + "; nothing to revoke");
    // Example: holding [merge, approve] and naming approve leaves [merge], which is posted back as
    // the new grant. Naming both leaves nothing, so the code falls through to the delete.
    std::vector<std::string> remaining = remaining_capabilities(*held, capabilities);
    if (!remaining.empty()) {
      Json body{{"persona_id", persona}, {"capabilities", std::move(remaining)}};
      co_return co_await post_grant(client, repo, std::move(body), persona, op, out, json);
    }
  }
  // This is reached when no capabilities were named or none remain. Either way the whole grant is
  // dropped under the same operation id.
  co_return co_await send_merge_grant_request(client, repo.first, repo.second, persona, op, out);
}

}  // namespace

boost::asio::awaitable<Status> send_merge_grant_request(ApiClient client, std::string owner,
                                                        std::string name, std::string persona,
                                                        std::string client_operation_id,
                                                        Output& out) {
  // g++ 12: see lib/base/async/COROUTINES.md, rule 1.
  RequestPath path{"v1", "repos", std::move(owner), std::move(name), "persona-merge-grants",
                   std::move(persona)};
  // The operation id is sent as the delete's idempotency key, not in a body.
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply,
                            co_await client.delete_with_idempotency_key(
                                std::move(path), std::move(client_operation_id)));
  // The record is the program's own, so any success status makes it.
  if (!is_success(reply.status)) co_return api_status_error(reply);
  // The printed record is this fixed document, not the reply body.
  co_return print_json(out, revoked_document());
}

boost::asio::awaitable<Status> run_persona_merge_grants(RunContext& run,
                                                        cli::PersonaMergeGrantArgs args) {
  const ApiClient& client = *run.client;
  Output& out = run.out;
  // A malformed repository ends the command before any request is sent.
  ORVEL_CO_ASSIGN_OR_RETURN(Repository repo, parse_owner_name(args.repo));
  std::string op;
  // Only a grant or a revoke needs an operation id. Listing leaves `op` empty.
  if (args.grant || args.revoke) {
    ORVEL_CO_ASSIGN_OR_RETURN(op, client_operation_id_or_new(args.client_operation_id));
  }
  // g++ 12: see lib/base/async/COROUTINES.md, rule 3.
  boost::asio::awaitable<Status> change =
      args.grant    ? post_grant(client, repo, grant_body(*args.grant, args.capabilities), *args.grant, op, out,
                                 run.json)
      : args.revoke ? revoke_grant(client, repo, *args.revoke, args.capabilities, op, out, run.json)
                    : list_grants(client, repo, out);
  // The chosen form's coroutine is created above and awaited here exactly once.
  co_return co_await std::move(change);
}

}  // namespace orvel
