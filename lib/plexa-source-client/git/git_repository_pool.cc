#include "lib/plexa-source-client/git/git_repository_pool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <git2/repository.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "lib/base/async/fair_gate.h"
#include "lib/base/freed_memory.h"
#include "lib/plexa-source-client/git/git_pack_records.h"

namespace orvel::source_client {

namespace {

/// The pages of mapped files the process holds resident (the packs and
/// indexes of its repositories, and the program's own few); 0 where the
/// system does not say.
std::uint64_t resident_mapped_bytes() {
  std::uint64_t mapped = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "re")) {
    unsigned long size = 0, resident = 0, shared = 0;
    if (std::fscanf(statm, "%lu %lu %lu", &size, &resident, &shared) == 3)
      mapped = std::uint64_t{shared} * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    std::fclose(statm);
  }
  return mapped;
}

/// What an open of the repository at `root` reads that can change what it
/// opens, as the files stand now: their identity, size and times, or their
/// absence.
std::string open_stamp(const std::filesystem::path& root) {
  std::string stamp;
  for (const char* name : {".git", ".git/config", ".git/commondir", ".git/objects/info/alternates", "config",
                           "commondir", "objects/info/alternates"}) {
    struct stat status {};
    if (::stat((root / name).c_str(), &status) != 0) {
      stamp += "-;";
      continue;
    }
    // A Git directory's own times change with every lock file in it.
    if (S_ISDIR(status.st_mode)) {
      stamp += std::to_string(status.st_dev) + "," + std::to_string(status.st_ino) + ";";
      continue;
    }
    for (const auto field :
         {static_cast<long long>(status.st_dev), static_cast<long long>(status.st_ino),
          static_cast<long long>(status.st_size), static_cast<long long>(status.st_mtim.tv_sec),
          static_cast<long long>(status.st_mtim.tv_nsec), static_cast<long long>(status.st_ctim.tv_sec),
          static_cast<long long>(status.st_ctim.tv_nsec)})
      stamp += std::to_string(field) + ",";
    stamp += ";";
  }
  return stamp;
}

/// Set once the process is about to end (`leave_open_until_exit`).
std::atomic<bool> leaving{false};

/// Where the handles go that are no longer closed: still reachable, so
/// that nothing reads them as leaked.
void keep_until_exit(std::vector<std::unique_ptr<GitRepository>>& handles) {
  static auto* mu = new std::mutex;
  static auto* kept = new std::vector<std::unique_ptr<GitRepository>>;
  const std::lock_guard lock(*mu);
  for (auto& handle : handles) kept->push_back(std::move(handle));
  handles.clear();
}

}  // namespace

/// The repositories whose pools' handles hold their memory, within the
/// process's `GitRepositoryBounds`. The pools of one repository (one a pin)
/// share its packs, and with them what the library caches, so they share
/// one place. Its lock is taken before a pool's, never after.
class OpenGitRepositories {
 public:
  static OpenGitRepositories& instance() {
    // Never destroyed: a pool may end on a thread still running while the
    // process exits.
    static auto* open = new OpenGitRepositories;
    return *open;
  }

  /// Counts `pool`, of the repository opened from `from`, among those
  /// that hold their memory; when the repository is not among them, first
  /// makes room within the bounds, before the lock is released: idle
  /// repositories (every call of each of their pools ended) let their
  /// memory go. Waits for one to go idle when every one is busy and there
  /// are as many as the bound.
  void admit(GitRepositoryPool& pool, const std::string& from) {
    bool trim = false;
    {
      std::unique_lock lock(mu_);
      while (true) {
        {
          std::lock_guard pool_lock(pool.mu_);
          if (pool.counted_) return;
        }
        if (find(from) != open_.end()) break;
        // Past what may be held, idle repositories let their memory go, and
        // the call goes on whatever busy ones still hold: that is what the
        // calls running now need, at most one repository each, and waiting
        // for one of them to end would be waiting for the whole of another
        // job's call, however costly.
        trim = release_past_held_bytes() || trim;
        if (open_.size() < bounds_.repositories || release_an_idle_one()) break;
        // The calls waited for may stand aside for others: this call's
        // worker goes to them meanwhile, or neither would go on.
        async::set_turn_aside();
        went_idle_.wait(lock);
      }
      auto repository = find(from);
      if (repository == open_.end()) {
        open_.push_back(Repository{{from}, {}});
        repository = std::prev(open_.end());
      }
      repository->pools.push_back(&pool);
      std::lock_guard pool_lock(pool.mu_);
      pool.counted_ = true;
    }
    if (trim) return_freed_memory();
  }

