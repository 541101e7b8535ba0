/*
 * Tests walk_source and walk_collect over real temporary trees. The cases cover visiting order,
 * depth-cut events, links that are skipped yet counted against the entry bound, and gitignore
 * handling. They also cover unreadable directories, a directory swapped for a link during the
 * walk, cancellation, and a visitor that stops the walk. The Walk fixture holds the tree, the
 * policy, the bound and the cancel hook, and builds a new context and request on each call, so a
 * test may change a field between runs.
 */
#include "lib/plexa-source-client/walk/walk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "lib/plexa-source-client/test/support/failing_file_system.h"
#include "lib/plexa-source-client/test/support/temp_tree.h"
#include "lib/plexa-source-client/walk/test/walk_support.h"

namespace orvel::source_client {
namespace {

using plexa::source::SourceErrorCodeV1;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FailingFileSystem;
using testing::FsOp;
using testing::TempTree;

struct Walk {
  TempTree tree;
  OsFileSystem os;
  CompiledAdapterPolicy policy = testing::compiled();
  std::uint64_t max_entries = 1000;
  std::function<bool()> cancelled;

  // "src_1" is the source id that refusals carry, which the budget test checks.
  WalkContext context(const FileSystem& fs) const { return {fs, policy, tree.root(), "src_1", cancelled, max_entries}; }
  WalkRequest request(std::uint32_t depth, bool dirs, std::string start = "") const {
    // An empty start walks from the tree root; otherwise the walk starts at the named
    // subdirectory, under that logical path.
    return {{start, start, start.empty() ? tree.root() : tree.path(start)}, depth, dirs};
  }
  /// Visited paths (directories with a trailing slash) and events.
  std::pair<std::vector<std::string>, std::vector<WalkEvent>> run(std::uint32_t depth, bool dirs,
                                                                   const FileSystem* fs = nullptr,
                                                                   std::string start = "") const {
    std::vector<WalkEntry> entries;
    std::vector<WalkEvent> events;
    auto walked = walk_source(
        context(fs ? *fs : os), request(depth, dirs, std::move(start)),
        [&](const WalkEntry& e) {
          entries.push_back(e);
          // Returning false keeps the walk going; returning true would stop it, as the last test
          // shows.
          return false;
        },
        [&](const WalkEvent& e) { events.push_back(e); });
    // EXPECT rather than ASSERT, so the entries gathered before a refusal are still returned.
    EXPECT_TRUE(walked.ok());
    return {testing::paths_of(entries), events};
  }
};

TEST(Walk, VisitsDepthFirstByNameBytesDirectoryBeforeItsContents) {
  Walk w;
  w.tree.write("b", "");
  w.tree.write("a-c", "");
  w.tree.write("a/x", "12345");
  auto [paths, events] = w.run(2, true);
  // Names are sorted within each directory, so "a" sorts before "a-c" and its contents follow it
  // at once. A sort on whole paths would instead put "a-c" first, because '-' is 0x2D and '/' is
  // 0x2F.
  EXPECT_THAT(paths, ElementsAre("a/", "a/x", "a-c", "b"));
  EXPECT_THAT(events, IsEmpty());

  // Without directories, only the three files remain, and the first one carries its disk path, its
  // size of 5 bytes and its kind.
  auto entries = walk_collect(w.context(w.os), w.request(2, false));
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0], (WalkEntry{"a/x", w.tree.path("a/x"), 5, FileKind::File}));
}

TEST(Walk, DepthCutOnlyWhereTheLimitHidesSomethingAdmitted) {
  Walk w;
  w.tree.write("hidden/a.txt", "");
  w.tree.write("excluded/.env", "");
  w.tree.write("ignored/a.log", "");
  w.tree.write("ignored/.gitignore", "*\n");
  w.tree.write("top.md", "");
  // At depth 1 each directory is only looked into. "hidden" holds an admitted file and so yields a
  // DepthCut. "ignored" yields none, because its own "*" also hides its `.gitignore`, and the test
  // expects nothing from "excluded".
  auto [paths, events] = w.run(1, false);
  EXPECT_THAT(paths, ElementsAre("top.md"));
  EXPECT_THAT(events, ElementsAre(WalkEvent{WalkEvent::Kind::DepthCut, "hidden"}));
}

