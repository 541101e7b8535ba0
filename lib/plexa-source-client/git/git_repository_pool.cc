#include "lib/plexa-source-client/git/git_repository_pool.h"

#include <malloc.h>

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <string>
#include <utility>

#include "lib/base/async/fair_gate.h"

namespace orvel::source_client {

namespace {

/// Hands the memory the closed handles held back to the system. The
/// allocator keeps what a thread freed in that thread's arena, and the
/// library's caches were filled by the threads of many calls: without a
/// trim the heap of a process that served many repositories stayed at its
/// peak after every handle had closed.
void return_freed_memory() { malloc_trim(0); }

}  // namespace

/// The repositories whose pools have handles open, at most
/// `kMaxOpenGitRepositories`. The pools of one repository (one a pin) share
/// its packs, and with them what the library caches, so they share one
/// place. Its lock is taken before a pool's, never after.
class OpenGitRepositories {
 public:
  static OpenGitRepositories& instance() {
    // Never destroyed: a pool may end on a thread still running while the
    // process exits.
    static auto* open = new OpenGitRepositories;
    return *open;
  }

  /// Counts `pool`, of the repository at `git_dir`, among the open ones,
  /// with `first` as its first idle handle; when the repository is not open
  /// and there is no room, first closes the handles of the one idle
  /// longest (every call of each of its pools ended). With `wait`, waits
  /// for one to go idle when every open repository is busy; without, gives
  /// up, and `first` closes.
  void admit(GitRepositoryPool& pool, const std::string& git_dir, bool wait,
             std::unique_ptr<GitRepository> first = nullptr) {
    std::vector<std::unique_ptr<GitRepository>> closing;
    {
      std::unique_lock lock(mu_);
      while (true) {
        {
          std::lock_guard pool_lock(pool.mu_);
          if (pool.counted_) {
            if (first) pool.idle_.push_back(std::move(first));
            return;
          }
        }
        if (find(git_dir) != open_.end() || open_.size() < kMaxOpenGitRepositories) break;
        if (auto oldest = idle_longest(); oldest != open_.end()) {
          for (GitRepositoryPool* evicted : oldest->pools) {
            std::lock_guard evicted_lock(evicted->mu_);
            std::move(evicted->idle_.begin(), evicted->idle_.end(), std::back_inserter(closing));
            evicted->idle_.clear();
            evicted->counted_ = false;
          }
          open_.erase(oldest);
          break;
        }
        if (!wait) return;
        // The calls waited for may stand aside for others: this call's
        // worker goes to them meanwhile, or neither would go on.
        async::set_turn_aside();
        went_idle_.wait(lock);
      }
      auto repository = find(git_dir);
      if (repository == open_.end()) {
        open_.push_back(Repository{git_dir, {}});
        repository = std::prev(open_.end());
      }
      repository->pools.push_back(&pool);
      std::lock_guard pool_lock(pool.mu_);
      pool.counted_ = true;
      if (first) pool.idle_.push_back(std::move(first));
    }
    if (!closing.empty()) {
      closing.clear();
      return_freed_memory();
    }
  }

  /// Wakes a pool waiting for room: a pool's last call ended.
  void went_idle() {
    std::lock_guard lock(mu_);
    went_idle_.notify_all();
  }

  /// `pool` is going away. Whether it was the last open pool of its
  /// repository.
  bool forget(GitRepositoryPool& pool) {
    std::lock_guard lock(mu_);
    if (!pool.counted_) return false;
    went_idle_.notify_all();
    for (auto repository = open_.begin(); repository != open_.end(); ++repository) {
      if (std::erase(repository->pools, &pool) == 0) continue;
      if (!repository->pools.empty()) return false;
      open_.erase(repository);
      return true;
    }
    return false;
  }

  std::size_t size() {
    std::lock_guard lock(mu_);
    return open_.size();
  }

 private:
  struct Repository {
    std::string git_dir;
    std::vector<GitRepositoryPool*> pools;
  };
  using Repositories = std::vector<Repository>;

  Repositories::iterator find(const std::string& git_dir) {
    return std::find_if(open_.begin(), open_.end(), [&](const Repository& r) { return r.git_dir == git_dir; });
  }

  /// The open repository without calls whose last call ended first.
  Repositories::iterator idle_longest() {
    auto oldest = open_.end();
    std::chrono::steady_clock::time_point oldest_use;
    for (auto repository = open_.begin(); repository != open_.end(); ++repository) {
      bool busy = false;
      std::chrono::steady_clock::time_point last_use;
      for (GitRepositoryPool* pool : repository->pools) {
        std::lock_guard pool_lock(pool->mu_);
        busy = busy || pool->busy_ > 0;
        last_use = std::max(last_use, pool->last_used_);
      }
      if (busy || (oldest != open_.end() && last_use >= oldest_use)) continue;
      oldest = repository;
      oldest_use = last_use;
    }
    return oldest;
  }

  std::mutex mu_;
  std::condition_variable went_idle_;
  Repositories open_;
};

GitRepositoryLease::GitRepositoryLease(std::shared_ptr<GitRepositoryPool> pool, std::unique_ptr<GitRepository> repo)
    : pool_(std::move(pool)), repo_(std::move(repo)) {
  repo_->bind_to_thread();
}

GitRepositoryLease::~GitRepositoryLease() {
  if (pool_ && repo_) pool_->give_back(std::move(repo_));
}

GitRepositoryPool::~GitRepositoryPool() {
  // Only the last pool of a repository frees its packs, and with them most
  // of what its handles held.
  const bool last = OpenGitRepositories::instance().forget(*this);
  idle_.clear();
  if (last) return_freed_memory();
}

GitResult<GitRepositoryLease> GitRepositoryPool::lease(const std::filesystem::path& git_dir) {
  bool counted = false;
  {
    const std::lock_guard lock(mu_);
    // Busy from here on, so that its room is not given away meanwhile.
    ++busy_;
    if (!idle_.empty()) {
      std::unique_ptr<GitRepository> repo = std::move(idle_.back());
      idle_.pop_back();
      return GitRepositoryLease(shared_from_this(), std::move(repo));
    }
    counted = counted_;
  }
  if (!counted) OpenGitRepositories::instance().admit(*this, git_dir.native(), true);
  auto opened = GitRepository::open(git_dir);
  if (!opened) {
    bool idle = false;
    {
      const std::lock_guard lock(mu_);
      idle = --busy_ == 0;
    }
    if (idle) OpenGitRepositories::instance().went_idle();
    return std::move(opened).error();
  }
  return GitRepositoryLease(shared_from_this(), std::make_unique<GitRepository>(std::move(opened).value()));
}

void GitRepositoryPool::give_back(std::unique_ptr<GitRepository> opened) {
  bool idle = false;
  {
    const std::lock_guard lock(mu_);
    idle_.push_back(std::move(opened));
    last_used_ = std::chrono::steady_clock::now();
    idle = --busy_ == 0;
  }
  if (idle) OpenGitRepositories::instance().went_idle();
}

void GitRepositoryPool::keep(const std::filesystem::path& git_dir, std::unique_ptr<GitRepository> opened) {
  {
    const std::lock_guard lock(mu_);
    last_used_ = std::chrono::steady_clock::now();
  }
  OpenGitRepositories::instance().admit(*this, git_dir.native(), false, std::move(opened));
}

std::size_t GitRepositoryPool::open_repositories() { return OpenGitRepositories::instance().size(); }

}  // namespace orvel::source_client
