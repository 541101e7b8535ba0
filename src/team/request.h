#pragma once

// What every `team` verb is: one request to the auth host's account
// interface, its reply written as JSON with or without `--json`.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/client/run_context.h"

namespace orvel::team {

/// What a team command writes once its reply is judged a success: the
/// reply, the `teams` array of the reply, or only the record of what the
/// change did, whatever came with it.
enum class Written { kBody, kTeamsArray, kOutcome };

/// The one request a team command is: a GET when it has no body.
struct TeamRequest {
  RequestPath path;
  std::optional<nlohmann::ordered_json> body;
  Written written = Written::kBody;
  /// For a change, what its success status confirms ("the team was
  /// created"), as the warning of a reply that cannot be shown says it.
  std::string accepted;
  /// For a change written as `Written::kOutcome`, what it did ("removed"):
  /// the `status` of the record written in place of its reply.
  std::string_view done;
  /// For a change, the command that shows what it recorded, named by the
  /// warning of a reply that cannot be shown.
  std::string shown_by = {};
};

TeamRequest get(RequestPath path, Written written = Written::kBody);
/// A change whose reply is the record written, whatever success status
/// brought it; an empty one is the warning, naming `shown_by`.
TeamRequest post(RequestPath path, nlohmann::ordered_json body, std::string accepted, std::string shown_by);
/// A change answered with no record: on any success status the record
/// {"status": `done`} is written.
TeamRequest post_outcome(RequestPath path, nlohmann::ordered_json body, std::string accepted, std::string_view done);

/// An object of string members, in the order given.
nlohmann::ordered_json object(std::initializer_list<std::pair<const char*, std::string>> members);

/// `api/me/teams/<team_id>` followed by `rest`.
RequestPath team_path(const std::string& team_id, std::initializer_list<std::string> rest);

/// Sends the request with the context's client and writes what it says.
boost::asio::awaitable<Status> send_team_request(RunContext& run, TeamRequest request);

}  // namespace orvel::team