TEST(Walk, LinksAndOtherObjectsAreNeverVisitedButAreCounted) {
  Walk w;
  TempTree outside;
  outside.write("secret.txt", "s");
  w.tree.write("a.md", "");
  w.tree.symlink(outside.path("secret.txt"), "to-file");
  w.tree.symlink(outside.root(), "to-dir");
  w.tree.symlink("a.md", "inside");
  EXPECT_THAT(w.run(8, true).first, ElementsAre("a.md"));

  // The root holds four entries (a.md and three links), so the fourth examined entry exceeds the
  // bound of 3 and the walk is refused, even though links are never visited.
  w.max_entries = 3;
  auto refused = walk_collect(w.context(w.os), w.request(8, true));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().error.code, SourceErrorCodeV1::source_budget_exhausted);
  EXPECT_EQ(refused.error().error.message,
            "this call would examine more than 3 entries; narrow the prefix, the depth, or the path filter");
  EXPECT_EQ(refused.error().error.source_id, "src_1");
  EXPECT_EQ(refused.error().category, std::nullopt);

  // With "inside" gone, three entries are examined, which does not exceed 3.
  std::filesystem::remove(w.tree.path("inside"));
  EXPECT_TRUE(walk_collect(w.context(w.os), w.request(8, true)).ok());
}

