#include "lib/plexa-source-client/git/git_repository_pool.h"

#include <git2.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "lib/plexa-source-client/git/git_allocation_cap.h"
#include "lib/plexa-source-client/test/support/git_sandbox.h"
#include "lib/plexa-source-client/test/support/temp_tree.h"

namespace orvel::source_client {
namespace {

/// The bound on repositories the tests set: small, so that a few
/// repositories meet it.
constexpr std::size_t kBound = 4;

/// While it lives, the process's bounds are `kBound` repositories and
/// `held_bytes` (by default none past what the count allows), what is held
/// read anew each time.
struct NarrowBounds {
  explicit NarrowBounds(std::uint64_t held_bytes = UINT64_MAX) {
    GitRepositoryPool::set_bounds({kBound, held_bytes, std::chrono::microseconds(0)});
  }
  ~NarrowBounds() { GitRepositoryPool::set_bounds({}); }
};

/// `count` repositories of one packed commit each, and a pool for each.
struct Repositories {
  testing::GitSandbox git;
  testing::TempTree tree;
  std::vector<std::filesystem::path> roots;
  std::vector<std::shared_ptr<GitRepositoryPool>> pools;

  explicit Repositories(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::filesystem::path root = tree.path("repo" + std::to_string(i));
      std::filesystem::create_directories(root);
      git.ok(root, {"init", "-q", "-b", "main", "."});
      std::ofstream(root / "a.md") << "a " << i << "\n";
      git.ok(root, {"add", "a.md"});
      git.ok(root, {"commit", "-q", "-m", "a"});
      git.ok(root, {"repack", "-a", "-d", "-q"});
      roots.push_back(root);
      pools.push_back(std::make_shared<GitRepositoryPool>());
    }
  }

  GitRepositoryLease lease(std::size_t i) {
    auto leased = pools[i]->lease(roots[i]);
    EXPECT_TRUE(leased.ok()) << (leased.ok() ? "" : leased.error().message());
    return std::move(leased).value();
  }

  /// A call on repository `i` that reads a file of its HEAD commit (a blob
  /// is read from its pack, never from the library's cache of objects).
  void call(std::size_t i) {
    GitRepositoryLease lease = this->lease(i);
    auto head = head_commit(lease);
    ASSERT_TRUE(head.ok()) << i << ": " << head.error().message();
    auto read = read_revision_file(lease, *head, "a.md", 100);
    ASSERT_TRUE(read.ok()) << i << ": " << read.error().message();
    ASSERT_TRUE(read->has_value()) << i;
    EXPECT_EQ((*read)->bytes, "a " + std::to_string(i) + "\n");
  }
};

/// How many maps of the process name a file below `dir`.
int maps_below(const std::filesystem::path& dir) {
  std::ifstream maps("/proc/self/maps");
  int count = 0;
  for (std::string line; std::getline(maps, line);) count += line.find(dir.string() + "/") != std::string::npos;
  return count;
}

// However many repositories the runs read, no more than the bound hold
// their packs: a repository whose calls have all ended lets its memory go
// for the next, and its next call reads through the handle it kept, which
// finds its packs again without opening the repository anew (repositories
// whose configuration no longer opens still read).
TEST(GitRepositoryPool, PastTheBoundRepositoriesKeepTheirHandlesButNotTheirMemory) {
  const NarrowBounds bounds;
  const std::size_t before = GitRepositoryPool::open_repositories();
  Repositories repos(kBound + 4);
  for (std::size_t i = 0; i < repos.pools.size(); ++i) {
    repos.call(i);
    EXPECT_LE(GitRepositoryPool::open_repositories(), kBound) << i;
  }
  const auto released = std::count_if(repos.roots.begin(), repos.roots.end(),
                                      [](const auto& root) { return maps_below(root) == 0; });
  EXPECT_EQ(static_cast<std::size_t>(released), repos.roots.size() - kBound) << "those past the bound map no pack";
  EXPECT_GT(maps_below(repos.roots.back()), 0);
  for (const auto& root : repos.roots)
    std::ofstream(root / ".git/config") << "[core]\n\trepositoryformatversion = 99\n";
  ASSERT_FALSE(GitRepository::open(repos.roots[0]).ok());
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < repos.pools.size(); ++i) {
      repos.call(i);
      EXPECT_LE(GitRepositoryPool::open_repositories(), kBound) << i;
    }
  }
  repos.pools.clear();
  EXPECT_EQ(GitRepositoryPool::open_repositories(), before) << "a pool that ends gives its room back";
}

