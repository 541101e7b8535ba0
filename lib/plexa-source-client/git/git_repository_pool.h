#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/plexa-source-client/git/git_mapped_files.h"
#include "lib/plexa-source-client/git/git_objects.h"

namespace orvel::source_client {

class GitRepositoryPool;

/// What the repositories the process reads keep between their calls. A
/// repository counts from the moment its first handle opens, and keeps its
/// handles for as long as a pin holds it: opening one can take seconds (its
/// alternates). What it lets go, when a bound is met, is its memory
/// (`GitRepository::release_memory`): the cache of delta bases libgit2
/// keeps with each pack it reads, up to 16 MiB a pack however the library
/// is used, and the pack's maps and descriptor. Its next call maps its
/// packs again and starts with empty caches.
struct GitRepositoryBounds {
  /// Most repositories holding their packs at once, for what each holds
  /// besides memory (maps, descriptors).
  std::size_t repositories = 128;
  /// What libgit2 may hold allocated over the process, with the pages of
  /// mapped files it holds resident (packs, their indexes, the program's
  /// own), before an idle repository lets go of its memory, and another,
  /// until they hold less. Busy repositories keep theirs: what the calls
  /// running at once need.
  std::uint64_t held_bytes = 256u << 20;
  /// How long the system's figure of resident mapped pages stands before it
  /// is asked again. Asking costs microseconds, and a search gives its
  /// repository's handle back after each file it reads; a read does not
  /// say how much of a pack it made resident.
  std::chrono::microseconds mapped_read_every{2000};
};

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

/// The handles the pins of one repository have opened, kept for every call
/// of their runs. Opening costs what the object database holds (a
/// repository with thousands of alternates or packs takes seconds), so it
/// happens once, not per call or per pin; what the handles hold between calls is kept while the process
/// is within its `GitRepositoryBounds`. A libgit2 handle may serve only one
/// thread at a time, so a call borrows an idle handle, or, when every handle
/// is out, one given back within what an open of the repository took, else
/// opens one: there are never more handles than calls at once. What the
/// handles held goes back to the system when the pool closes them.
class GitRepositoryPool : public std::enable_shared_from_this<GitRepositoryPool> {
 public:
  GitRepositoryPool();
  GitRepositoryPool(const GitRepositoryPool&) = delete;
  GitRepositoryPool& operator=(const GitRepositoryPool&) = delete;
  ~GitRepositoryPool();

  /// An idle handle, or one newly opened from `from` (the Git directory, or
  /// the root a pin opens first). A pool whose repository is not counted
  /// waits, while every counted one is busy and as many are counted as the
  /// bound allows, until one's calls have ended.
  GitResult<GitRepositoryLease> lease(const std::filesystem::path& from);

  /// The pool the pins of the repository at `root` share: one a live pin
  /// holds, while nothing an open of the repository reads (its ".git" link,
  /// configuration, alternates) has changed since it was made; else a new
  /// one. A new pin of a repository already served so reads through the
  /// handles open already, instead of opening it again: the open of a
  /// repository of thousands of alternates takes seconds.
  static std::shared_ptr<GitRepositoryPool> for_pin(const std::filesystem::path& root);

  /// How many repositories have handles that hold their memory over the
  /// process.
  static std::size_t open_repositories();
  /// The process's bounds from now on; tests narrow them.
  static void set_bounds(const GitRepositoryBounds& bounds);
  /// From now on no handle is closed and no memory handed back: the
  /// process is about to end, and the system takes back at once what the
  /// handles hold, where closing a repository of thousands of alternates
  /// frees each of their backends, milliseconds a handle, and each pool
  /// trims the heap. For the end of a session whose outcome is decided.
  static void leave_open_until_exit();

 private:
  friend class GitRepositoryLease;
  friend class OpenGitRepositories;
  /// A lease's handle back, kept for the next call. A handle that may have
  /// met a map cut short lets its packs go first
  /// (`GitRepository::let_go_of_cut_packs`), and so does one that holds a
  /// pack whose files changed (`GitRepository::let_go_of_changed_packs`).
  void give_back(std::unique_ptr<GitRepository> opened);
  /// Every pool's idle handles let go of their packs, once a map has been
  /// found cut since they last did, and of those whose files have changed
  /// or gone since a record of them was set aside: the library's record of
  /// a pack, its maps and descriptor, go only once no handle holds them.
  static void let_idle_handles_go_of_old_packs();

  std::mutex mu_;
  std::condition_variable given_back_;
  std::vector<std::unique_ptr<GitRepository>> idle_;
  /// Handles open or being opened, idle or out.
  std::size_t handles_ = 0;
  /// The threads that hold a handle out, one entry a handle.
  std::vector<std::thread::id> holders_;
  /// How long the last open took; zero before the first is done.
  std::chrono::steady_clock::duration open_took_{};
  /// Leases out, and leases being opened.
  std::size_t busy_ = 0;
  /// Whether the pool's handles may hold their memory, counted among the
  /// repositories that do: changed only under the process's count's lock
  /// as well as `mu_`. Its idle handles have let their memory go while it
  /// is not.
  bool counted_ = false;
};

}  // namespace orvel::source_client