  /// A call ended: when libgit2 holds more than the bound, idle
  /// repositories let their memory go until it holds less.
  void call_ended() {
    bool trim = false;
    {
      std::lock_guard lock(mu_);
      went_idle_.notify_all();
      trim = !leaving.load() && release_past_held_bytes();
    }
    if (trim) return_freed_memory();
  }

  void set_bounds(const GitRepositoryBounds& bounds) {
    std::lock_guard lock(mu_);
    bounds_ = bounds;
  }

  /// `pool`, counted, opened its repository, whose Git directory is
  /// `git_dir`: the pools of the repository admitted by another name (its
  /// root, its Git directory) now share one place.
  void name(GitRepositoryPool& pool, const std::string& git_dir) {
    std::lock_guard lock(mu_);
    const auto mine = std::find_if(open_.begin(), open_.end(), [&](const Repository& r) {
      return std::find(r.pools.begin(), r.pools.end(), &pool) != r.pools.end();
    });
    if (mine == open_.end()) return;
    const auto named = find(git_dir);
    if (named == mine) return;
    if (named == open_.end()) {
      mine->names.push_back(git_dir);
      return;
    }
    named->names.insert(named->names.end(), mine->names.begin(), mine->names.end());
    named->pools.insert(named->pools.end(), mine->pools.begin(), mine->pools.end());
    open_.erase(mine);
    went_idle_.notify_all();
  }

  /// `pool` is going away. Whether it was the last counted pool of its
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
    /// The paths its pools opened it from.
    std::vector<std::string> names;
    std::vector<GitRepositoryPool*> pools;
  };
  using Repositories = std::vector<Repository>;

  Repositories::iterator find(const std::string& from) {
    return std::find_if(open_.begin(), open_.end(), [&](const Repository& r) {
      return std::find(r.names.begin(), r.names.end(), from) != r.names.end();
    });
  }

  /// Lets a counted repository without calls let its memory go, one taken
  /// at random; false when every one is busy. Not the one idle longest:
  /// jobs visit their sources in turn, and that one is the very one the
  /// next call needs, at every call, where a random one is needed next only
  /// now and then.
  bool release_an_idle_one() {
    std::vector<Repositories::iterator> idle;
    for (auto repository = open_.begin(); repository != open_.end(); ++repository) {
      const bool busy = std::any_of(repository->pools.begin(), repository->pools.end(), [](GitRepositoryPool* pool) {
        std::lock_guard pool_lock(pool->mu_);
        return pool->busy_ > 0;
      });
      if (!busy) idle.push_back(repository);
    }
    if (idle.empty()) return false;
    const auto chosen = idle[std::uniform_int_distribution<std::size_t>(0, idle.size() - 1)(random_)];
    for (GitRepositoryPool* evicted : chosen->pools) {
      std::lock_guard evicted_lock(evicted->mu_);
      for (const auto& handle : evicted->idle_) handle->release_memory();
      evicted->counted_ = false;
    }
    open_.erase(chosen);
    return true;
  }

  /// What the repositories hold: what libgit2 has allocated, and the
  /// mapped pages the system last said the process holds, asked again when
  /// `fresh` or once the figure is `bounds_.mapped_read_every` old. A map
  /// costs resident memory as an allocation does, and repositories of many
  /// small packs hold far more mapped than allocated.
  std::uint64_t held(bool fresh) {
    const auto now = std::chrono::steady_clock::now();
    if (fresh || now - mapped_read_at_ >= bounds_.mapped_read_every) {
      mapped_ = resident_mapped_bytes();
      mapped_read_at_ = now;
    }
    return git_held_bytes() + mapped_;
  }

  /// Whether the heap should be trimmed now: some 64 MiB were let go since
  /// it last was. A trim at every release cost each call past the bounds
  /// milliseconds, to fault in again what the next repository takes up.
  bool release_past_held_bytes() {
    const std::uint64_t before = git_held_bytes();
    bool released = false;
    while (held(released) > bounds_.held_bytes && release_an_idle_one()) released = true;
    if (!released) return false;
    const std::uint64_t after = git_held_bytes();
    released_since_trim_ += before > after ? before - after : 0;
    if (released_since_trim_ < kTrimEvery) return false;
    released_since_trim_ = 0;
    return true;
  }

  std::mutex mu_;
  std::condition_variable went_idle_;
  static constexpr std::uint64_t kTrimEvery = 64u << 20;

  Repositories open_;
  GitRepositoryBounds bounds_;
  std::minstd_rand random_;
  std::uint64_t released_since_trim_ = 0;
  std::uint64_t mapped_ = 0;
  std::chrono::steady_clock::time_point mapped_read_at_;
};

