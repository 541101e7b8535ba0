#include "lib/plexa-source-client/git/git_repository_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <optional>
#include <vector>

#include "lib/plexa-source-client/test/support/git_sandbox.h"
#include "lib/plexa-source-client/test/support/temp_tree.h"

namespace orvel::source_client {
namespace {

/// `count` repositories of one commit each, and a pool for each.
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
      roots.push_back(root);
      pools.push_back(std::make_shared<GitRepositoryPool>());
    }
  }

  GitRepositoryLease lease(std::size_t i) {
    auto leased = pools[i]->lease(roots[i]);
    EXPECT_TRUE(leased.ok()) << (leased.ok() ? "" : leased.error().message());
    return std::move(leased).value();
  }
};

// However many repositories the runs pin, no more than the bound keep
// handles open: a repository whose calls have all ended gives its room to
// the next, and opens again when its own next call comes.
TEST(GitRepositoryPool, NoMoreRepositoriesThanTheBoundKeepHandlesOpen) {
  const std::size_t before = GitRepositoryPool::open_repositories();
  Repositories repos(kMaxOpenGitRepositories + 4);
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < repos.pools.size(); ++i) {
      {
        GitRepositoryLease lease = repos.lease(i);
        EXPECT_TRUE(head_commit(lease).ok()) << i;
      }
      EXPECT_LE(GitRepositoryPool::open_repositories(), kMaxOpenGitRepositories) << i;
    }
  }
  // A pin hands over the handle it opened only while there is room.
  for (std::size_t i = 0; i < repos.pools.size(); ++i) {
    auto opened = GitRepository::open(repos.roots[i]);
    ASSERT_TRUE(opened.ok());
    repos.pools[i]->keep(repos.roots[i], std::make_unique<GitRepository>(std::move(opened).value()));
    EXPECT_LE(GitRepositoryPool::open_repositories(), kMaxOpenGitRepositories) << i;
  }
  repos.pools.clear();
  EXPECT_EQ(GitRepositoryPool::open_repositories(), before) << "a pool that ends gives its room back";
}

// When every repository open is busy, a call of another waits until one of
// their calls ends, then opens; the calls of an open repository, whatever
// pin they come from, never wait.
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
  auto late = std::async(std::launch::async, [&] { return head_commit(repos.lease(kMaxOpenGitRepositories)).ok(); });
  // Only a call that did not wait could be seen here.
  EXPECT_EQ(late.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  held[3].reset();
  EXPECT_TRUE(late.get());
  EXPECT_LE(GitRepositoryPool::open_repositories(), kMaxOpenGitRepositories);
}

}  // namespace
}  // namespace orvel::source_client
