#pragma once

// What every `team` verb is: one request to the auth host's account
// interface, its reply written as JSON with or without `--json`.

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/client/run_context.h"

namespace orvel::team {

/// What a team command writes once its reply is judged a success.
enum class Written { kBody, kTeamsArray, kRemoved };

/// The one request a team command is: a GET when it has no body.
struct TeamRequest {
  RequestPath path;
  std::optional<nlohmann::ordered_json> body;
  Written written = Written::kBody;
};

TeamRequest get(RequestPath path, Written written = Written::kBody);
TeamRequest post(RequestPath path, nlohmann::ordered_json body, Written written = Written::kBody);

/// An object of string members, in the order given.
nlohmann::ordered_json object(std::initializer_list<std::pair<const char*, std::string>> members);

/// `api/me/teams/<team_id>` followed by `rest`.
RequestPath team_path(const std::string& team_id, std::initializer_list<std::string> rest);

/// Sends the request with the context's client and writes what it says.
boost::asio::awaitable<Status> send_team_request(RunContext& run, TeamRequest request);

}  // namespace orvel::team
