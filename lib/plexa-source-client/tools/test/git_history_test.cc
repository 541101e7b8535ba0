/*
 * Tests tool_git_history and the helpers beside it (commit_subject, commit_time_text, blob_id_at)
 * against repositories built from fast-import streams or real git commands. Each history test
 * builds a GitRepo, pins a revision through PinnedRun, and calls tool_git_history with a path, a
 * limit and an optional continuation token. The answer's commits, newest first, are then compared
 * by subject. Other tests check cancellation, refused paths, shallow clone boundaries, and the
 * walk's step bound with its continuation.
 */
#include "lib/plexa-source-client/tools/git_history.h"

#include <gtest/gtest.h>

#include "lib/plexa-source-client/tools/git_diff.h"
#include "lib/plexa-source-client/tools/test/git_tool_support.h"

namespace orvel::source_client {
namespace {

using namespace plexa::source;
using testing::fi_commit;
using testing::fi_file;
using testing::GitRepo;
using testing::PinnedRun;

/// Commit subjects of a history answer, newest first.
std::vector<std::string> subjects(const ToolOutcome& out) {
  std::vector<std::string> s;
  // On an error this records a non-fatal failure and returns an empty list, so a case that expects
  // no commits still fails rather than passing silently.
  if (!out.ok()) {
    ADD_FAILURE() << out.error().error.message;
    return s;
  }
  // std::get throws if the payload holds another alternative, which also fails the test.
  for (const SourceCommitV1& c : std::get<SourceCommitsPayloadV1>(out->result.payload).commits) s.push_back(c.subject);
  return s;
}

// Fixes the ref to main; marks are fast-import marks that later commits name as ":N" in from and
// merge lines.
std::string main_commit(int mark, std::string_view message, std::string_view ops) {
  return fi_commit("refs/heads/main", mark, message, ops);
}

/// A–B–C–D–E on main, F on a side branch from B merged by G after E:
/// f.txt changes in A, C and E; gone.txt is deleted in D; the side branch
/// changes side.txt, which the merge brings in.
std::string straight_and_merged() {
  std::string s;
  // Root commit A also adds a symbolic link named link (mode 120000) whose inline data is the text
  // f.txt, so a link path exists that is not a regular file.
  s += main_commit(1, "A",
                   fi_file("f.txt", "1\n") + fi_file("gone.txt", "g\n") + fi_file("dir/x.txt", "x\n") +
                       "M 120000 inline link\n" + testing::fi_data("f.txt"));
  s += main_commit(2, "B", fi_file("other.txt", "b\n"));
  // Side commit F carries mark 6 and has B (:2) as its parent; it appears in the stream before C,
  // so marks need not follow stream order.
  s += fi_commit("refs/heads/side", 6, "F", fi_file("side.txt", "side\n"), "1700000000 +0000", "from :2\n");
  s += main_commit(3, "C", fi_file("f.txt", "2\n"));
  s += main_commit(4, "D", "D gone.txt\n");
  s += main_commit(5, "E", fi_file("f.txt", "3\n") + fi_file("gone.txt", "back\n"));
  // G names F as its second parent and writes side.txt with F's content, so side.txt differs from
  // its first parent E but matches F.
  s += main_commit(7, "G", "merge :6\n" + fi_file("side.txt", "side\n"));
  return s;
}

TEST(GitHistory, FirstParentCommitsThatChangedTheFile) {
  GitRepo repo;
  repo.import(straight_and_merged());
  struct Case {
    const char* what;
    std::string pin;
    std::string path;
    std::uint32_t limit;
    std::vector<std::string> subjects;
  };
  // Pinned at main~1 the walk starts at E, before the merge; gone.txt shows that both a deletion
  // (D) and a re-creation (E) count as changes.
  const Case cases[] = {
      {"newest first", "main~1", "f.txt", 10, {"E", "C", "A"}},
      {"limit 2", "main~1", "f.txt", 2, {"E", "C"}},
      {"limit 0", "main~1", "f.txt", 0, {}},
      {"a deletion, and the restoring commit after it", "main~1", "gone.txt", 10, {"E", "D", "A"}},
      {"a directory is not a file", "main~1", "dir", 10, {}},
      {"a symbolic link is not a file", "main~1", "link", 10, {}},
      {"a path that never existed", "main~1", "none.txt", 10, {}},
      {"a merge shows what it brought in; the side branch is not walked", "main", "side.txt", 10, {"G"}},
      {"the merge changed nothing else", "main", "f.txt", 10, {"E", "C", "A"}},
      {"a file in a directory", "main", "dir/x.txt", 10, {"A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PinOptions options;
    options.revision = c.pin;
    // Each case pins its own revision, so cases share the repository but no pin.
    PinnedRun run(repo.tree.root(), options);
    EXPECT_EQ(subjects(tool_git_history(run.context(), *run.pin, GitHistoryArgumentsV1{c.path, c.limit}, std::nullopt)),
              c.subjects);
  }
}

TEST(GitHistory, CommitsCarryTheirIdCommitterTimeAndSubject) {
  GitRepo repo;
  std::string s;
  // 12:00 at +0200 is 10:00 UTC; the author's time is another day.
  s += fi_commit("refs/heads/main", 1, "Fix parser\n\nThe body.\n", fi_file("f.txt", "1\n"), "1700042400 +0200", "",
                 "1600000000 +0000");
  // After the year 9999: shown as the epoch.
  s += fi_commit("refs/heads/main", 2, "Title spread\nover two lines\n", fi_file("f.txt", "2\n"), "300000000000 +0000");
  // A message of only whitespace lines gives no subject, and the -0100 offset is dropped: the text
  // is the UTC time of second 0.
  s += fi_commit("refs/heads/main", 3, "\n  \n\t\n", fi_file("f.txt", "3\n"), "0 -0100");
  repo.import(s);
  PinnedRun run(repo.tree.root());
  auto out = tool_git_history(run.context(), *run.pin, GitHistoryArgumentsV1{"f.txt", 10}, std::nullopt);
  ASSERT_TRUE(out.ok()) << out.error().error.message;
  // main is the third commit, so the expected list runs from it back to the first; the first
  // entry's time comes from the committer time, not the author time.
  const std::vector<SourceCommitV1> want = {
      {repo.rev("main"), "1970-01-01T00:00:00Z", "(no subject)"},
      {repo.rev("main~1"), "1970-01-01T00:00:00Z", "Title spread over two lines"},
      {repo.rev("main~2"), "2023-11-15T10:00:00Z", "Fix parser"},
  };
  EXPECT_EQ(std::get<SourceCommitsPayloadV1>(out->result.payload).commits, want);
  // A history answer carries no evidence and counts no returned bytes, since it reads commit
  // metadata and no file text.
  EXPECT_TRUE(out->evidence.empty());
  EXPECT_EQ(out->returned_bytes, 0u);
  EXPECT_FALSE(out->result.truncated);
  EXPECT_EQ(out->result.revision_id, "rev-1");
}

// A shallow clone's boundary commit names a parent that was never fetched:
// as for Git, it is where the history ends and a root commit for a diff.
TEST(GitHistory, AShallowClonesBoundaryHasNoParents) {
  GitRepo repo;
  repo.tree.write("a.md", "one\n");
  repo.commit_all("one");
  repo.tree.write("a.md", "two\n");
  repo.commit_all("two");
  testing::TempTree clone_dir;
  repo.git.ok(clone_dir.root(), {"clone", "-q", "--depth", "1", "file://" + repo.tree.root().string(), "clone"});
  PinnedRun run(clone_dir.path("clone"));
  ASSERT_TRUE(run.pin);
  EXPECT_EQ(subjects(tool_git_history(run.context(), *run.pin, GitHistoryArgumentsV1{"a.md", 10}, std::nullopt)),
            std::vector<std::string>{"two"});
  // With default arguments the diff also succeeds over the boundary commit and yields no chunks.
  auto diff = tool_git_diff(run.context(), *run.pin, GitDiffArgumentsV1{});
  ASSERT_TRUE(diff.ok()) << diff.error().error.message;
  EXPECT_TRUE(std::get<SourceDiffChunksPayloadV1>(diff->result.payload).diff_chunks.empty());
}

TEST(CommitSubject, FirstParagraphAsOneLine) {
  struct Case {
    std::string message;
    std::string subject;
  };
  // Lines of the first paragraph are joined by one space after their trailing whitespace is
  // dropped, while leading spaces stay, as the indented case shows. A whitespace-only line is
  // dropped without ending the paragraph. A byte that is not UTF-8 becomes U+FFFD. In the last
  // case 510 ASCII bytes and two two-byte characters (514 bytes) are cut to 512 bytes, and the
  // second character is not split.
  const Case cases[] = {
      {"Fix parser\n\nbody\n", "Fix parser"},
      {"  Fix parser  ", "Fix parser"},
      {"Title\nspread  \nover lines\n\nbody", "Title spread over lines"},
      {"Title\n   \nrest", "Title rest"},
      {"Title\n  indented\nlast  line", "Title   indented last  line"},
      {"Title \t\n\nbody", "Title"},
      {"", "(no subject)"},
      {" \n\n \t\n", "(no subject)"},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
      {std::string(510, 'a') + "\xC3\xA4\xC3\xA4", std::string(510, 'a') + "\xC3\xA4"},
  };
  for (const Case& c : cases) EXPECT_EQ(commit_subject(c.message), c.subject) << c.message;
}

TEST(CommitTimeText, YearsZeroToNineThousandNineHundredNinetyNine) {
  // -62167219200 is the first second of year 0000 and 253402300799 the last of 9999; one second
  // outside either end, and both int64 extremes, give the epoch text instead of a wider year.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1700000000, "2023-11-14T22:13:20Z"},
      {-62167219200, "0000-01-01T00:00:00Z"},
      {-62167219201, "1970-01-01T00:00:00Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, "1970-01-01T00:00:00Z"},
      {INT64_MAX, "1970-01-01T00:00:00Z"},
      {INT64_MIN, "1970-01-01T00:00:00Z"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(commit_time_text(seconds), text) << seconds;
}

// A walk that stops at its step bound says so: a cut answer, which may
// hold no commit at all, and a continuation that walks on from the next
// commit for the same path; another path's token starts from the pin.
TEST(GitHistory, AWalkCutAtTwoThousandCommitsIsTruncatedAndContinues) {
  GitRepo repo;
  // f.txt changes in every hundredth commit of 2,100 (made in the first);
  // h.txt only in the first, so its first page finds nothing.
  std::string s;
  // Subjects are 0 to 2099; f.txt changes when i is a multiple of 100 (21 commits), and every
  // other commit writes g.txt, so each commit changes something.
  for (int i = 0; i < 2100; ++i) {
    std::string ops = i % 100 == 0 ? fi_file("f.txt", std::to_string(i) + "\n") : fi_file("g.txt", std::to_string(i));
    if (i == 0) ops += fi_file("h.txt", "h\n");
    s += main_commit(i + 1, std::to_string(i), ops);
  }
  repo.import(s);
  PinnedRun run(repo.tree.root());
  auto first = tool_git_history(run.context(), *run.pin, GitHistoryArgumentsV1{"f.txt", 500}, std::nullopt);
  std::vector<std::string> want;
  // The walk starts at 2099 and its 2000 steps reach back to commit 100, giving the 20 subjects
  // 2000 down to 100; commit 0 lies past the bound.
  for (int i = 2000; i >= 100; i -= 100) want.push_back(std::to_string(i));
  EXPECT_EQ(subjects(first), want);
  ASSERT_TRUE(first->result.truncated);
  ASSERT_TRUE(first->result.continuation);
  auto rest =
      tool_git_history(run.context(), *run.pin, GitHistoryArgumentsV1{"f.txt", 500}, first->result.continuation);
  EXPECT_EQ(subjects(rest), std::vector<std::string>{"0"});
  EXPECT_FALSE(rest->result.truncated);
  EXPECT_FALSE(rest->result.continuation);

  auto none_yet = tool_git_history(run.context(), *run.pin, GitHistoryArgumentsV1{"h.txt", 500}, std::nullopt);
  EXPECT_EQ(subjects(none_yet), std::vector<std::string>{});
  ASSERT_TRUE(none_yet->result.truncated && none_yet->result.continuation);
  auto found =
      tool_git_history(run.context(), *run.pin, GitHistoryArgumentsV1{"h.txt", 500}, none_yet->result.continuation);
  EXPECT_EQ(subjects(found), std::vector<std::string>{"0"});
  // The token was made for h.txt, so a call for f.txt ignores it and starts again from the pin,
  // giving the first page again.
  auto elsewhere =
      tool_git_history(run.context(), *run.pin, GitHistoryArgumentsV1{"f.txt", 500}, none_yet->result.continuation);
  EXPECT_EQ(subjects(elsewhere), want);

  // A walk that ends at the root, or at its limit, within the bound is whole.
  auto limited = tool_git_history(run.context(), *run.pin, GitHistoryArgumentsV1{"f.txt", 3}, std::nullopt);
  EXPECT_EQ(subjects(limited), (std::vector<std::string>{"2000", "1900", "1800"}));
  EXPECT_FALSE(limited->result.truncated);
}

TEST(GitHistory, CancellationKeepsWhatWasFound) {
  GitRepo repo;
  repo.import(straight_and_merged());
  PinOptions options;
  options.revision = "main~1";
  PinnedRun run(repo.tree.root(), options);
  int asked = 0;
  // Noticed before the third step: E and D were visited.
  ToolCallContext context = run.context();
  // The check returns false on its first two calls and true on the third.
  context.cancelled = [&] { return ++asked > 2; };
  // The answer is still a success with what was found before cancelling; subjects would add a
  // failure on an error.
  EXPECT_EQ(subjects(tool_git_history(context, *run.pin, GitHistoryArgumentsV1{"f.txt", 10}, std::nullopt)),
            std::vector<std::string>{"E"});
}

TEST(GitHistory, RefusedPathsNameNoPathAndNoCategory) {
  GitRepo repo;
  repo.import(straight_and_merged());
  PinnedRun run(repo.tree.root());
  // All three refusals use the denied code and name the source, yet the error sets no logical path
  // or category, so a refused path is never echoed back.
  const std::pair<const char*, const char*> cases[] = {
      {"a/../f.txt", "logical path must not contain '.' or '..' components"},
      {".env", "path is in the credential and private-key exclusion set"},
      {"node_modules/x.js", "path is in the product default exclusion set"},
  };
  for (const auto& [path, message] : cases) {
    SCOPED_TRACE(path);
    auto out = tool_git_history(run.context(), *run.pin, GitHistoryArgumentsV1{path, 10}, std::nullopt);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().error.message, message);
    EXPECT_EQ(out.error().error.code, SourceErrorCodeV1::source_tool_denied);
    EXPECT_EQ(out.error().error.source_id, "src-1");
    EXPECT_FALSE(out.error().error.logical_path);
    EXPECT_FALSE(out.error().category);
  }
}

TEST(BlobIdAt, OnlyRegularFilesHaveABlob) {
  GitRepo repo;
  repo.import(straight_and_merged());
  auto opened = GitRepository::open(repo.tree.root());
  ASSERT_TRUE(opened.ok());
  PinnedRun run(repo.tree.root());
  const GitObjectId head = run.pin->pin.commit;
  // The call takes the opened repository and the pin's commit directly; a regular file yields an
  // engaged id equal to what git reports for main:dir/x.txt.
  auto file = blob_id_at(*opened, head, "dir/x.txt");
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(*file);
  EXPECT_EQ(object_id_hex(**file), repo.rev("main:dir/x.txt"));
  // A directory, a symbolic link, a path through a file and a missing directory all succeed with
  // an empty optional rather than an error.
  for (const char* path : {"dir", "link", "dir/x.txt/below", "missing/x.txt"}) {
    auto none = blob_id_at(*opened, head, path);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(*none) << path;
  }
}

}  // namespace
}  // namespace orvel::source_client
