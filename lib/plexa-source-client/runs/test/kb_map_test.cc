/*
 * Checks building a source's knowledge-base map and sharing it between jobs through the worker
 * pool. collect_kb_map walks a working tree or a pinned Git commit, keeps directories and the
 * files the policy and size cap admit, and refuses the whole map if any directory cannot be listed
 * or if the walk passes kMaxWalkEntries. render_kb_map turns renderer errors into refusals. The
 * memo tests run kb_map_entries on test runtimes over a hooked file system that counts root
 * listings, one per walk. begin_kb_map gives a job either a KbMapBuild to perform or a KbMapReady
 * outcome, and how a build is dropped decides what later jobs of its key see.
 */
#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/base/async/test/async_test_support.h"
#include "lib/plexa-source-client/runs/kb_map_memo.h"
#include "lib/plexa-source-client/runs/worker_pool.h"
#include "lib/plexa-source-client/test/support/failing_file_system.h"
#include "lib/plexa-source-client/test/support/hooked_file_system.h"
#include "lib/plexa-source-client/test/support/temp_tree.h"
#include "lib/plexa-source-client/tools/git_pin.h"
#include "lib/plexa-source-client/tools/kb_map_collect.h"
#include "lib/plexa-source-client/tools/test/git_tool_support.h"
#include "lib/plexa-source-client/walk/test/walk_support.h"

