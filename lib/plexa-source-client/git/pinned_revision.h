#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/plexa-source-client/git/attached_git_dir.h"
#include "lib/plexa-source-client/git/git_objects.h"
#include "lib/plexa-source-client/git/git_repository_pool.h"

namespace orvel::source_client {

/// The commit a run reads of a Git source, and what its revision id covers
/// besides it (the policy, captured uncommitted work).
struct GitRevisionPin {
  /// "git." + 12 digits of the commit + "." + the SHA-256 of the pin record.
  std::string revision_id;
  /// Captured untracked files: (logical path, content hash), in capture order.
  std::vector<std::pair<std::string, std::string>> untracked;
  std::optional<std::filesystem::path> capture_dir;
  std::optional<std::string> dirty_patch_hash;
  GitObjectId commit{};
};

/// A pinned Git source as a run keeps it. Many calls on many threads read
/// through it, each through a handle it has to itself for the call, taken
/// from the handles the pin keeps open.
struct PinnedGitRevision {
  /// The directory the repository opens from (its Git directory or the
  /// work tree above it).
  std::filesystem::path repository;
  /// The registered root as given.
  std::filesystem::path root;
  GitRevisionPin pin;
  /// The Git directory the session attached, when `repository` is its open
  /// path: held while a handle may open from it.
  std::shared_ptr<const AttachedGitDir> attached{};
  /// Shared by every copy of the pin, and with the live pins of the same
  /// repository (`GitRepositoryPool::for_pin`).
  std::shared_ptr<GitRepositoryPool> opened = std::make_shared<GitRepositoryPool>();

  /// A handle of the calling thread's own until the lease ends.
  GitResult<GitRepositoryLease> open_repository() const { return opened->lease(repository); }
};

}  // namespace orvel::source_client
