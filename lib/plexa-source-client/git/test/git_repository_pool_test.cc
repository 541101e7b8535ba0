#include "lib/plexa-source-client/git/git_repository_pool.h"

#include <git2.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "lib/plexa-source-client/test/support/git_sandbox.h"
#include "lib/plexa-source-client/test/support/temp_tree.h"

namespace orvel::source_client {
namespace {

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

  /// A call on repository `i` that reads its HEAD commit.
  void call(std::size_t i) {
    GitRepositoryLease lease = this->lease(i);
    auto head = head_commit(lease);
    EXPECT_TRUE(head.ok()) << i << ": " << (head.ok() ? "" : head.error().message());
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
// finds its packs again without opening the repository anew (a repository
// whose configuration no longer opens still reads).
TEST(GitRepositoryPool, PastTheBoundRepositoriesKeepTheirHandlesButNotTheirMemory) {
  const std::size_t before = GitRepositoryPool::open_repositories();
  Repositories repos(kMaxOpenGitRepositories + 4);
  for (std::size_t i = 0; i < repos.pools.size(); ++i) {
    repos.call(i);
    EXPECT_LE(GitRepositoryPool::open_repositories(), kMaxOpenGitRepositories) << i;
  }
  EXPECT_EQ(maps_below(repos.roots[0]), 0) << "the repository idle longest maps none of its packs";
  EXPECT_GT(maps_below(repos.roots.back()), 0);
  std::ofstream(repos.roots[0] / ".git/config") << "[core]\n\trepositoryformatversion = 99\n";
  ASSERT_FALSE(GitRepository::open(repos.roots[0]).ok());
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < repos.pools.size(); ++i) {
      repos.call(i);
      EXPECT_LE(GitRepositoryPool::open_repositories(), kMaxOpenGitRepositories) << i;
    }
  }
  repos.pools.clear();
  EXPECT_EQ(GitRepositoryPool::open_repositories(), before) << "a pool that ends gives its room back";
}

// A handle that let its memory go finds the packs as they are on disk at
// its next call: a commit written and everything repacked into a new
// pack meanwhile (the old pack deleted) read alike.
TEST(GitRepositoryPool, AfterLettingItsMemoryGoAHandleReadsThePacksOnDiskNow) {
  Repositories repos(kMaxOpenGitRepositories + 1);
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
  Repositories repos(kMaxOpenGitRepositories + 1);
  std::vector<std::optional<GitRepositoryLease>> held;
  for (std::size_t i = 0; i < kMaxOpenGitRepositories; ++i) held.emplace_back(repos.lease(i));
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
    auto lease = repos.lease(kMaxOpenGitRepositories);
    over = over || GitRepositoryPool::open_repositories() > kMaxOpenGitRepositories;
    return head_commit(lease).ok();
  });
  // Only a call that did not wait could be seen here.
  EXPECT_EQ(late.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  held[3].reset();
  EXPECT_TRUE(late.get());
  EXPECT_FALSE(over);
  EXPECT_LE(GitRepositoryPool::open_repositories(), kMaxOpenGitRepositories);
}

}  // namespace
}  // namespace orvel::source_client
