#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/plexa-source-client/git/git_objects.h"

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
/// through it; a libgit2 handle is never shared between threads, so each
/// read opens one of its own from the repository's root.
struct PinnedGitRevision {
  /// The directory the repository opens from (its Git directory or the
  /// work tree above it).
  std::filesystem::path repository;
  /// The registered root as given.
  std::filesystem::path root;
  GitRevisionPin pin;

  /// A handle of the calling thread's own.
  GitResult<GitRepository> open_repository() const { return GitRepository::open(repository); }
};

}  // namespace orvel::source_client