GitRepositoryLease::GitRepositoryLease(std::shared_ptr<GitRepositoryPool> pool, std::unique_ptr<GitRepository> repo)
    : pool_(std::move(pool)), repo_(std::move(repo)) {
  repo_->let_go_of_cut_packs();
  repo_->bind_to_thread();
  // After the call's cut check has noted where it reads: a pack whose
  // files changed is found afresh before the call reads it.
  repo_->let_go_of_changed_packs(true);
}

GitRepositoryLease::~GitRepositoryLease() {
  if (pool_ && repo_) pool_->give_back(std::move(repo_));
}

namespace {

/// Every pool of the process, for `let_idle_handles_go_of_old_packs`. Its
/// lock is taken before a pool's, never after.
struct LivePools {
  std::mutex mu;
  std::set<GitRepositoryPool*> pools;
  /// `git_map_cut_epoch` when the idle handles last let their packs go.
  std::atomic<std::uint64_t> swept{0};
  /// `git_pack_records_epoch` when they last let go of changed packs.
  std::atomic<std::uint64_t> swept_records{0};
};

LivePools& live_pools() {
  // Never destroyed: a pool may end on a thread still running while the
  // process exits.
  static auto* pools = new LivePools;
  return *pools;
}

}  // namespace

GitRepositoryPool::GitRepositoryPool() {
  LivePools& live = live_pools();
  const std::lock_guard lock(live.mu);
  live.pools.insert(this);
}

void GitRepositoryPool::let_idle_handles_go_of_old_packs() {
  LivePools& live = live_pools();
  const std::uint64_t epoch = git_map_cut_epoch();
  const std::uint64_t records = git_pack_records_epoch();
  if (live.swept.load() == epoch && !git_cut_maps_held() && live.swept_records.load() == records) return;
  const std::lock_guard lock(live.mu);
  for (GitRepositoryPool* pool : live.pools) {
    const std::lock_guard pool_lock(pool->mu_);
    for (const auto& handle : pool->idle_) {
      handle->let_go_of_cut_packs();
      handle->let_go_of_changed_packs(false);
    }
  }
  live.swept.store(epoch);
  live.swept_records.store(records);
}

GitRepositoryPool::~GitRepositoryPool() {
  {
    LivePools& live = live_pools();
    const std::lock_guard lock(live.mu);
    live.pools.erase(this);
  }
  // The handles close while the pool still counts, so the count is never
  // below what is held. Only the last pool of a repository frees its packs,
  // and with them most of what its handles held.
  std::vector<std::unique_ptr<GitRepository>> closing;
  {
    const std::lock_guard lock(mu_);
    closing.swap(idle_);
  }
  if (leaving.load()) {
    keep_until_exit(closing);
    (void)OpenGitRepositories::instance().forget(*this);
    return;
  }
  closing.clear();
  // The library's caches were filled by the threads of many calls, each in
  // its own arena: without a return the heap stays at its peak.
  if (OpenGitRepositories::instance().forget(*this)) return_freed_memory();
}