// Once the process is left to end (a session's outcome is decided), a pool
// that goes closes none of its handles: the system takes them back with the
// process, where closing a repository of thousands of alternates took
// milliseconds a handle and held the end. Before, a pool that goes closes
// them, and its packs' maps go.
TEST(GitRepositoryPoolDeathTest, LeftToEndTheProcessClosesNoHandle) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Repositories repos(2);
  EXPECT_EXIT(
      {
        repos.call(0);
        repos.call(1);
        repos.pools[0].reset();
        const bool closed_before = maps_below(repos.roots[0]) == 0;
        GitRepositoryPool::leave_open_until_exit();
        repos.pools[1].reset();
        const bool kept_after = maps_below(repos.roots[1]) > 0;
        std::_Exit(closed_before && kept_after ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Past what may be held, idle repositories let their memory go as each
// call ends, whatever their count; within it, every repository keeps its
// memory, however many there are.
TEST(GitRepositoryPool, WhatTheLibraryHoldsDecidesWhichRepositoriesKeepTheirMemory) {
  const std::size_t before = GitRepositoryPool::open_repositories();
  Repositories repos(kBound);
  {
    const NarrowBounds bounds(0);
    for (std::size_t i = 0; i < repos.pools.size(); ++i) {
      repos.call(i);
      EXPECT_EQ(GitRepositoryPool::open_repositories(), before) << i;
      EXPECT_EQ(maps_below(repos.roots[i]), 0) << i;
    }
  }
  GitRepositoryPool::set_bounds({kBound * 2, UINT64_MAX});
  Repositories more(kBound);
  for (std::size_t i = 0; i < repos.pools.size(); ++i) {
    repos.call(i);
    more.call(i);
  }
  EXPECT_EQ(GitRepositoryPool::open_repositories(), before + 2 * kBound);
  for (const auto& root : repos.roots) EXPECT_GT(maps_below(root), 0);
  GitRepositoryPool::set_bounds({});
}

/// The pages of mapped files the process holds resident, in bytes.
std::uint64_t resident_mapped_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0, shared = 0;
  statm >> size >> resident >> shared;
  return shared * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// A pack read through counts for what it holds resident mapped, though the
// library allocates little for it: repositories of large packs read whole
// let their maps go past the bound as others take their place.
TEST(GitRepositoryPool, MappedPacksCountAgainstTheBound) {
  constexpr std::size_t kPackBytes = 4u << 20;
  Repositories repos(kBound);
  std::mt19937 random(7);
  for (const auto& root : repos.roots) {
    std::string noise(kPackBytes, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    std::ofstream(root / "noise.bin", std::ios::binary) << noise;
    repos.git.ok(root, {"add", "noise.bin"});
    repos.git.ok(root, {"commit", "-q", "-m", "noise"});
    repos.git.ok(root, {"repack", "-a", "-d", "-q"});
  }
  const auto read_noise = [&](std::size_t i) {
    GitRepositoryLease lease = repos.lease(i);
    auto head = head_commit(lease);
    ASSERT_TRUE(head.ok()) << head.error().message();
    auto read = read_revision_file(lease, *head, "noise.bin", kPackBytes);
    ASSERT_TRUE(read.ok()) << read.error().message();
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ((*read)->bytes.value_or("").size(), kPackBytes);
  };
  repos.call(0);
  // Room for what is held now and one pack more, not two.
  const NarrowBounds bounds(resident_mapped_bytes() + git_held_bytes() + kPackBytes * 3 / 2);
  for (std::size_t i = 0; i < repos.roots.size(); ++i) read_noise(i);
  const auto mapping = std::count_if(repos.roots.begin(), repos.roots.end(),
                                     [](const auto& root) { return maps_below(root) > 0; });
  EXPECT_LE(mapping, 2) << "of " << repos.roots.size() << " read in turn";
}

// Past what may be held, a call on another repository goes on while the
// repositories that hold it are busy: it never waits for the end of their
// calls, which may be another job's longest.
TEST(GitRepositoryPool, PastTheHeldBoundAnotherRepositoryDoesNotWaitForBusyOnes) {
  Repositories repos(2);
  const NarrowBounds bounds(0);
  std::optional<GitRepositoryLease> busy = repos.lease(0);
  auto other = std::async(std::launch::async, [&] { repos.call(1); });
  EXPECT_EQ(other.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "it waited for the busy one";
  busy.reset();
  other.get();
}

// With every handle of its pool out, a call waits for one at most as long
// as an open of the repository took, then opens another: a cheap one opens
// beside the handle held, however long that is held. A thread that holds a
// handle opens another at once, never waiting for itself.
TEST(GitRepositoryPool, ACallWithEveryHandleOutOpensAnotherPastWhatAnOpenCosts) {
  Repositories repos(1);
  GitRepositoryLease held = repos.lease(0);
  GitRepositoryLease nested = repos.lease(0);
  EXPECT_NE(&static_cast<const GitRepository&>(nested), &static_cast<const GitRepository&>(held));
  auto other = std::async(std::launch::async, [&] {
    GitRepositoryLease lease = repos.lease(0);
    return head_commit(lease).ok();
  });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "it waited for a held handle";
  EXPECT_TRUE(other.get());
}

// A handle that let its memory go finds the packs as they are on disk at
// its next call: a commit written and everything repacked into a new
// pack meanwhile (the old pack deleted) read alike.
TEST(GitRepositoryPool, AfterLettingItsMemoryGoAHandleReadsThePacksOnDiskNow) {
  const NarrowBounds bounds(0);
  Repositories repos(kBound + 1);
  for (std::size_t i = 0; i < repos.pools.size(); ++i) repos.call(i);
  ASSERT_EQ(maps_below(repos.roots[0]), 0);
  std::ofstream(repos.roots[0] / "b.md") << "b\n";
  repos.git.ok(repos.roots[0], {"add", "b.md"});
  repos.git.ok(repos.roots[0], {"commit", "-q", "-m", "b"});
  repos.git.ok(repos.roots[0], {"repack", "-a", "-d", "-q"});
  GitRepositoryLease lease = repos.lease(0);
  auto head = head_commit(lease);
  ASSERT_TRUE(head.ok()) << head.error().message();
  EXPECT_EQ(object_id_hex(*head), repos.git.ok(repos.roots[0], {"rev-parse", "HEAD"}).substr(0, 40));
  const CompiledAdapterPolicy policy = std::move(*compile_adapter_policy({}, plexa::source::SourceKindV1::git));
  auto listed = list_revision_tree(lease, *head, "", policy, TreeListLimits{false, 0, 10, 1, false, true});
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  EXPECT_EQ(listed->size(), 2u);
}

// One repository takes one place however it is named: by its root (as a
// pin opens it) or by its Git directory (as the pin's later calls do), by
// one pool or by many.
TEST(GitRepositoryPool, ARepositoryTakesOnePlaceByWhicheverPathItOpens) {
  const NarrowBounds bounds;
  const std::size_t before = GitRepositoryPool::open_repositories();
  Repositories repos(1);
  std::optional<GitRepositoryLease> by_root = repos.lease(0);
  EXPECT_EQ(GitRepositoryPool::open_repositories(), before + 1);
  const std::filesystem::path git_dir = git_repository_path(static_cast<const GitRepository&>(*by_root).raw());
  auto other = std::make_shared<GitRepositoryPool>();
  auto by_git_dir = other->lease(git_dir);
  ASSERT_TRUE(by_git_dir.ok());
  auto again = std::make_shared<GitRepositoryPool>()->lease(repos.roots[0]);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(GitRepositoryPool::open_repositories(), before + 1);
}

// When every repository counted is busy, a call of another waits until one
// of their calls ends, then opens; the calls of a counted repository,
// whatever pin they come from, never wait. The count holds the whole time:
// a handle is counted from its open on.
TEST(GitRepositoryPool, AnotherRepositoryWaitsForRoomWhileEveryOpenOneIsBusy) {
  const NarrowBounds bounds;
  Repositories repos(kBound + 1);
  std::vector<std::optional<GitRepositoryLease>> held;
  for (std::size_t i = 0; i < kBound; ++i) held.emplace_back(repos.lease(i));
  {
    GitRepositoryLease second = repos.lease(0);
    EXPECT_TRUE(head_commit(second).ok()) << "a second handle of a busy repository";
    // Another pin of an open repository shares its place.
    auto other_pin = std::make_shared<GitRepositoryPool>();
    auto third = other_pin->lease(repos.roots[1]);
    ASSERT_TRUE(third.ok());
    EXPECT_TRUE(head_commit(*third).ok());
  }
  std::atomic<bool> over{false};
  auto late = std::async(std::launch::async, [&] {
    auto lease = repos.lease(kBound);
    over = over || GitRepositoryPool::open_repositories() > kBound;
    return head_commit(lease).ok();
  });
  // Only a call that did not wait could be seen here.
  EXPECT_EQ(late.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  held[3].reset();
  EXPECT_TRUE(late.get());
  EXPECT_FALSE(over);
  EXPECT_LE(GitRepositoryPool::open_repositories(), kBound);
}

}  // namespace
}  // namespace orvel::source_client
