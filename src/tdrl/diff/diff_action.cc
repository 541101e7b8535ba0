/*
 * Sends one POST that changes a diff's state, then prints the changed diff or an action-specific
 * error. post_unattributed_diff_action checks the run's output settings and the diff name. It then
 * calls post_diff_action, which parses owner/name and builds the internal diff path with the
 * action as its last segment. send_diff_action posts that path, adding the x-orvel-agent-runtime
 * header when a value is given. It sends success replies to show_changed_diff and all other
 * replies to map_diff_error. A failure before the request returns a ready awaitable, so nothing is
 * sent.
 */
#include "src/tdrl/diff/diff_action.h"

#include <utility>

#include "lib/base/async/ready.h"
#include "src/client/url.h"
#include "src/tdrl/accepted_reply.h"
#include "src/tdrl/diff/diff_request.h"

namespace orvel {

namespace {

using Json = nlohmann::ordered_json;

// The request itself.
// g++ 12: see lib/base/async/COROUTINES.md, rule 2.
boost::asio::awaitable<Status> send_diff_action(const ApiClient& client, RequestPath path,
                                                std::string action, Json body,
                                                std::optional<std::string> header,
                                                std::string owner, std::string name,
                                                DiffOutput output) {
  // g++ 12: see lib/base/async/COROUTINES.md, rule 4.
  const std::string diff = path.at(path.size() - 2);
  Result<ApiResponse> response = Error("no request sent");
  if (header) {
    response = co_await client.post_with_headers(std::move(path), std::move(body),
                                                 attribution_headers(std::move(*header)));
  } else {
    response = co_await client.post(std::move(path), std::move(body));
  }
  // A send that produced no reply returns the client's own error unchanged.
  if (!response) co_return std::move(response).error();
  // The diff name for the receipt was read from the path's second-to-last segment before the path
  // was moved into the request.
  if (is_success(response->status)) co_return show_changed_diff(output, *response, action, owner, name, diff);
  // A non-success status becomes the message map_diff_error chooses for this action.
  co_return map_diff_error(std::move(*response), action).error();
}

}  // namespace

http::Headers attribution_headers(std::string value) {
  return {{"x-orvel-agent-runtime", std::move(value)}};
}

boost::asio::awaitable<Status> post_diff_action(const ApiClient& client, std::string_view repo,
                                                std::string diff, std::string action, Json body,
                                                std::optional<std::string> header,
                                                DiffOutput output) {
  Result<std::pair<std::string, std::string>> owner_name = parse_owner_name(repo);
  if (!owner_name) return async::ready(Status(std::move(owner_name).error()));
  auto& [owner, name] = *owner_name;
  // The action must stay the last segment and the diff name the one before it, because
  // send_diff_action reads the name back from that position.
  RequestPath path{"internal", "repos", owner, name, "diffs", std::move(diff), action};
  return send_diff_action(client, std::move(path), std::move(action), std::move(body),
                          std::move(header), std::move(owner), std::move(name), output);
}

boost::asio::awaitable<Status> post_unattributed_diff_action(RunContext& run, std::string_view repo,
                                                             std::string name, std::string action,
                                                             Json body) {
  // Output settings are checked before the name. Either failure returns a ready awaitable, so the
  // POST is never reached.
  Result<DiffOutput> output = diff_output(run);
  if (!output) return async::ready(Status(std::move(output).error()));
  if (Status ok = check_path_segment(name); !ok) return async::ready(Status(std::move(ok).error()));
  return post_diff_action(*run.client, repo, std::move(name), std::move(action), std::move(body),
                          std::nullopt, std::move(*output));
}

}  // namespace orvel