GitResult<GitRepositoryLease> GitRepositoryPool::lease(const std::filesystem::path& from) {
  let_idle_handles_go_of_old_packs();
  bool counted = false;
  {
    const std::lock_guard lock(mu_);
    // Busy from here on, so that its room is not given away meanwhile.
    ++busy_;
    counted = counted_;
  }
  if (!counted) OpenGitRepositories::instance().admit(*this, from.native());
  const std::thread::id me = std::this_thread::get_id();
  {
    std::unique_lock lock(mu_);
    // With every handle out, one comes back soon. Waiting for it at most as
    // long as an open of the repository took costs at most twice the
    // better of the two, where an open can take seconds (thousands of
    // alternates) and a call a millisecond; while the first open is under
    // way its time is not known, and the wait lasts until it is done. The
    // pins of one source's jobs all come at once. Never on a thread that
    // holds a handle of its own, which would wait for itself.
    if (idle_.empty() && handles_ > 0 && std::find(holders_.begin(), holders_.end(), me) == holders_.end()) {
      async::set_turn_aside();
      const auto waited_from = std::chrono::steady_clock::now();
      while (idle_.empty()) {
        if (open_took_ == std::chrono::steady_clock::duration::zero()) {
          given_back_.wait(lock);
        } else if (given_back_.wait_until(lock, waited_from + open_took_) == std::cv_status::timeout) {
          break;
        }
      }
    }
    holders_.push_back(me);
    // A handle that let its memory go finds it again as it reads.
    if (!idle_.empty()) {
      std::unique_ptr<GitRepository> repo = std::move(idle_.back());
      idle_.pop_back();
      return GitRepositoryLease(shared_from_this(), std::move(repo));
    }
    ++handles_;
  }
  const auto opening = std::chrono::steady_clock::now();
  auto opened = GitRepository::open(from);
  bool idle = false;
  {
    const std::lock_guard lock(mu_);
    if (opened) {
      open_took_ = std::max(std::chrono::steady_clock::now() - opening, std::chrono::steady_clock::duration(1));
    } else {
      --handles_;
      holders_.erase(std::find(holders_.begin(), holders_.end(), me));
      idle = --busy_ == 0;
    }
  }
  given_back_.notify_all();
  if (!opened) {
    if (idle) OpenGitRepositories::instance().call_ended();
    return std::move(opened).error();
  }
  OpenGitRepositories::instance().name(*this, git_repository_path(opened->raw()));
  return GitRepositoryLease(shared_from_this(), std::make_unique<GitRepository>(std::move(opened).value()));
}

void GitRepositoryPool::give_back(std::unique_ptr<GitRepository> opened) {
  // Still this thread's alone: what a cut left in its packs, and packs
  // since removed or changed, go before the handle waits for its next call.
  opened->let_go_of_cut_packs();
  opened->let_go_of_changed_packs(false);
  {
    const std::lock_guard lock(mu_);
    idle_.push_back(std::move(opened));
    --busy_;
    if (auto held = std::find(holders_.begin(), holders_.end(), std::this_thread::get_id()); held != holders_.end())
      holders_.erase(held);
  }
  given_back_.notify_all();
  OpenGitRepositories::instance().call_ended();
  // The other handles that wait hold what this call may have found changed.
  let_idle_handles_go_of_old_packs();
}

std::shared_ptr<GitRepositoryPool> GitRepositoryPool::for_pin(const std::filesystem::path& root) {
  struct Shared {
    std::weak_ptr<GitRepositoryPool> pool;
    std::string stamp;
  };
  // Never destroyed: a pin may end on a thread still running while the
  // process exits.
  static auto* mu = new std::mutex;
  static auto* shared = new std::map<std::string, Shared>;
  std::string stamp = open_stamp(root);
  const std::lock_guard lock(*mu);
  std::erase_if(*shared, [](const auto& entry) { return entry.second.pool.expired(); });
  Shared& entry = (*shared)[root.native()];
  if (auto pool = entry.pool.lock(); pool && entry.stamp == stamp) return pool;
  auto pool = std::make_shared<GitRepositoryPool>();
  entry = Shared{pool, std::move(stamp)};
  return pool;
}

std::size_t GitRepositoryPool::open_repositories() { return OpenGitRepositories::instance().size(); }

void GitRepositoryPool::set_bounds(const GitRepositoryBounds& bounds) { OpenGitRepositories::instance().set_bounds(bounds); }

void GitRepositoryPool::leave_open_until_exit() { leaving.store(true); }

}  // namespace orvel::source_client
