// `tdrl release create`: a draft release made from a commit.

#include "src/tdrl/release/create.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lib/base/async/ready.h"
#include "lib/base/async/runtime.h"
#include "lib/base/subprocess.h"
#include "lib/base/utf8.h"
#include "src/client/api_client.h"
#include "src/config/text_file.h"
#include "src/tdrl/release/release_request.h"
#include "src/tdrl/tdrl.h"

namespace orvel {
namespace {

using nlohmann::ordered_json;

bool is_commit_sha(std::string_view text) {
  return text.size() >= 7 && text.size() <= 64 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

boost::asio::awaitable<Result<ordered_json>> new_release_body(const cli::ReleaseCommand::Create& c) {
  // The target comes first: it may take a run of git, and a conflict in the
  // notes options is only reported once the target is known to be good.
  auto resolve = [&c] { return resolve_release_target(c.target_sha); };
  Result<std::string> sha = co_await async::spawn_blocking(std::move(resolve));
  if (!sha) co_return std::move(sha).error();
  ordered_json body = ordered_json::object();
  body["version"] = c.version;
  body["target_sha"] = std::move(*sha);
  auto read = [&c] { return read_release_notes(c.notes, c.notes_file); };
  Result<std::optional<std::string>> notes = co_await async::spawn_blocking(std::move(read));
  if (!notes) co_return std::move(notes).error();
  if (*notes) body["notes_md"] = std::move(**notes);
  co_return body;
}

boost::asio::awaitable<Status> create_release(RunContext& run, RequestPath path,
                                              cli::ReleaseCommand::Create create) {
  ORVEL_CO_ASSIGN_OR_RETURN(ordered_json body, co_await new_release_body(create));
  Result<ApiResponse> reply = co_await run.client->post(std::move(path), std::move(body));
  co_return print_release_change(run.out, run.json, std::move(reply), "the release draft was created", create.repo,
                                 create.version);
}

}  // namespace

Result<std::string> resolve_release_target(std::string_view target) {
  const std::string trimmed(trim_white_space(target));
  if (is_commit_sha(trimmed)) return trimmed;
  ProcessRequest git;
  git.argv = {"git", "rev-parse", "--verify", trimmed + "^{commit}"};
  git.stdin_mode = StdinMode::Null;
  git.stdout_mode = OutputMode::Capture;
  git.stderr_mode = OutputMode::Capture;
  Result<ProcessOutput> run = run_process(git);
  if (!run) return std::move(run).error().context("resolve target revision " + trimmed);
  // git says why it could not resolve (not a repository, a lock, a dubious
  // owner): that reason is the user's way out, so it is quoted.
  if (!run->success()) return Error::quoting("target-sha must be a commit SHA or a local Git revision", run->err);
  if (!is_valid_utf8(run->out)) return Error("decode git rev-parse output");
  std::string sha(trim_white_space(run->out));
  if (!is_commit_sha(sha)) return Error("git resolved target to an invalid commit SHA");
  return sha;
}

Result<std::optional<std::string>> read_release_notes(
    const std::optional<std::string>& notes, const std::optional<std::filesystem::path>& notes_file) {
  if (notes && notes_file) return Error("use either --notes or --notes-file, not both");
  std::string text;
  if (notes) {
    text = *notes;
  } else if (notes_file) {
    Result<std::string> read = read_named_text_file(*notes_file);
    if (!read) return std::move(read).error().context("read " + display_path(*notes_file));
    text = std::move(*read);
  }
  // Blank notes are no notes; other notes keep their white space as written.
  if (trim_white_space(text).empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(text));
}

boost::asio::awaitable<Status> run_tdrl_release_create(RunContext& run,
                                                       cli::ReleaseCommand::Create create) {
  Result<RequestPath> path = releases_path(create.repo);
  if (!path) return async::ready<Status>(std::move(path).error());
  return create_release(run, std::move(*path), std::move(create));
}

}  // namespace orvel