namespace orvel::source_client {
namespace {

using namespace testing;
using async::testing::make_runtime;
using async::testing::yield_turns;
using kb_map::MapEntry;
using plexa::source::SourceErrorCodeV1;
namespace asio = boost::asio;

// "path" for a file of its size, "path/" for a directory.
std::vector<std::string> listed(const KbMapOutcome& outcome) {
  // On an error it records a test failure with the message and returns an empty list, so the
  // element match that follows fails as well.
  std::vector<std::string> out;
  if (!outcome.ok()) {
    ADD_FAILURE() << outcome.error().error.message;
    return out;
  }
  for (const MapEntry& e : **outcome)
    out.push_back(e.is_directory ? e.path + "/" : e.path + " " + std::to_string(e.bytes));
  return out;
}

// No pin, so the walk reads the directory as it is on disk.
KbMapCollectRequest working_tree(const TempTree& tree, CompiledAdapterPolicy policy = compiled()) {
  return {"src-a", std::move(policy), tree.root(), std::nullopt};
}

TEST(CollectKbMap, KeepsDirectoriesAndTheFilesAReviewerCanRead) {
  TempTree tree;
  tree.write("exact.md", std::string(64, 'x'));
  tree.write("over.md", std::string(65, 'x'));
  tree.write("photo.PNG", "png");
  tree.write("Makefile", "all:");
  tree.mkdir("empty");
  tree.write("pictures/a.jpg", "jpg");
  tree.write("docs/deep/note.md", "hi");
  tree.write("back\\slash.md", "protocol refuses this name");
  const OsFileSystem fs;
  // A cap of 64: exact.md at 64 bytes stays and over.md at 65 is dropped, the image files and the
  // backslash name are left out, the empty directory and pictures/ stay as directories, and
  // entries come in byte order, uppercase first.
  EXPECT_THAT(listed(collect_kb_map(working_tree(tree), fs, 64)),
              ::testing::ElementsAre("Makefile 4", "docs/", "docs/deep/", "docs/deep/note.md 2", "empty/",
                                     "exact.md 64", "pictures/"));
}

TEST(CollectKbMap, AddsTheDirectoriesAboveAFileThePolicyLetsThrough) {
  TempTree tree;
  tree.write("notes/2026/today.md", "x");
  tree.write("notes/2026/skip.txt", "x");
  const OsFileSystem fs;
  // Only the notes match: the walk hands over no directory of its own.
  EXPECT_THAT(listed(collect_kb_map(working_tree(tree, compiled({{"**/*.md"}, {}, true})), fs, 1 << 20)),
              ::testing::ElementsAre("notes/", "notes/2026/", "notes/2026/today.md 1"));
}

TEST(CollectKbMap, RefusesTheWholeMapForAnyPartOfTheTreeItCannotSee) {
  struct Case {
    std::string name;
    std::string unreadable;  // logical path suffix; empty for none
    int files;
    SourceErrorCodeV1 code;
    std::string message;
    std::optional<std::string> logical_path;
  };
  const std::vector<Case> cases = {
      {"an unreadable subdirectory", "sub", 1, SourceErrorCodeV1::source_unavailable,
       "the knowledge-base map could not be built: directory sub could not be listed", "sub"},
      {"an unreadable root", "", 1, SourceErrorCodeV1::source_unavailable,
       "the knowledge-base map could not be built: the source root could not be listed", std::nullopt},
      {"more entries than a map walks", "-", 25'000, SourceErrorCodeV1::source_budget_exhausted,
       "the knowledge-base map could not be built: this call would examine more than 25000 entries; narrow the "
       "prefix, the depth, or the path filter",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    tree.mkdir("sub");  // with the files below: one entry more than their count
    for (int i = 0; i < c.files; ++i) tree.write("f" + std::to_string(i), "");
    FailingFileSystem fs;
    // The "-" row fails no listing; the other rows fail the listing of the named logical path, the
    // empty one being the root.
    if (c.unreadable != "-") fs.fail(FsOp::read_dir_beneath, EACCES, c.unreadable);
    KbMapOutcome outcome = collect_kb_map(working_tree(tree), fs, 1 << 20);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().error.code, c.code);
    EXPECT_EQ(outcome.error().error.message, c.message);
    EXPECT_EQ(outcome.error().error.source_id, "src-a");
    EXPECT_EQ(outcome.error().error.logical_path, c.logical_path);
    // These are failures of the source, not refusals of the call, so they carry no category.
    EXPECT_FALSE(outcome.error().category.has_value());
  }
}

TEST(CollectKbMap, AGitSourceListsThePinnedTreeWithSizesFromObjectHeaders) {
  GitRepo repo;
  repo.tree.write("a.md", "12345");
  repo.tree.write("docs/b.md", "b");
  repo.commit_all();
  // The working tree moves on; the map does not.
  repo.tree.write("a.md", std::string(100, 'x'));
  repo.tree.write("untracked.md", "new");
  // Pins the committed state: sizes come from the commit, so a.md is 5 bytes, not the 100 now on
  // disk, and untracked.md is absent.
  PinnedRun run(repo.tree.root());
  ASSERT_TRUE(run.pin.has_value());
  const KbMapCollectRequest request{"src-git", run.policy, repo.tree.root(), run.pin};
  EXPECT_THAT(listed(collect_kb_map(request, OsFileSystem(), 1 << 20)),
              ::testing::ElementsAre("a.md 5", "docs/", "docs/b.md 1"));
}

TEST(CollectKbMap, AGitTreeOverTheEntryBoundIsRefused) {
  GitRepo repo;
  std::string ops;
  // Files 0 through 25000 all point at one blob, 25001 entries, one more than the bound.
  for (int i = 0; i <= 25'000; ++i) ops += "M 100644 :1 f" + std::to_string(i) + ".md\n";
  repo.import("blob\nmark :1\n" + fi_data("x") + fi_commit("refs/heads/main", 2, "big", ops));
  PinnedRun run(repo.tree.root());
  ASSERT_TRUE(run.pin.has_value());
  KbMapOutcome outcome = collect_kb_map({"src-git", run.policy, repo.tree.root(), run.pin}, OsFileSystem(), 1 << 20);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().error.code, SourceErrorCodeV1::source_budget_exhausted);
  EXPECT_EQ(outcome.error().error.message,
            "the knowledge-base map could not be built: this call would examine more than 25000 entries; narrow the "
            "prefix, the depth, or the path filter");
}

TEST(RenderKbMap, RendererErrorsBecomeRefusalsOfTheSource) {
  // An empty map under a budget smaller than the frame is a budget refusal, while a path listed
  // twice, once as a directory and once as a file, is an unavailable source.
  auto below = render_kb_map("src-a", {}, 10);
  ASSERT_FALSE(below.ok());
  EXPECT_EQ(below.error().error.code, SourceErrorCodeV1::source_budget_exhausted);
  EXPECT_EQ(below.error().error.message,
            "the knowledge-base map could not be rendered: budget 10 is smaller than the 432-byte map frame");
  EXPECT_EQ(below.error().error.source_id, "src-a");
  auto twice = render_kb_map("src-a", {{"a", 0, true}, {"a", 1, false}}, 1 << 20);
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().error.code, SourceErrorCodeV1::source_unavailable);
  EXPECT_EQ(twice.error().error.message, "the knowledge-base map could not be rendered: map entry a appears more than once");
}

/// A pool over a file system that counts directory listings, and granted
/// sources over one temporary tree.
struct MemoBench {
  // listings counts walks and is shared with the hook, which may run on pool threads, hence the
  // atomic.
  TempTree tree;
  std::shared_ptr<HookedFileSystem> fs = std::make_shared<HookedFileSystem>();
  std::atomic<int> listings{0};
  std::shared_ptr<WorkerPool> pool;

