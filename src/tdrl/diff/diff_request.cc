/*
 * Builds what the verbs about single diffs share: request paths under a repository, display
 * settings whose link base carries no user information, one diff read or changed and then printed,
 * and the update body taken from the command line. `send_one_diff` chooses its path by method and
 * status. A PATCH that succeeds goes to `show_changed_diff`, which copes with a reply that does
 * not hold the diff. A failed PATCH and every GET go through `map_diff_error` and are then printed
 * by `render_one_diff`. `require_update_fields` is `diff_update_body` plus one more check, which
 * refuses an empty object.
 */
#include "src/tdrl/diff/diff_request.h"

#include <utility>

#include "src/client/http.h"
#include "src/config/base_url.h"
#include "src/config/text_file.h"
#include "src/tdrl/accepted_reply.h"

namespace orvel {
namespace {

using Json = nlohmann::ordered_json;

}  // namespace

RequestPath diff_repo_path(const std::pair<std::string, std::string>& repo,
                           std::initializer_list<std::string> rest) {
  // The fixed prefix comes first, then owner and name, then `rest` in the order given, so
  // {"diffs", "d"} yields internal/repos/o/r/diffs/d. No segment is checked here: `show` and
  // `ready` check the diff name before they call this.
  RequestPath path{"internal", "repos", repo.first, repo.second};
  path.insert(path.end(), rest);
  return path;
}

Result<DiffOutput> diff_output(const RunContext& run) {
  // If the base URL cannot be resolved, the command ends here, before any other check and before
  // any request.
  ORVEL_ASSIGN_OR_RETURN(std::string base_url, resolve_base_url());
  // The links made under it are shown and kept, so they carry no user
  // information.
  return DiffOutput{run.out, http::shown_address(base_url), run.json};
}

boost::asio::awaitable<Status> send_one_diff(const ApiClient& client, std::string method,
                                             RequestPath path, Json body, std::string action,
                                             std::pair<std::string, std::string> repo,
                                             DiffOutput output) {
  // g++ 12: see lib/base/async/COROUTINES.md, rule 4.
  const std::string changed = path.back();
  // Starts as an error so that the Result holds something before either branch assigns it. Any
  // method other than "PATCH" is sent as a GET with no body.
  Result<ApiResponse> response = Error("no request sent");
  if (method == "PATCH") {
    response = co_await client.patch(std::move(path), std::move(body));
  } else {
    response = co_await client.get(std::move(path));
  }
  // A failure to send or receive is returned as it is, and nothing is printed.
  if (!response) co_return std::move(response).error();
  // Only a successful PATCH takes this route. A refused PATCH and every GET, including a 201 to a
  // GET, go through `map_diff_error` below.
  if (method == "PATCH" && is_success(response->status))
    co_return show_changed_diff(output, *response, action, repo.first, repo.second, changed);
  // The raw text is taken before `*response` is moved into `map_diff_error`, so the JSON output
  // can keep the service's own spelling of numbers and keys.
  std::string text = std::move(response->text);
  ORVEL_CO_ASSIGN_OR_RETURN(Json diff, map_diff_error(std::move(*response), action));
  co_return render_one_diff(output, std::move(diff), text, repo.first, repo.second);
}

Result<Json> diff_update_body(const std::optional<std::string>& target,
                              const std::optional<std::string>& description,
                              const std::optional<std::filesystem::path>& description_file) {
  // Checked before the file is read, so a file that cannot be read is never opened when both
  // options are given, and this message wins.
  if (description && description_file)
    return Error("use either --description or --description-file, not both");
  Json body = Json::object();
  // Keys are added as target_ref, then description. ordered_json keeps that order in the body, as
  // the tests expect.
  if (target) body["target_ref"] = *target;
  if (description) {
    body["description"] = *description;
  } else if (description_file) {
    // The file's text goes in unchanged, with its leading spaces and trailing blank lines. A read
    // error, such as text that is not valid UTF-8, ends the build with that error.
    ORVEL_ASSIGN_OR_RETURN(std::string text, read_named_text_file(*description_file));
    body["description"] = std::move(text);
  }
  return body;
}

Result<Json> require_update_fields(const std::optional<std::string>& target,
                                   const std::optional<std::string>& description,
                                   const std::optional<std::filesystem::path>& description_file) {
  ORVEL_ASSIGN_OR_RETURN(Json body, diff_update_body(target, description, description_file));
  // An empty object means neither field was given. `ready` calls `diff_update_body` directly and
  // so may send {}.
  if (body.empty()) return Error("provide --target and/or --description to update the diff");
  return body;
}

}  // namespace orvel
