#include "src/team/team.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "lib/base/overloaded.h"
#include "src/cli/value_sets.h"
#include "src/client/response.h"

namespace orvel {

namespace {

using Json = nlohmann::ordered_json;

/// What a team command writes once its reply is judged a success.
enum class Written { kBody, kTeamsArray, kRemoved };

/// The one request a team command is: a GET when it has no body.
struct TeamRequest {
  RequestPath path;
  std::optional<Json> body;
  Written written = Written::kBody;
};

TeamRequest get(RequestPath path, Written written = Written::kBody) {
  return TeamRequest{std::move(path), std::nullopt, written};
}

TeamRequest post(RequestPath path, Json body, Written written = Written::kBody) {
  return TeamRequest{std::move(path), std::move(body), written};
}

Json object(std::initializer_list<std::pair<const char*, std::string>> members) {
  Json body = Json::object();
  for (const auto& [name, value] : members) body[name] = value;
  return body;
}

RequestPath team_path(const std::string& team_id, std::initializer_list<std::string> rest) {
  RequestPath path{"api", "me", "teams", team_id};
  path.insert(path.end(), rest);
  return path;
}

TeamRequest invite_request(const cli::TeamInviteCommand& c) {
  return std::visit(
      Overloaded{
          [](const cli::TeamInviteCommand::Send& s) {
            return post(team_path(s.args.team_id, {"invites"}),
                        object({{"email", s.args.email}, {"role", cli::value_name(s.args.role)}}));
          },
          [](const cli::TeamInviteCommand::Resend& r) {
            return post({"api", "me", "team-invites", r.invite_id, "resend"}, Json::object());
          },
          [](const cli::TeamInviteCommand::Revoke& r) {
            return post({"api", "me", "team-invites", r.invite_id, "revoke"}, Json::object());
          },
      },
      c.verb);
}

TeamRequest member_request(const cli::TeamMemberCommand& c) {
  return std::visit(
      Overloaded{
          [](const cli::TeamMemberCommand::Role& r) {
            return post(team_path(r.args.team_id, {"members", r.args.user_id, "role"}),
                        object({{"role", cli::value_name(r.args.role)}}));
          },
          [](const cli::TeamMemberCommand::Remove& r) {
            return post(team_path(r.team_id, {"members", r.user_id, "remove"}), Json::object(), Written::kRemoved);
          },
      },
      c.verb);
}

TeamRequest team_request(const cli::TeamCommand& c) {
  return std::visit(
      Overloaded{
          [](const cli::TeamCommand::List&) {
            return get({"api", "me", "teams"}, Written::kTeamsArray);
          },
          [](const cli::TeamCommand::Create& create) {
            return post({"api", "me", "teams"}, object({{"slug", create.slug}, {"name", create.name}}));
          },
          [](const cli::TeamInviteCommand& invite) { return invite_request(invite); },
          [](const cli::TeamCommand::Invites& invites) {
            // No team: the invites of every team the user owns.
            if (!invites.team_id) return get({"api", "me", "team-invites"});
            return get(team_path(*invites.team_id, {"invites"}));
          },
          [](const cli::TeamCommand::Members& members) {
            return get(team_path(members.team_id, {"members"}));
          },
          [](const cli::TeamMemberCommand& member) { return member_request(member); },
          [](const cli::TeamCommand::TransferOwner& transfer) {
            return post(team_path(transfer.team_id, {"transfer-owner"}), object({{"user_id", transfer.user_id}}));
          },
      },
      c.verb);
}

Status print_teams(Output& out, const Json& body) {
  const Json* teams = nullptr;
  if (body.is_object()) {
    auto it = body.find("teams");
    if (it != body.end() && it->is_array()) teams = &*it;
  }
  if (teams == nullptr) return Error("unexpected /api/me/teams response: missing teams array");
  return print_json(out, *teams);
}

// Not a coroutine: the client's request is the whole wait.
boost::asio::awaitable<Result<ApiResponse>> send(const ApiClient& client, TeamRequest request) {
  if (request.body) return client.post(std::move(request.path), std::move(*request.body));
  return client.get(std::move(request.path));
}

Status print_result(Output& out, const ApiResponse& reply, Written written) {
  switch (written) {
    case Written::kTeamsArray:
      if (reply.status != 200) return api_status_error(reply.status, reply.body);
      return print_teams(out, reply.body);
    case Written::kRemoved:
      // Removal answers "no content"; whatever body came is not read.
      if (reply.status != 204) return api_status_error(reply.status, reply.body);
      return print_json(out, Json{{"status", "removed"}});
    case Written::kBody:
      break;
  }
  return print_json_or_error(out, reply, 200);
}

}  // namespace

boost::asio::awaitable<Status> run_team(ApiClient client, cli::TeamCommand command, Output& out) {
  TeamRequest request = team_request(command);
  const Written written = request.written;
  Result<ApiResponse> reply = co_await send(client, std::move(request));
  if (!reply) co_return std::move(reply).error();
  co_return print_result(out, *reply, written);
}

}  // namespace orvel