TEST(Walk, GitignoreRulesOfTheDirectoriesEntered) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> files;
    bool respect_gitignore;
    std::vector<std::string> expected;
  };
  // In the first case, the root hides every ".log" but keep.log; "sub"'s "!a.log" brings back
  // sub/a.log, while sub/b.log stays hidden by the root's rule.
  const Case cases[] = {
      {"negation and an inner file re-including",
       {{".gitignore", "*.log\n!keep.log\n"}, {"a.log", ""}, {"keep.log", ""}, {"sub/.gitignore", "!a.log\n"},
        {"sub/a.log", ""}, {"sub/b.log", ""}},
       true,
       {".gitignore", "keep.log", "sub/", "sub/.gitignore", "sub/a.log"}},
      {"a pattern for directories hides the directory, not a file of that name",
       {{".gitignore", "build/\n"}, {"build/x", ""}, {"d/build", ""}},
       true,
       {".gitignore", "d/", "d/build"}},
      {"Windows line endings",
       {{".gitignore", "*.o\r\n!keep.o\r\n"}, {"a.o", ""}, {"keep.o", ""}},
       true,
       {".gitignore", "keep.o"}},
      {"ignore files are not honoured when the policy says so",
       {{".gitignore", "*\n"}, {"a", ""}},
       false,
       {".gitignore", "a"}},
      {"a file that is not UTF-8 gives no rules",
       {{".gitignore", "a\n\xff\n"}, {"a", ""}},
       true,
       {".gitignore", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Walk w;
    w.policy = testing::include_everything(c.respect_gitignore);
    for (const auto& [path, text] : c.files) w.tree.write(path, text);
    EXPECT_EQ(w.run(8, true).first, c.expected);
  }
}

TEST(Walk, AWalkBelowTheRootDoesNotSeeTheRootsIgnoreFile) {
  Walk w;
  w.tree.write(".gitignore", "*.log\n");
  w.tree.write("sub/a.log", "");
  w.tree.write("sub/deeper/.gitignore", "b.log\n");
  w.tree.write("sub/deeper/b.log", "");
  w.tree.write("sub/deeper/c.log", "");
  // Only the directories the walk enters are listed, so the root's "*.log" never applies and
  // sub/a.log is shown, while sub/deeper's own "b.log" still hides its file.
  EXPECT_THAT(w.run(8, false, nullptr, "sub").first,
              ElementsAre("sub/a.log", "sub/deeper/.gitignore", "sub/deeper/c.log"));
}

TEST(Walk, UnlistableDirectoriesAreEventsNotErrors) {
  Walk w;
  w.tree.write("a/x", "");
  w.tree.write("b/y", "");
  w.tree.write("c", "");
  FailingFileSystem fs;
  // "a" is still visited as a directory, because the visitor sees it before its listing fails; the
  // failure becomes an event, not a refusal.
  fs.fail(FsOp::read_dir_beneath, EACCES, "a");
  auto [paths, events] = w.run(8, true, &fs);
  EXPECT_THAT(paths, ElementsAre("a/", "b/", "b/y", "c"));
  EXPECT_THAT(events, ElementsAre(WalkEvent{WalkEvent::Kind::Unreadable, "a"}));

  // At the depth limit the look into the directory reports it the same way.
  EXPECT_THAT(w.run(1, true, &fs).second, ElementsAre(WalkEvent{WalkEvent::Kind::Unreadable, "a"},
                                                      WalkEvent{WalkEvent::Kind::DepthCut, "b"}));

  // When the root itself cannot be listed, the event names the empty logical path and nothing is
  // visited.
  FailingFileSystem all;
  all.fail(FsOp::read_dir_beneath, EACCES);
  auto [none, root_event] = w.run(8, true, &all);
  EXPECT_THAT(none, IsEmpty());
  EXPECT_THAT(root_event, ElementsAre(WalkEvent{WalkEvent::Kind::Unreadable, ""}));
}

TEST(Walk, ADirectorySwappedForALinkDuringTheWalkIsNotFollowed) {
  Walk w;
  TempTree outside;
  outside.write("private.txt", "p");
  w.tree.write("a/x", "");
  std::vector<std::string> seen;
  std::vector<WalkEvent> events;
  auto walked = walk_source(
      w.context(w.os), w.request(8, true),
      [&](const WalkEntry& e) {
        seen.push_back(e.logical_path);
        // The swap happens after "a" is visited and before it is listed. Its listing then fails
        // and is reported as unreadable, instead of showing the file outside the tree.
        if (e.logical_path == "a") {
          std::filesystem::remove_all(w.tree.path("a"));
          std::filesystem::create_directory_symlink(outside.root(), w.tree.path("a"));
        }
        return false;
      },
      [&](const WalkEvent& e) { events.push_back(e); });
  ASSERT_TRUE(walked.ok());
  EXPECT_THAT(seen, ElementsAre("a"));
  EXPECT_THAT(events, ElementsAre(WalkEvent{WalkEvent::Kind::Unreadable, "a"}));
}

TEST(Walk, CancellationIsAskedEvery64EntriesAndAVisitorCanStop) {
  Walk w;
  for (int i = 0; i < 100; ++i) w.tree.write("f" + std::to_string(1000 + i), "");
  int asked = 0;
  w.cancelled = [&] {
    ++asked;
    return true;
  };
  // The hook is asked only when the examined count reaches a multiple of 64, so it is asked at the
  // 64th of the 100 files; its first answer ends the walk, leaving the count at 1.
  auto refused = walk_collect(w.context(w.os), w.request(1, false));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(refused.error().error.code, SourceErrorCodeV1::source_client_disconnected);
  EXPECT_EQ(refused.error().error.message, "this run was cancelled");

  w.cancelled = nullptr;
  int visited = 0;
  // The visitor returns true on the third file, so the walk ends with true and visits no further
  // entries.
  auto stopped = walk_source(w.context(w.os), w.request(1, false), [&](const WalkEntry&) { return ++visited == 3; });
  ASSERT_TRUE(stopped.ok());
  EXPECT_TRUE(*stopped);
  EXPECT_EQ(visited, 3);
}

}  // namespace
}  // namespace orvel::source_client
