#include "lib/plexa-source-client/tools/git_pin.h"

#include <git2.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#include "lib/base/hex.h"
#include "lib/base/sha256.h"
#include "lib/base/utf8.h"
#include "lib/plexa-source-client/admission/logical_path.h"
#include "lib/plexa-source-client/git/git_allocation_cap.h"
#include "lib/plexa-source-client/git/git_handles.h"
#include "lib/plexa-source-client/git/git_mapped_files.h"
#include "lib/plexa-source-client/git/git_open_guard.h"
#include "lib/plexa-source-client/tools/content.h"
#include "lib/plexa-source-client/tools/git_diff.h"
#include "lib/plexa-source-client/walk/walk.h"

namespace orvel::source_client {
namespace {

constexpr std::uint32_t kCaptureDepth = 32;

/// The bytes of a working-tree file that the capture takes: read confined
/// below the root like every working-tree read, within the bound, not
/// binary. Nothing otherwise.
std::optional<std::string> captured_bytes(const FileSystem& file_system, const std::filesystem::path& root,
                                          const std::string& logical_path, std::uint64_t bound) {
  auto reader = file_system.open_read_beneath(root, logical_path);
  if (!reader) return std::nullopt;
  auto read = read_up_to(**reader, bound);
  if (!read || read->truncated) return std::nullopt;
  if (std::string_view(read->bytes).substr(0, kBinarySniffBytes).find('\0') != std::string_view::npos)
    return std::nullopt;
  return std::move(read->bytes);
}

/// A committed side of the capture, within the same bound as the working
/// tree's: a larger blob is left out, as a larger file is.
GitResult<std::optional<std::string>> committed_bytes(const GitRepository& repo, const GitObjectId& blob,
                                                      std::uint64_t bound) {
  auto read = read_revision_blob(repo, blob, bound);
  if (!read) return std::move(read).error();
  return std::move(read->bytes);
}

/// Whether a change of `path` may go into the dirty patch: both sides text
/// that a read would hand out.
bool shown_as_text(std::string_view path, std::string_view old_text, std::string_view new_text) {
  return is_valid_utf8(old_text) && is_valid_utf8(new_text) && !holds_key_material(path, old_text) &&
         !holds_key_material(path, new_text);
}

GitAdapterError capture_error(const Error& error) { return GitAdapterError::worktree_capture(error.chain().back()); }

/// Writes the capture directory; the pin's record of it on success.
GitResult<std::filesystem::path> freeze(const FileSystem& file_system, const RandomSource& random_source,
                                        const PinOptions& options, const UncommittedWork& work) {
  const std::filesystem::path dir = options.capture_base_dir / ("source-pin-" + random_source.random_hex(8));
  if (Status made = file_system.create_dir_all(dir); !made) return capture_error(made.error());
  if (Status written = file_system.write_file(dir / "dirty.patch", work.dirty_patch); !written)
    return capture_error(written.error());
  for (const auto& [path, bytes] : work.untracked) {
    const std::filesystem::path target = join_logical_path(dir / "untracked", path);
    if (Status made = file_system.create_dir_all(target.parent_path()); !made) return capture_error(made.error());
    if (Status written = file_system.write_file(target, bytes); !written) return capture_error(written.error());
  }
  return dir;
}

/// The object a reference name (HEAD, a branch, a tag, an abbreviation Git
/// would expand) or an id names, found without reading any object.
std::optional<git_oid> named_object(const GitRepository& repo, const std::string& name) {
  git_oid id;
  if (name.size() == GIT_OID_HEXSZ && git_oid_fromstrn(&id, name.data(), name.size()) == 0) return id;
  if (git_reference_name_to_id(&id, repo.raw(), name.c_str()) == 0) return id;
  git_reference* ref = nullptr;
  if (git_reference_dwim(&ref, repo.raw(), name.c_str()) == 0) {
    git_reference* direct = nullptr;
    const int resolved = git_reference_resolve(&direct, ref);
    git_reference_free(ref);
    if (resolved != 0) return std::nullopt;
    id = *git_reference_target(direct);
    git_reference_free(direct);
    return id;
  }
  // An abbreviated id, after the names as Git tries them; in the form `git
  // describe` prints ("v1.0-3-gabc1234"), the id after "-g", the rest
  // ignored as Git ignores it.
  std::string_view hex = name;
  if (const std::size_t g = hex.rfind("-g"); g != std::string_view::npos) hex.remove_prefix(g + 2);
  if (hex.size() < GIT_OID_MINPREFIXLEN || hex.size() >= GIT_OID_HEXSZ ||
      git_oid_fromstrn(&id, hex.data(), hex.size()) != 0) {
    return std::nullopt;
  }
  auto odb = odb_of(repo);
  git_oid full;
  if (!odb || git_odb_exists_prefix(&full, odb->get(), &id, hex.size()) != 0) return std::nullopt;
  return full;
}

/// `name` followed by steps to parents ("~N": N first parents, "^N": the
/// Nth parent, N 1 when left out), each commit read through the
/// bounded lookup; a shallow clone's boundary has no parents. Nothing
/// when the expression has another form, for the library's own parser.
std::optional<GitResult<GitObjectId>> walk_named(const GitRepository& repo, std::string_view expression) {
  const std::size_t steps_at = expression.find_first_of("~^");
  const std::string name(expression.substr(0, steps_at));
  std::string_view steps = steps_at == std::string_view::npos ? std::string_view() : expression.substr(steps_at);
  const auto unknown = [&] { return GitAdapterError::unknown_revision(std::string(expression)); };
  // Only steps of the plain form are walked here; "^{tree}", "@{1}" and
  // the like go to the parser.
  if (name.empty()) return std::nullopt;
  for (const char c : steps)
    if (c != '~' && c != '^' && (c < '0' || c > '9')) return std::nullopt;
  const std::optional<git_oid> start = named_object(repo, name);
  if (!start) return std::nullopt;
  auto odb = odb_of(repo);
  if (!odb) return GitResult<GitObjectId>(std::move(odb).error());
  if (git_odb_exists(odb->get(), &*start) == 0) {
    // A pack index the library could not use, or a pack it could not open
    // for want of a resource, hides the objects it holds: that is the
    // reason, not the name.
    GitAdapterError error = object_store_error();
    if (error.kind() == GitAdapterError::Kind::BadPackIndex ||
        error.kind() == GitAdapterError::Kind::OutOfResources)
      return GitResult<GitObjectId>(std::move(error));
    return GitResult<GitObjectId>(unknown());
  }
  auto commit = lookup_commit(repo, *start);
  if (!commit) return GitResult<GitObjectId>(std::move(commit).error());
  while (!steps.empty()) {
    const char op = steps.front();
    steps.remove_prefix(1);
    std::size_t digits = 0;
    std::uint64_t n = 1;
    if (!steps.empty() && steps.front() >= '0' && steps.front() <= '9') {
      n = 0;
      while (digits < steps.size() && steps[digits] >= '0' && steps[digits] <= '9') {
        if (n > 1000000000) return GitResult<GitObjectId>(unknown());
        n = n * 10 + static_cast<std::uint64_t>(steps[digits] - '0');
        ++digits;
      }
    }
    steps.remove_prefix(digits);
    // "^N" takes one step to the Nth parent; "~N" N steps to the first.
    const std::uint64_t walks = op == '^' ? (n == 0 ? 0 : 1) : n;
    const unsigned parent = op == '^' ? static_cast<unsigned>(std::min<std::uint64_t>(n, UINT32_MAX)) : 1;
    for (std::uint64_t i = 0; i < walks; ++i) {
      const git_commit* at = commit->get();
      GitObjectId at_id;
      std::memcpy(at_id.data(), git_commit_id(at)->id, at_id.size());
      if (repo.is_shallow_boundary(at_id) || parent > git_commit_parentcount(at))
        return GitResult<GitObjectId>(unknown());
      auto next = lookup_commit(repo, *git_commit_parent_id(at, parent - 1));
      if (!next) return GitResult<GitObjectId>(std::move(next).error());
      *commit = std::move(next).value();
    }
  }
  GitObjectId id;
  std::memcpy(id.data(), git_commit_id(commit->get())->id, id.size());
  return GitResult<GitObjectId>(id);
}

}  // namespace

GitResult<GitObjectId> resolve_commit(const GitRepository& repo, std::string_view expression) {
  // A zero byte would end the expression early and name something else.
  // "rev:path" names a blob or a tree, never a commit, and the parser
  // would read the commit on the way whole, unchecked.
  if (expression.find_first_of(std::string_view("\0:", 2)) != std::string_view::npos)
    return GitAdapterError::unknown_revision(std::string(expression));
  // Names, ids and steps to parents are resolved here, object by object.
  // Other forms go through the library's parser, which reads every object
  // it passes whole: under the same cap as any commit read.
  if (auto walked = walk_named(repo, expression)) return std::move(*walked);
  const std::string text(expression);
  const GitAllocationCap cap(kMaxGitObjectBytes);
  git_object* found = nullptr;
  if (git_revparse_single(&found, repo.raw(), text.c_str()) != 0) {
    // A file the open guard refused, or a bound, is the reason, not the
    // name.
    const GitAdapterError error = object_store_error();
    if (error.kind() == GitAdapterError::Kind::ObjectStore) return GitAdapterError::unknown_revision(text);
    return error;
  }
  const Object object(found);
  git_object* peeled = nullptr;
  if (git_object_peel(&peeled, found, GIT_OBJECT_COMMIT) != 0) return object_store_error();
  const Object commit(peeled);
  GitObjectId id;
  std::memcpy(id.data(), git_object_id(peeled)->id, id.size());
  return id;
}

std::string git_revision_id(const GitObjectId& commit, std::string_view policy_hash,
                            const std::optional<std::string>& dirty_patch_hash,
                            const std::vector<std::pair<std::string, std::string>>& untracked) {
  const std::string commit_hex = object_id_hex(commit);
  std::string record = "source-revision/git/v1\n" + commit_hex;
  record.append("\npolicy=").append(policy_hash);
  record.append("\ndirty=").append(dirty_patch_hash ? *dirty_patch_hash : "none");
  for (const auto& [path, hash] : untracked) record.append("\nuntracked=").append(path).append(":").append(hash);
  return "git." + commit_hex.substr(0, 12) + "." + to_lower_hex(sha256(record));
}

GitResult<UncommittedWork> capture_worktree(const GitRepository& repo, const std::filesystem::path& root,
                                            const CompiledAdapterPolicy& policy, const FileSystem& file_system,
                                            const PinOptions& options, const GitObjectId& commit) {
  auto committed = collect_revision_files(repo, commit, policy, options.max_capture_entries);
  if (!committed) return std::move(committed).error();
  const WalkContext walk{file_system, policy, root, {}, {}, options.max_capture_entries};
  auto walked = walk_collect(walk, WalkRequest{ResolvedPath{{}, {}, root}, kCaptureDepth, false});
  if (!walked) return GitAdapterError::too_many_tree_entries(options.max_capture_entries);

  UncommittedWork work;
  std::set<std::string_view> yielded;
  for (const WalkEntry& entry : *walked) {
    yielded.insert(entry.logical_path);
    // The committed listing leaves out what no tool may name; so does this.
    if (entry.logical_path.size() > kMaxLogicalPathBytes) continue;
    auto bytes = captured_bytes(file_system, root, entry.logical_path, options.max_capture_file_bytes);
    if (!bytes) continue;
    const auto tracked = committed->find(entry.logical_path);
    if (tracked == committed->end()) {
      work.untracked.emplace_back(entry.logical_path, std::move(*bytes));
      continue;
    }
    auto old_bytes = committed_bytes(repo, tracked->second, options.max_capture_file_bytes);
    if (!old_bytes) return std::move(old_bytes).error();
    if (*old_bytes && **old_bytes != *bytes && shown_as_text(entry.logical_path, **old_bytes, *bytes))
      work.dirty_patch += unified_file_diff(entry.logical_path, **old_bytes, *bytes);
  }
  for (const auto& [path, blob] : *committed) {
    if (yielded.contains(path)) continue;
    auto old_bytes = committed_bytes(repo, blob, options.max_capture_file_bytes);
    if (!old_bytes) return std::move(old_bytes).error();
    if (*old_bytes && shown_as_text(path, **old_bytes, {}))
      work.dirty_patch += unified_file_diff(path, **old_bytes, {});
  }
  return work;
}

GitResult<GitRevisionPin> make_git_revision_pin(const GitRepository& repo, const std::filesystem::path& root,
                                                const CompiledAdapterPolicy& policy, const FileSystem& file_system,
                                                const RandomSource& random_source, const PinOptions& options) {
  auto commit = resolve_commit(repo, options.revision ? *options.revision : "HEAD");
  if (!commit) return std::move(commit).error();
  GitRevisionPin pin;
  pin.commit = *commit;
  if (options.capture_uncommitted) {
    auto work = capture_worktree(repo, root, policy, file_system, options, pin.commit);
    if (!work) return std::move(work).error();
    auto dir = freeze(file_system, random_source, options, *work);
    if (!dir) return std::move(dir).error();
    for (const auto& [path, bytes] : work->untracked) pin.untracked.emplace_back(path, content_hash(bytes));
    pin.dirty_patch_hash = content_hash(work->dirty_patch);
    pin.capture_dir = std::move(dir).value();
  }
  pin.revision_id = git_revision_id(pin.commit, policy.policy_hash, pin.dirty_patch_hash, pin.untracked);
  return pin;
}

GitResult<PinnedGitRevision> pin_git_revision(const std::filesystem::path& root, const CompiledAdapterPolicy& policy,
                                              const FileSystem& file_system, const RandomSource& random_source,
                                              const PinOptions& options, std::shared_ptr<const AttachedGitDir> attached) {
  // The pin's handle is counted among the repositories the process holds
  // from its open on, and calls read through it after; one opened for
  // calls at once comes from the Git directory, never from the work tree,
  // whose ".git" could meanwhile point elsewhere. Pins of one repository
  // share their handles.
  const std::filesystem::path from = attached ? std::filesystem::path(attached->open_path()) : root;
  auto opened = GitRepositoryPool::for_pin(from);
  const GitReadCutCheck cut_check;
  auto repo = opened->lease(from);
  if (!repo) return std::move(repo).error();
  const GitRepository& handle = *repo;
  auto pin = make_git_revision_pin(handle, root, policy, file_system, random_source, options);
  // A commit found over a pack cut short under the read is not the pin.
  if (cut_check.cut()) return GitAdapterError::mapped_file_cut();
  if (!pin) return std::move(pin).error();
  std::filesystem::path repository = attached ? from : std::filesystem::path(git_repository_path(handle.raw()));
  return PinnedGitRevision{std::move(repository), root, std::move(pin).value(), std::move(attached),
                           std::move(opened)};
}

}  // namespace orvel::source_client
