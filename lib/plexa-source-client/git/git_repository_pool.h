#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/plexa-source-client/git/git_objects.h"

namespace orvel::source_client {

class GitRepositoryPool;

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
/// per call. A libgit2 handle may serve only one thread at a time, so a call
/// borrows an idle handle, or opens one when every handle is busy: there are
/// never more handles than calls of the run at once.
class GitRepositoryPool : public std::enable_shared_from_this<GitRepositoryPool> {
 public:
  /// An idle handle, or one newly opened from `git_dir`.
  GitResult<GitRepositoryLease> lease(const std::filesystem::path& git_dir);
  /// Keeps `opened` for the next lease.
  void give_back(std::unique_ptr<GitRepository> opened);

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<GitRepository>> idle_;
};

}  // namespace orvel::source_client
