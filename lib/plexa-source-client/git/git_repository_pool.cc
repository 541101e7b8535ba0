#include "lib/plexa-source-client/git/git_repository_pool.h"

#include <utility>

namespace orvel::source_client {

GitRepositoryLease::GitRepositoryLease(std::shared_ptr<GitRepositoryPool> pool, std::unique_ptr<GitRepository> repo)
    : pool_(std::move(pool)), repo_(std::move(repo)) {
  repo_->bind_to_thread();
}

GitRepositoryLease::~GitRepositoryLease() {
  if (pool_ && repo_) pool_->give_back(std::move(repo_));
}

GitResult<GitRepositoryLease> GitRepositoryPool::lease(const std::filesystem::path& git_dir) {
  {
    const std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      std::unique_ptr<GitRepository> repo = std::move(idle_.back());
      idle_.pop_back();
      return GitRepositoryLease(shared_from_this(), std::move(repo));
    }
  }
  auto opened = GitRepository::open(git_dir);
  if (!opened) return std::move(opened).error();
  return GitRepositoryLease(shared_from_this(), std::make_unique<GitRepository>(std::move(opened).value()));
}

void GitRepositoryPool::give_back(std::unique_ptr<GitRepository> opened) {
  const std::lock_guard lock(mu_);
  idle_.push_back(std::move(opened));
}

}  // namespace orvel::source_client
