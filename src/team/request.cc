/*
 * Turns each team command's request into one GET or POST through the context's client and writes
 * what comes back. The builders get, post and post_outcome fill a TeamRequest. send_team_request
 * copies the fields that judge the reply into a Judged before the request is moved into send.
 * print_result then chooses the output: the teams array, the body of a read, a fixed outcome
 * record, or a change's reply, which show_receipt replaces with a warning when the reply cannot be
 * shown.
 */
#include "src/team/request.h"

#include "lib/base/json/lenient_member.h"
#include "src/client/response.h"
#include "src/client/write_receipt.h"

namespace orvel::team {

namespace {

using Json = nlohmann::ordered_json;

// The array is checked before anything is printed, so a reply without it fails and writes nothing.
// The tests show teams given as an object, a different key, a top-level array and an empty body
// all fail this way.
Status print_teams(Output& out, const ApiResponse& reply) {
  if (json::array_member(reply.body, "teams") == nullptr)
    return Error("unexpected /api/me/teams response: missing teams array");
  return print_reply_member(out, reply, "teams");
}

// Not a coroutine: the client's request is the whole wait.
boost::asio::awaitable<Result<ApiResponse>> send(const ApiClient& client, TeamRequest request) {
  // A body makes the request a POST, otherwise it is a GET. The path and body are moved out, so
  // the request must not be read after this call.
  if (request.body) return client.post(std::move(request.path), std::move(*request.body));
  return client.get(std::move(request.path));
}

// What of the request its reply is judged by, kept while it is sent.
struct Judged {
  Written written;
  // This is true exactly when the request carried a body, which makes it a change.
  bool change;
  std::string accepted;
  // This is a view copied from the request, so the text it points to must outlive
  // send_team_request. The shown caller passes a string literal.
  std::string_view done;
  std::string shown_by;
};

Status print_result(Output& out, const ApiResponse& reply, const Judged& request, bool json) {
  // The team list accepts only 200, unlike changes, which accept any success status.
  if (request.written == Written::kTeamsArray) {
    if (reply.status != 200) return api_status_error(reply);
    return print_teams(out, reply);
  }
  // Reads write the reply on 200 and turn any other status into an error.
  if (!request.change) return print_json_or_error(out, reply, 200);
  // Any success status made the change, and the reply shows what it holds.
  if (!is_success(reply.status)) return api_status_error(reply);
  // The outcome lambda never reads the reply. As the tests show, a 204 with no body and a 200 with
  // {} both write {"status": "removed"}.
  if (request.written == Written::kOutcome)
    return show_receipt(out, reply, receipt_of(cli::kWritesDone, request.accepted), false,
                        [done = request.done](Output& o, const ApiResponse&) {
                          return print_outcome(o, true, "", Json{{"status", done}});
                        });
  // For kBody changes the reply is shown through show_reply with the --json flag. accepted and
  // shown_by feed the warning given for an empty reply, for example a 204 to revoke, which points
  // to `orvel team invites`.
  return show_receipt(out, reply, receipt_of(cli::kWritesReply, request.accepted, request.shown_by), true,
                      [json](Output& o, const ApiResponse& shown) { return show_reply(o, shown, json); });
}

}  // namespace

// Reads leave accepted and done empty and shown_by at its default.
TeamRequest get(RequestPath path, Written written) { return TeamRequest{std::move(path), std::nullopt, written, {}, {}}; }

TeamRequest post(RequestPath path, Json body, std::string accepted, std::string shown_by) {
  // The braced initializer follows TeamRequest's member order, leaving done empty for kBody.
  return TeamRequest{std::move(path), std::move(body), Written::kBody, std::move(accepted), {}, std::move(shown_by)};
}

TeamRequest post_outcome(RequestPath path, Json body, std::string accepted, std::string_view done) {
  // shown_by keeps its empty default, and the kOutcome branch of print_result does not use it.
  return TeamRequest{std::move(path), std::move(body), Written::kOutcome, std::move(accepted), done};
}

Json object(std::initializer_list<std::pair<const char*, std::string>> members) {
  Json body = Json::object();
  // operator[] on ordered_json keeps insertion order. A repeated name overwrites the earlier value
  // in its original position.
  for (const auto& [name, value] : members) body[name] = value;
  return body;
}

RequestPath team_path(const std::string& team_id, std::initializer_list<std::string> rest) {
  RequestPath path{"api", "me", "teams", team_id};
  // Each element of rest becomes one more segment, so team_path("T1", {"members", "U1", "role"})
  // gives api/me/teams/T1/members/U1/role.
  path.insert(path.end(), rest);
  return path;
}

boost::asio::awaitable<Status> send_team_request(RunContext& run, TeamRequest request) {
  // accepted and shown_by are moved out here, so the request's own copies must not be used
  // afterwards. The request itself is then moved into send.
  Judged judged{request.written, request.body.has_value(), std::move(request.accepted), request.done,
                std::move(request.shown_by)};
  // If send yields an error, it is returned at once and nothing is written. A reply with any HTTP
  // status goes on to print_result.
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await send(*run.client, std::move(request)));
  co_return print_result(run.out, reply, judged, run.json);
}

}  // namespace orvel::team
