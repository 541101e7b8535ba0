#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/plexa-source-client/admission/adapter_policy.h"
#include "lib/plexa-source-client/git/git_objects.h"
#include "lib/plexa-source-client/git/pinned_revision.h"
#include "lib/plexa-source-client/ports/file_system.h"
#include "lib/plexa-source-client/ports/random_source.h"

/// Pinning a Git source for a run: the one commit every call of the run
/// reads, and a revision id that names exactly what the run sees, so that
/// later commits, branch moves and edits change nothing for it.
namespace orvel::source_client {

/// What a pin is asked for.
struct PinOptions {
  /// Where a capture directory is made (the run's temporaries).
  std::filesystem::path capture_base_dir;
  /// The revision expression of the commit to pin; absent means "HEAD".
  std::optional<std::string> revision;
  /// Entry bound of the capture's tree listing and working-tree walk.
  std::uint64_t max_capture_entries = 25000;
  /// The largest working-tree file the capture reads.
  std::uint64_t max_capture_file_bytes = 0;
  bool capture_uncommitted = false;
};

/// The working tree's changes against a commit.
struct UncommittedWork {
  /// Per-file unified diffs of tracked text files: changed ones in walk
  /// order, then deleted ones in path order.
  std::string dirty_patch;
  /// Untracked text files: (logical path, bytes), in walk order.
  std::vector<std::pair<std::string, std::string>> untracked;
};

/// Opens the repository at `root`, without searching upwards, and pins it;
/// with `attached`, the repository of that Git directory, whatever `root`
/// leads to now.
GitResult<PinnedGitRevision> pin_git_revision(const std::filesystem::path& root, const CompiledAdapterPolicy& policy,
                                              const FileSystem& file_system, const RandomSource& random_source,
                                              const PinOptions& options,
                                              std::shared_ptr<const AttachedGitDir> attached = nullptr);

/// The pin of an opened repository; with capture, the uncommitted work is
/// frozen into a new directory below `capture_base_dir` first.
GitResult<GitRevisionPin> make_git_revision_pin(const GitRepository& repo, const std::filesystem::path& root,
                                                const CompiledAdapterPolicy& policy, const FileSystem& file_system,
                                                const RandomSource& random_source, const PinOptions& options);

/// The admitted working-tree files against `commit`. Unreadable, oversized
/// and binary files are left out, as are changes a read would refuse as
/// private key material; they never fail the capture.
GitResult<UncommittedWork> capture_worktree(const GitRepository& repo, const std::filesystem::path& root,
                                            const CompiledAdapterPolicy& policy, const FileSystem& file_system,
                                            const PinOptions& options, const GitObjectId& commit);

/// The commit a revision expression names, peeled through tags.
GitResult<GitObjectId> resolve_commit(const GitRepository& repo, std::string_view expression);

/// "git." + 12 digits of the commit + "." + the SHA-256 of the pin record,
/// which covers the commit, the policy and any captured work.
std::string git_revision_id(const GitObjectId& commit, std::string_view policy_hash,
                            const std::optional<std::string>& dirty_patch_hash,
                            const std::vector<std::pair<std::string, std::string>>& untracked);

}  // namespace orvel::source_client
