/*
 * Runs every `tdrl release` verb through one path. send_verb splits the OWNER/REPO name, builds
 * that verb's request and sends it. run_release then requires the single status that
 * success_status names, and prints the reply body as JSON. Create is the only verb that reads
 * anything first: create_body resolves the target commit and then the notes, and any failure
 * returns before a request is sent. resolve_release_target and read_release_notes are the public
 * functions, while the path helpers and is_commit_sha serve only this file.
 */
#include "src/tdrl/release.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lib/base/async/runtime.h"
#include "lib/base/subprocess.h"
#include "lib/base/utf8.h"
#include "src/client/api_client.h"
#include "src/config/text_file.h"
#include "src/tdrl/tdrl.h"

namespace orvel {
namespace {

using nlohmann::ordered_json;
using Rel = cli::ReleaseCommand;

// Accepts 7 to 64 hexadecimal digits in either case: "abcdef0" passes, while "abcdef" (6) and 65
// digits do not.
bool is_commit_sha(std::string_view text) {
  return text.size() >= 7 && text.size() <= 64 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// Yields internal/repos/OWNER/NAME/releases; the pair is the result of parse_owner_name.
RequestPath releases_path(const std::pair<std::string, std::string>& repo) {
  return {"internal", "repos", repo.first, repo.second, "releases"};
}

RequestPath release_path(const std::pair<std::string, std::string>& repo,
                         const std::string& version) {
  RequestPath path = releases_path(repo);
  path.push_back(version);
  return path;
}

boost::asio::awaitable<Result<ordered_json>> create_body(const Rel::Create& c) {
  // The target comes first: it may take a run of git, and a conflict in the
  // notes options is only reported once the target is known to be good.
  auto resolve = [&c] { return resolve_release_target(c.target_sha); };
  // Resolution can run git, so it goes through async::spawn_blocking rather than running on the
  // awaiting thread.
  Result<std::string> sha = co_await async::spawn_blocking(std::move(resolve));
  if (!sha) co_return std::move(sha).error();
  // ordered_json keeps insertion order, so the body dumps as version, target_sha, then notes_md
  // when present.
  ordered_json body = ordered_json::object();
  body["version"] = c.version;
  body["target_sha"] = std::move(*sha);
  auto read = [&c] { return read_release_notes(c.notes, c.notes_file); };
  Result<std::optional<std::string>> notes = co_await async::spawn_blocking(std::move(read));
  if (!notes) co_return std::move(notes).error();
  // notes_md is left out entirely when there are no notes or they are blank.
  if (*notes) body["notes_md"] = std::move(**notes);
  co_return body;
}

/// The one status that answers the verb; any other, 2xx included, is a failure.
std::uint16_t success_status(const Rel::Verb& verb) {
  // Create and Upload expect 201; List, Show and Publish expect 200.
  return std::holds_alternative<Rel::Create>(verb) || std::holds_alternative<Rel::Upload>(verb)
             ? 201
             : 200;
}

boost::asio::awaitable<Result<ApiResponse>> send_verb(const ApiClient& client, const Rel::Verb& verb) {
  // Every verb alternative has a repo member, so one generic lambda reads it whichever verb is
  // held.
  const std::string& repo = std::visit([](const auto& v) -> const std::string& { return v.repo; }, verb);
  Result<std::pair<std::string, std::string>> split = parse_owner_name(repo);
  // A malformed repository name fails here, before any request is built.
  if (!split) co_return std::move(split).error();
  if (std::holds_alternative<Rel::List>(verb)) co_return co_await client.get(releases_path(*split));
  if (auto* c = std::get_if<Rel::Show>(&verb))
    co_return co_await client.get(release_path(*split, c->version));
  if (auto* c = std::get_if<Rel::Create>(&verb)) {
    Result<ordered_json> body = co_await create_body(*c);
    if (!body) co_return std::move(body).error();
    co_return co_await client.post(releases_path(*split), std::move(*body));
  }
  if (auto* c = std::get_if<Rel::Upload>(&verb)) {
    RequestPath path = release_path(*split, c->version);
    path.push_back("artifacts");
    co_return co_await client.upload_artifact(std::move(path), c->platform, c->file.string());
  }
  // By now List, Show, Create and Upload have returned, so only Publish can remain; any other
  // alternative would make std::get throw std::bad_variant_access.
  const auto& publish = std::get<Rel::Publish>(verb);
  RequestPath path = release_path(*split, publish.version);
  path.push_back("publish");
  // Publish carries no data, so it sends an empty JSON object, "{}".
  co_return co_await client.post(std::move(path), ordered_json::object());
}

}  // namespace

Result<std::string> resolve_release_target(std::string_view target) {
  const std::string trimmed(trim_white_space(target));
  // A trimmed hexadecimal target is sent as written, case included, and git is never run for it.
  if (is_commit_sha(trimmed)) return trimmed;
  ProcessRequest git;
  // --verify with ^{commit} asks git for exactly one object, peeled to a commit, or a failure.
  git.argv = {"git", "rev-parse", "--verify", trimmed + "^{commit}"};
  // stdin is null so git cannot wait on terminal input; both outputs are captured for checking.
  git.stdin_mode = StdinMode::Null;
  git.stdout_mode = OutputMode::Capture;
  git.stderr_mode = OutputMode::Capture;
  Result<ProcessOutput> run = run_process(git);
  // run_process failed to run git at all (for example no git on PATH), as opposed to git exiting
  // with failure.
  if (!run) return std::move(run).error().context("resolve target revision " + trimmed);
  if (!run->success()) return Error("target-sha must be a commit SHA or a local Git revision");
  // The output is checked as UTF-8 before it is trimmed and validated.
  if (!is_valid_utf8(run->out)) return Error("decode git rev-parse output");
  std::string sha(trim_white_space(run->out));
  // git's answer must itself pass is_commit_sha; output such as "abcde" is refused.
  if (!is_commit_sha(sha)) return Error("git resolved target to an invalid commit SHA");
  return sha;
}

Result<std::optional<std::string>> read_release_notes(
    const std::optional<std::string>& notes, const std::optional<std::filesystem::path>& notes_file) {
  // Both options together are refused even when one of them is blank.
  if (notes && notes_file) return Error("use either --notes or --notes-file, not both");
  std::string text;
  if (notes) {
    text = *notes;
  } else if (notes_file) {
    Result<std::string> read = read_text_file(*notes_file);
    if (!read) return std::move(read).error().context("read " + display_path(*notes_file));
    text = std::move(*read);
  }
  // Blank notes are no notes; other notes keep their white space as written.
  if (trim_white_space(text).empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(text));
}

boost::asio::awaitable<Status> run_release(RunContext& run, cli::ReleaseCommand command) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await send_verb(*run.client, command.verb));
  // A status other than the verb's own fails here, 2xx included, so nothing is printed.
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse ok, expect_status(std::move(reply), success_status(command.verb)));
  co_return print_json(run.out, ok.body);
}

}  // namespace orvel
