/*
 * Sends a POST that performs an action on one diff, then renders the changed diff.
 * post_diff_action splits the OWNER/NAME repository before any coroutine starts, so a malformed
 * name comes back as a ready error and nothing is sent. Otherwise it builds
 * internal/repos/OWNER/NAME/diffs/DIFF/ACTION and moves everything into send_diff_action. That
 * coroutine posts the body, adds the attribution header when one is given, maps the reply through
 * map_diff_error, and hands the changed diff to render_diff as a one-element array.
 */
#include "src/tdrl/diff_action.h"

#include <utility>

#include "lib/base/async/ready.h"

namespace orvel {

namespace {

using Json = nlohmann::ordered_json;

// The request itself.
// g++ 12: see lib/base/async/COROUTINES.md, rule 2.
boost::asio::awaitable<Status> send_diff_action(ApiClient client, RequestPath path,
                                                std::string action, Json body,
                                                std::optional<std::string> header,
                                                std::string owner, std::string name,
                                                DiffOutput output) {
  // g++ 12: see lib/base/async/COROUTINES.md, rule 4.
  Result<ApiResponse> response = Error("no request sent");
  if (header) {
    response = co_await client.post_with_headers(std::move(path), std::move(body),
                                                 attribution_headers(std::move(*header)));
  } else {
    response = co_await client.post(std::move(path), std::move(body));
  }
  // A failure to get any reply is returned as it is; only a reply that arrived goes through
  // map_diff_error.
  if (!response) co_return std::move(response).error();
  ORVEL_CO_ASSIGN_OR_RETURN(Json changed, map_diff_error(std::move(*response), action));
  co_return render_diff(output, Json::array({std::move(changed)}), owner, name);
}

}  // namespace

http::Headers attribution_headers(std::string value) {
  return {{"x-orvel-agent-runtime", std::move(value)}};
}

boost::asio::awaitable<Status> post_diff_action(ApiClient client, std::string_view repo,
                                                std::string diff, std::string action, Json body,
                                                std::optional<std::string> header,
                                                DiffOutput output) {
  Result<std::pair<std::string, std::string>> owner_name = parse_owner_name(repo);
  if (!owner_name) return async::ready(Status(std::move(owner_name).error()));
  auto& [owner, name] = *owner_name;
  // The path is built while owner, name and action are still intact, because the call below moves
  // all three.
  RequestPath path{"internal", "repos", owner, name, "diffs", std::move(diff), action};
  return send_diff_action(std::move(client), std::move(path), std::move(action), std::move(body),
                          std::move(header), std::move(owner), std::move(name), output);
}

}  // namespace orvel
