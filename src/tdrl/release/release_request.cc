/*
 * Gives the release verbs their shared path building and reply printing. Both path builders
 * validate OWNER/REPO through parse_owner_name, and release_path appends a version to the releases
 * path. A read must be answered by exactly 200 and has its reply printed. A change accepts any
 * success status and goes to show_receipt with the kReleaseChange receipt, the accepted message
 * and a shell-quoted show command. show_release_reply checks the path synchronously, so a refused
 * path returns a ready status without starting the request coroutine.
 */
#include "src/tdrl/release/release_request.h"

#include <utility>

#include "lib/base/async/ready.h"
#include "lib/base/shell_quote.h"
#include "src/tdrl/accepted_reply.h"
#include "src/tdrl/receipts.h"

namespace orvel {
namespace {

boost::asio::awaitable<Status> get_release_reply(RunContext& run, RequestPath path) {
  Result<ApiResponse> reply = co_await run.client->get(std::move(path));
  co_return print_release_reply(run.out, std::move(reply));
}

}  // namespace

Result<RequestPath> releases_path(std::string_view repo) {
  ORVEL_ASSIGN_OR_RETURN(auto split, parse_owner_name(repo));
  return RequestPath{"internal", "repos", split.first, split.second, "releases"};
}

Result<RequestPath> release_path(std::string_view repo, const std::string& version) {
  ORVEL_ASSIGN_OR_RETURN(RequestPath path, releases_path(repo));
  path.push_back(version);
  return path;
}

Status print_release_reply(Output& out, Result<ApiResponse> reply) {
  if (!reply) return std::move(reply).error();
  ORVEL_ASSIGN_OR_RETURN(ApiResponse ok, expect_status(std::move(*reply), 200));
  return print_reply(out, ok);
}

Status print_release_change(Output& out, bool json, Result<ApiResponse> reply, std::string_view accepted,
                            std::string_view repo, std::string_view version) {
  if (!reply) return std::move(reply).error();
  // Any non-success status becomes an API error built from the status and body.
  if (!is_success(reply->status)) return api_status_error(reply->status, reply->body);
  // The repo and version are shell-quoted, giving for example "orvel tdrl release show acme/w v1".
  const std::string shown_by = "orvel tdrl release show " + shell_arguments({repo, version});
  // print_accepted_reply, with the json flag, prints a reply that can be shown.
  return show_receipt(out, *reply, receipt_of(tdrl_receipts::kReleaseChange, std::string(accepted), shown_by), true,
                      [json](Output& o, const ApiResponse& shown) { return print_accepted_reply(o, shown, json); });
}

// The path is checked before the coroutine is entered, so a refusal costs no request.
boost::asio::awaitable<Status> show_release_reply(RunContext& run, Result<RequestPath> path) {
  if (!path) return async::ready<Status>(std::move(path).error());
  return get_release_reply(run, std::move(*path));
}

}  // namespace orvel
