#include "lib/plexa-source-client/tools/git_history.h"

#include <git2.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "lib/base/utf8.h"
#include "lib/plexa-source-client/admission/admission.h"
#include "lib/plexa-source-client/git/git_handles.h"
#include "lib/plexa-source-client/ports/clock.h"

namespace orvel::source_client {

using namespace plexa::source;

namespace {

constexpr std::size_t kMaxSubjectBytes = 512;
/// How much of a message the subject is looked for in: a subject is at most
/// kMaxSubjectBytes, and a message may be as large as a commit object.
constexpr std::size_t kSubjectScanBytes = 64 << 10;

GitObjectId to_id(const git_oid& oid) {
  GitObjectId id;
  std::memcpy(id.data(), oid.id, id.size());
  return id;
}

/// One path looked up in one tree after another. It remembers the trees it
/// went through last time: a lookup that meets one of them again (the same
/// directory, unchanged) has the same answer without reading further, as
/// consecutive commits mostly share all but a few directories.
class PathLookup {
 public:
  PathLookup(git_odb* odb, std::string_view path) : odb_(odb) {
    std::size_t start = 0;
    while (true) {
      const std::size_t slash = path.find('/', start);
      components_.push_back(path.substr(start, slash - start));
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
  }

  GitResult<std::optional<GitObjectId>> blob_in(const git_oid& root_tree) {
    git_oid tree = root_tree;
    for (std::size_t level = 0;; ++level) {
      if (level < trees_.size() && git_oid_equal(&trees_[level], &tree)) return found_;
      trees_.resize(level + 1);
      trees_[level] = tree;
      auto object = read_tree_object(odb_, tree);
      if (!object) {
        if (object.error().kind() == GitAdapterError::Kind::NotADirectory)
          return GitAdapterError::object_store("the object is not a tree");
        return std::move(object).error();
      }
      auto hit = find_tree_entry(object_bytes(*object), components_[level]);
      if (!hit) return std::move(hit).error();
      const bool last = level + 1 == components_.size();
      const GitEntryKind kind = *hit ? entry_kind((*hit)->mode) : GitEntryKind::Other;
      if (last || kind != GitEntryKind::Directory) {
        found_ = last && kind == GitEntryKind::File ? std::optional<GitObjectId>((*hit)->id) : std::nullopt;
        return found_;
      }
      std::memcpy(tree.id, (*hit)->id.data(), (*hit)->id.size());
    }
  }

 private:
  git_odb* odb_;
  std::vector<std::string_view> components_;
  /// The tree searched for each component last time.
  std::vector<git_oid> trees_;
  std::optional<GitObjectId> found_;
};

GitResult<SourceCommitV1> describe(const git_commit* commit) {
  const git_signature* committer = git_commit_committer(commit);
  if (committer == nullptr) return GitAdapterError::object_store("the commit has no committer");
  const char* message = git_commit_message(commit);
  return SourceCommitV1{object_id_hex(to_id(*git_commit_id(commit))), commit_time_text(committer->when.time),
                        commit_subject(message == nullptr ? "" : message)};
}

std::string_view trim_subject_end(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    if (!is_white_space(next_char(text, pos))) end = pos;
  }
  return text.substr(0, end);
}

/// What one call's walk gathered, and the commit a walk cut at the step
/// bound would look at next.
struct HistoryPage {
  std::vector<SourceCommitV1> commits;
  std::optional<GitObjectId> next;
};

/// The history walk; refusals are made by the caller.
GitResult<HistoryPage> first_parent_history(const ToolCallContext& context, const GitRepository& repo,
                                            const GitObjectId& start, std::string_view path, std::size_t limit) {
  auto odb = odb_of(repo);
  if (!odb) return std::move(odb).error();
  PathLookup lookup(odb->get(), path);
  git_oid id;
  std::memcpy(id.id, start.data(), start.size());
  auto current = lookup_commit(repo, id);
  if (!current) return std::move(current).error();
  auto now = lookup.blob_in(*git_commit_tree_id(current->get()));
  if (!now) return std::move(now).error();
  HistoryPage page;
  for (std::uint32_t steps = 0; page.commits.size() < limit; ++steps) {
    if (steps == kMaxHistorySteps) {
      page.next = to_id(*git_commit_id(current->get()));
      break;
    }
    if (context.cancelled && context.cancelled()) break;
    Commit parent;
    std::optional<GitObjectId> before;
    // A shallow clone's boundary names parents it never fetched: like Git,
    // the history ends there.
    if (git_commit_parentcount(current->get()) > 0 &&
        !repo.is_shallow_boundary(to_id(*git_commit_id(current->get())))) {
      auto found = lookup_commit(repo, *git_commit_parent_id(current->get(), 0));
      if (!found) return std::move(found).error();
      parent = std::move(found).value();
      // The parent's lookup is the next step's own: each commit's tree is
      // searched once.
      auto in_parent = lookup.blob_in(*git_commit_tree_id(parent.get()));
      if (!in_parent) return std::move(in_parent).error();
      before = *in_parent;
    }
    if (*now != before) {
      auto described = describe(current->get());
      if (!described) return std::move(described).error();
      page.commits.push_back(std::move(described).value());
    }
    if (!parent) break;
    *current = std::move(parent);
    *now = before;
  }
  return page;
}

/// Where the walk starts: the pinned commit, or where the walk that issued
/// `continuation` for the same path stopped.
GitObjectId walk_start(const ToolCallContext& context, const PinnedGitRevision& pin, std::string_view path,
                       const std::optional<std::string>& continuation) {
  if (!continuation) return pin.pin.commit;
  // A token of another tool or path, or one this run does not know, walks
  // from the pinned commit, as the other tools start over.
  const auto state = redeem_continuation(context.continuations, *continuation);
  const auto* step = state ? std::get_if<HistoryStepState>(&*state) : nullptr;
  return step != nullptr && step->path == path ? step->commit : pin.pin.commit;
}

}  // namespace

GitResult<std::optional<GitObjectId>> blob_id_at(const GitRepository& repo, const GitObjectId& commit,
                                                 std::string_view path) {
  auto odb = odb_of(repo);
  if (!odb) return std::move(odb).error();
  git_oid id;
  std::memcpy(id.id, commit.data(), commit.size());
  auto found = lookup_commit(repo, id);
  if (!found) return std::move(found).error();
  PathLookup lookup(odb->get(), path);
  return lookup.blob_in(*git_commit_tree_id(found->get()));
}

std::string commit_subject(std::string_view message) {
  // Cut before it is copied: a subject past the first 64 KiB of white space
  // and short lines is no subject a reader would look for.
  const std::string decoded = utf8_lossy(message.substr(0, kSubjectScanBytes));
  const std::string_view text = trim_white_space(decoded);
  std::string subject;
  if (text.find('\n') == std::string_view::npos) {
    subject = text;
  } else {
    std::string_view rest = text;
    bool ended_at_empty_line = false;
    while (true) {
      const std::size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      if (end == std::string_view::npos) {
        subject += line;  // the last line of a message without an empty line
        break;
      }
      if (line.empty()) {
        ended_at_empty_line = true;
        break;
      }
      if (const std::string_view kept = trim_subject_end(line); !kept.empty()) subject.append(kept).push_back(' ');
      rest.remove_prefix(end + 1);
    }
    if (ended_at_empty_line) subject = trim_subject_end(subject);
  }
  if (subject.empty()) return "(no subject)";
  return std::string(utf8_cut(subject, kMaxSubjectBytes));
}

std::string commit_time_text(std::int64_t seconds) {
  // 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
  constexpr std::int64_t kFirst = -62167219200;
  constexpr std::int64_t kLast = 253402300799;
  if (seconds < kFirst || seconds > kLast) seconds = 0;
  return format_rfc3339_seconds(std::chrono::sys_seconds(std::chrono::seconds(seconds)));
}

ToolOutcome tool_git_history(const ToolCallContext& context, const PinnedGitRevision& pin,
                             const GitHistoryArgumentsV1& arguments, const std::optional<std::string>& continuation) {
  auto path = resolve_path_lexically(context.scope(), arguments.logical_path);
  if (!path) {
    // The history names neither the path nor a check in its refusals.
    const plexa::source::SourceErrorV1& error = path.error().error;
    return make_refusal(error.code, error.message, context.source_id, std::nullopt, std::nullopt);
  }
  auto repo = pin.open_repository();
  if (!repo) return git_error_to_source_error(repo.error(), context.source_id);
  const std::size_t limit = std::min(arguments.limit, context.limits.max_results);
  const GitObjectId start = walk_start(context, pin, path->logical_path, continuation);
  auto page = first_parent_history(context, *repo, start, path->logical_path, limit);
  if (!page) return git_error_to_source_error(page.error(), context.source_id);
  ToolOutput output;
  output.result = new_tool_result(context, SourceCommitsPayloadV1{std::move(page->commits)});
  // A walk cut at its step bound says so: its answer is not the file's
  // whole history, and may hold none of it.
  if (page->next) {
    output.result.truncated = true;
    output.result.continuation = issue_continuation(context.continuations, context.random_source,
                                                    HistoryStepState{path->logical_path, *page->next});
  }
  return output;
}

}  // namespace orvel::source_client
