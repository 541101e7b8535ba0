#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/plexa-source-client/git/git_objects.h"

namespace orvel::source_client {

class GitRepositoryPool;

/// Most repositories whose handles hold their memory at once across the
/// process. libgit2 keeps with each pack a repository has open a cache of
/// delta bases of up to 16 MiB, fixed when the library is built: a process
/// that served 80 repositories at once held 16 MB of heap for each. A
/// repository counts from the moment its first handle opens. Past the
/// bound, the one idle longest (every call of it ended) lets go of that
/// memory (`GitRepository::release_memory`), not of its handles: its next
/// call maps its packs again, which costs a rescan of its pack directories,
/// not the open of the repository (its alternates, which can take seconds),
/// so a session that visits one source more than the bound in turn pays
/// little for it.
inline constexpr std::size_t kMaxOpenGitRepositories = 16;

/// One opened repository, the calling thread's alone until the lease ends,
/// when it goes back to its pool for the next call.
class GitRepositoryLease {
 public:
  GitRepositoryLease(std::shared_ptr<GitRepositoryPool> pool, std::unique_ptr<GitRepository> repo);
  GitRepositoryLease(GitRepositoryLease&&) = default;
  GitRepositoryLease& operator=(GitRepositoryLease&&) = delete;
  ~GitRepositoryLease();

  operator const GitRepository&() const { return *repo_; }

 private:
  std::shared_ptr<GitRepositoryPool> pool_;
  std::unique_ptr<GitRepository> repo_;
};

/// The repositories a pin has opened, kept for every call of its run.
/// Opening costs what the object database holds (a repository with
/// thousands of alternates or packs takes seconds), so it happens once, not
/// per call; what the handles hold between calls is kept while the process
/// has room for the repository among the `kMaxOpenGitRepositories`. A
/// libgit2 handle may serve only one thread at a time, so a call borrows an
/// idle handle, or opens one when every handle is busy: there are never
/// more handles than calls of the run at once. What the handles held goes
/// back to the system when the pool closes them.
class GitRepositoryPool : public std::enable_shared_from_this<GitRepositoryPool> {
 public:
  GitRepositoryPool() = default;
  GitRepositoryPool(const GitRepositoryPool&) = delete;
  GitRepositoryPool& operator=(const GitRepositoryPool&) = delete;
  ~GitRepositoryPool();

  /// An idle handle, or one newly opened from `from` (the Git directory, or
  /// the root a pin opens first). A pool whose repository holds no memory
  /// waits, when every repository that does is busy, until one's calls
  /// have ended.
  GitResult<GitRepositoryLease> lease(const std::filesystem::path& from);

  /// How many repositories have handles that hold their memory over the
  /// process.
  static std::size_t open_repositories();

 private:
  friend class GitRepositoryLease;
  friend class OpenGitRepositories;
  /// A lease's handle back.
  void give_back(std::unique_ptr<GitRepository> opened);

  std::mutex mu_;
  std::vector<std::unique_ptr<GitRepository>> idle_;
  /// Leases out, and leases being opened.
  std::size_t busy_ = 0;
  /// Whether the pool's handles may hold their memory, counted among the
  /// repositories that do: changed only under the process's count's lock
  /// as well as `mu_`. Its idle handles have let their memory go while it
  /// is not.
  bool counted_ = false;
  std::chrono::steady_clock::time_point last_used_;
};

}  // namespace orvel::source_client