  MemoBench() {
    SourcePorts ports = os_source_ports();
    ports.file_system = fs;
    pool = new_worker_pool(default_client_config(), ports);
    tree.write("docs/a.md", "a");
  }
  GrantedSource source(CompiledAdapterPolicy policy = compiled(), std::string revision = "rev-1") {
    GrantedSource s;
    s.source_id = "src-a";
    s.root = tree.root();
    s.policy = std::move(policy);
    s.revision_id = std::move(revision);
    return s;
  }
  void count_walks() {
    fs->on_list = [this](std::string_view logical) {
      // Counts only listings of the root, so each walk adds one.
      if (logical.empty()) ++listings;
    };
  }
};

// One job's obtaining of the map of `source`, appended to `outcomes`.
asio::awaitable<void> obtain_into(std::shared_ptr<WorkerPool> pool, GrantedSource source,
                                  std::vector<KbMapOutcome>& outcomes) {
  KbMapOutcome outcome = co_await kb_map_entries(std::move(pool), source);
  outcomes.push_back(std::move(outcome));
}

TEST(KbMapMemo, JobsOfOneKeyShareOneWalkAndAnotherPolicyBuildsAgain) {
  MemoBench bench;
  bench.count_walks();
  const CompiledAdapterPolicy notes_only = compiled({{"**/*.md"}, {}, true});
  auto runtime = make_runtime();
  std::vector<KbMapOutcome> outcomes;
  runtime->run([&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    // Three jobs are started before any finishes, so the later two find the first one's build in
    // progress.
    for (int i = 0; i < 3; ++i) async::spawn(executor, obtain_into(bench.pool, bench.source(), outcomes));
    while (outcomes.size() < 3) co_await yield_turns(1);
    // One root listing: the three jobs shared a single walk.
    EXPECT_EQ(bench.listings, 1);
    // The same entries, not three copies.
    EXPECT_EQ(*outcomes[0], *outcomes[1]);
    EXPECT_EQ(*outcomes[0], *outcomes[2]);

    // The same source under another policy has another key and walks again.
    co_await obtain_into(bench.pool, bench.source(notes_only), outcomes);
  }());
  EXPECT_EQ(bench.listings, 2);
  EXPECT_THAT(listed(outcomes[3]), ::testing::ElementsAre("docs/", "docs/a.md 1"));
}

TEST(KbMapMemo, AllJobsOfAKeyGetItsRefusalFromOneWalk) {
  MemoBench bench;
  bench.count_walks();
  // 25000 files plus the existing docs entries pass the walk bound, so the map is refused.
  for (int i = 0; i < 25'000; ++i) bench.tree.write("many/f" + std::to_string(i), "");
  std::vector<KbMapOutcome> outcomes;
  // One job after the other, each on a runtime of its own: the memo is the
  // pool's, not the runtime's.
  make_runtime()->run(obtain_into(bench.pool, bench.source(), outcomes));
  make_runtime()->run(obtain_into(bench.pool, bench.source(), outcomes));
  ASSERT_EQ(outcomes.size(), 2u);
  ASSERT_FALSE(outcomes[0].ok());
  EXPECT_EQ(outcomes[0].error().error.code, SourceErrorCodeV1::source_budget_exhausted);
  EXPECT_EQ(outcomes[1].error(), outcomes[0].error());
  // The refusal is kept for the key: the second job, on another runtime, gets it without walking.
  EXPECT_EQ(bench.listings, 1);
}

TEST(KbMapMemo, ABuildThatFailsUncaughtLeavesThePoolErrorForTheKey) {
  MemoBench bench;
  // The hook throws on every listing, so the exception escapes the collector.
  bench.fs->on_list = [](std::string_view) { throw std::runtime_error("the disk went away"); };
  std::vector<KbMapOutcome> outcomes;
  auto runtime = make_runtime();
  runtime->run(obtain_into(bench.pool, bench.source(), outcomes));
  ASSERT_EQ(outcomes.size(), 1u);
  const std::optional<KbMapOutcome> outcome = outcomes[0];
  ASSERT_FALSE(outcome->ok());
  // The escaped exception becomes the pool error for the source, with the client_disconnected
  // code.
  EXPECT_EQ(outcome->error(), kb_map_pool_error("src-a"));
  EXPECT_EQ(outcome->error().error.code, SourceErrorCodeV1::source_client_disconnected);
  EXPECT_EQ(outcome->error().error.message, "the source client's worker pool could not build the knowledge-base map");
  // Kept for the key: no later job builds again.
  KbMapBegin again = begin_kb_map(bench.pool->kb_maps, kb_map_build_input(bench.source()));
  ASSERT_TRUE(std::holds_alternative<KbMapReady>(again));
  EXPECT_EQ(std::get<KbMapReady>(again).outcome.error(), outcome->error());
}

TEST(KbMapMemo, AWaiterOfABuildDroppedBeforeItStartedBuildsTheMapItself) {
  MemoBench bench;
  bench.count_walks();
  auto runtime = make_runtime();
  std::vector<KbMapOutcome> waited;
  runtime->run([&]() -> asio::awaitable<void> {
    const KbMapKey key = kb_map_build_input(bench.source());
    // Holding this KbMapBuild claims the key, so the job spawned next waits instead of walking.
    KbMapBegin first = begin_kb_map(bench.pool->kb_maps, key);
    EXPECT_TRUE(std::holds_alternative<KbMapBuild>(first));
    auto executor = co_await asio::this_coro::executor;
    async::spawn(executor, obtain_into(bench.pool, bench.source(), waited));
    co_await yield_turns();
    EXPECT_TRUE(waited.empty());
    EXPECT_EQ(bench.listings, 0);

    // Reassigning destroys the build before mark_started was called, which wakes the waiter with
    // no outcome, so it walks itself.
    first = KbMapReady{kb_map_pool_error("unused")};  // the first job ends before its build started
    while (waited.empty()) co_await yield_turns(1);
  }());
  EXPECT_THAT(listed(waited[0]), ::testing::ElementsAre("docs/", "docs/a.md 1"));
  EXPECT_EQ(bench.listings, 1);
}

TEST(KbMapMemo, ASettledBuildIsStoredOnceAndADroppedStartedBuildKeepsThePoolError) {
  auto memo = std::make_shared<KbMapMemo>();
  // A key built by hand, independent of the tree on disk.
  const KbMapKey key{"src-a", "rev-1", "sha256:p"};
  {
    KbMapBuild build = std::get<KbMapBuild>(begin_kb_map(memo, key));
    // The first settle stores the entries; the second, on an already settled build, is ignored.
    settle_kb_map_entry(build, KbMapEntries(std::make_shared<std::vector<MapEntry>>()));
    settle_kb_map_entry(build, kb_map_pool_error("src-a"));  // does nothing
  }
  auto ready = begin_kb_map(memo, key);
  ASSERT_TRUE(std::holds_alternative<KbMapReady>(ready));
  EXPECT_TRUE(std::get<KbMapReady>(ready).outcome.ok());

  const KbMapKey other{"src-a", "rev-2", "sha256:p"};
  {
    KbMapBuild build = std::get<KbMapBuild>(begin_kb_map(memo, other));
    // Started and then dropped without being settled, so the pool error is stored and later jobs
    // of this key do not build again.
    build.mark_started();
  }
  auto kept = begin_kb_map(memo, other);
  ASSERT_TRUE(std::holds_alternative<KbMapReady>(kept));
  // The stored error names "src-a", the key's source, rather than anything passed at drop time.
  EXPECT_EQ(std::get<KbMapReady>(kept).outcome.error(), kb_map_pool_error("src-a"));
}

}  // namespace
}  // namespace orvel::source_client
