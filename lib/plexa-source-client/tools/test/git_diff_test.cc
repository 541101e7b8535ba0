#include "lib/plexa-source-client/tools/git_diff.h"

#include <gtest/gtest.h>

#include <fstream>

#include "lib/plexa-source-client/tools/content.h"
#include "lib/plexa-source-client/tools/test/git_tool_support.h"
#include "lib/plexa-source-client/tools/tool_dispatch.h"

namespace orvel::source_client {
namespace {

using namespace plexa::source;
using testing::GitRepo;
using testing::PinnedRun;
using testing::TempTree;

std::string numbered(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

/// git's own hunks of the same change: everything from the first hunk on,
/// with the function context git appends to hunk headers cut off.
std::string git_hunks(std::string_view old_text, std::string_view new_text, bool minimal = true) {
  TempTree t;
  t.write("old", old_text);
  t.write("new", new_text);
  testing::GitSandbox git;
  std::vector<std::string> args = {"diff", "--no-index", "--text", "--no-indent-heuristic", "--no-renames",
                                   "-U3",  "old",        "new"};
  if (minimal) args.insert(args.begin() + 3, "--minimal");
  const std::string out = git.run(t.root(), args).out;
  std::string hunks;
  std::size_t pos = out.find("\n@@ ");
  if (pos == std::string::npos) return hunks;
  std::string_view rest = std::string_view(out).substr(pos + 1);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end + 1);
    rest.remove_prefix(line.size());
    if (line.starts_with("@@ ")) {
      hunks.append(line.substr(0, line.find(" @@", 3) + 3)).push_back('\n');
    } else {
      hunks.append(line);
    }
  }
  return hunks;
}

TEST(UnifiedFileDiff, HunksMatchGitsMinimalDiff) {
  const std::string twenty = numbered(1, 20);
  struct Case {
    const char* what;
    std::string old_text;
    std::string new_text;
  };
  const Case cases[] = {
      {"one line changed in the middle", twenty, numbered(1, 9) + "changed\n" + numbered(11, 20)},
      {"two changes six unchanged lines apart share a hunk", twenty,
       numbered(1, 4) + "x\n" + numbered(6, 11) + "y\n" + numbered(13, 20)},
      {"two changes seven unchanged lines apart get two hunks", twenty,
       numbered(1, 4) + "x\n" + numbered(6, 12) + "y\n" + numbered(14, 20)},
      {"lines added to an empty text", "", "a\nb\n"},
      {"every line deleted", "a\nb\n", ""},
      {"insertion at the start", twenty, "new\n" + twenty},
      {"insertion at the end", twenty, twenty + "new\n"},
      {"a last line without a newline changed", "a\nb", "a\nc"},
      {"a newline added at the end", "a\nb", "a\nb\n"},
      {"a newline removed at the end", "a\nb\n", "a\nb"},
      {"context that lacks a final newline", "x\nb\nc", "y\nb\nc"},
      {"carriage returns are part of the line", "a\r\nb\r\n", "a\r\nc\r\n"},
      {"a zero byte in valid UTF-8 is still text", std::string("a\0b\nc\n", 6), std::string("a\0c\nc\n", 6)},
      {"repeated lines where only the minimal diff is short", "a\nb\na\nb\na\nb\nc\n", "b\na\nb\na\nc\nb\n"},
      {"several non-ASCII lines", "ä\nö\nü\n", "ä\nß\nü\n€\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string ours = unified_file_diff("f.txt", c.old_text, c.new_text);
    const std::string headers = "--- a/f.txt\n+++ b/f.txt\n";
    ASSERT_TRUE(ours.starts_with(headers)) << ours;
    EXPECT_EQ(ours.substr(headers.size()), git_hunks(c.old_text, c.new_text));
  }
}

// Above 10,000 lines on the two sides the minimal diff's cost (the square
// of the lines changed) gives way to the library's heuristic, which gives
// what `git diff` gives.
TEST(UnifiedFileDiff, LargeTextsGetGitsDefaultDiff) {
  std::string old_text;
  std::string new_text;
  for (int i = 0; i < 5001; ++i) {
    old_text += "line " + std::to_string(i) + "\n";
    new_text += i % 7 == 0 ? "changed " + std::to_string(i) + "\n" : "line " + std::to_string(i) + "\n";
  }
  const std::string ours = unified_file_diff("f.txt", old_text, new_text);
  const std::string headers = "--- a/f.txt\n+++ b/f.txt\n";
  ASSERT_TRUE(ours.starts_with(headers));
  EXPECT_EQ(ours.substr(headers.size()), git_hunks(old_text, new_text, false));
}

TEST(UnifiedFileDiff, NoLineDifferingGivesNothingAtAll) {
  EXPECT_EQ(unified_file_diff("f", "", ""), "");
  EXPECT_EQ(unified_file_diff("f", "a\nb\n", "a\nb\n"), "");
  EXPECT_EQ(unified_file_diff("f", "a", "b"),
            "--- a/f\n+++ b/f\n@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+b\n"
            "\\ No newline at end of file\n");
}

TEST(FrozenPatch, ChunksStartAtHeadersWhosePathParses) {
  const std::string patch =
      "preamble\r\n"
      "--- a/one.md\r\n+++ b/one.md\n@@ -1 +1 @@\n-a\n+b\n"
      "--- a/../escape\n+x\n"
      "---  a/not-a-header\n"
      "--- a/ two.md \n+++ b/two.md\ntail";
  const std::vector<DiffChunk> want = {
      {"one.md", "--- a/one.md\n+++ b/one.md\n@@ -1 +1 @@\n-a\n+b\n--- a/../escape\n+x\n---  a/not-a-header\n"},
      {"two.md", "--- a/ two.md \n+++ b/two.md\ntail\n"},
  };
  EXPECT_EQ(split_frozen_patch(patch), want);
  EXPECT_TRUE(split_frozen_patch("no header\n").empty());
}

/// A history of two commits touching every kind of change a diff meets.
struct ChangeRepo {
  GitRepo repo;
  std::string first;
  std::string second;

  ChangeRepo() {
    TempTree& t = repo.tree;
    t.write("README.md", "hello\n");
    t.write("src/main.txt", "main\n");
    t.write("src/bin/tool.txt", "tool\n");
    t.write("bin.dat", "\x89PNG\xff\x01");
    t.write("exec.sh", "echo\n");
    t.write("link.txt", "target\n");
    t.write("old/name.txt", "name\n");
    t.write("big.txt", std::string(100, 'a') + "\n");
    t.write("id.pem", "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n");
    first = repo.commit_all("first");
    t.write("README.md", "hello world\n");
    t.write("src/main.txt", "main 2\n");
    t.write("src/bin/tool.txt", "tool 2\n");
    t.write("bin.dat", "\x89PNG\xff\x02");
    t.write("empty.txt", "");
    t.write("big.txt", std::string(100, 'b') + "\n");
    t.write("id.pem", "-----BEGIN RSA PRIVATE KEY-----\nBBBB\n-----END RSA PRIVATE KEY-----\n");
    std::filesystem::permissions(t.path("exec.sh"), std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    std::filesystem::remove(t.path("link.txt"));
    t.symlink("README.md", "link.txt");
    std::filesystem::rename(t.path("old"), t.path("new"));
    second = repo.commit_all("second");
    // Uncommitted: never part of a diff between commits.
    t.write("README.md", "edited on disk\n");
  }
};

std::vector<std::pair<std::string, std::string>> paths_and_texts(const ToolOutput& output) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const SourceEvidenceRecordV1& r : std::get<SourceDiffChunksPayloadV1>(output.result.payload).diff_chunks)
    out.emplace_back(r.logical_path, r.payload);
  return out;
}

TEST(GitDiff, PinnedCommitAgainstItsFirstParent) {
  ChangeRepo changes;
  PinnedRun run(changes.repo.tree.root());
  auto out =
      tool_git_diff(run.context(), *run.pin, GitDiffArgumentsV1{std::nullopt, std::nullopt, std::nullopt, false, 20});
  ASSERT_TRUE(out.ok()) << out.error().error.message;
  const std::vector<std::pair<std::string, std::string>> want = {
      // Added and changed files in path order; the mode change of exec.sh
      // alone is no chunk.
      {"README.md", "--- a/README.md\n+++ b/README.md\n@@ -1 +1 @@\n-hello\n+hello world\n"},
      {"big.txt",
       "--- a/big.txt\n+++ b/big.txt\n@@ -1 +1 @@\n-" + std::string(100, 'a') + "\n+" + std::string(100, 'b') + "\n"},
      {"bin.dat", "--- a/bin.dat\n+++ b/bin.dat\n"},
      {"empty.txt", ""},
      {"id.pem", "--- a/id.pem\n+++ b/id.pem\n"},
      {"new/name.txt", "--- a/new/name.txt\n+++ b/new/name.txt\n@@ -0,0 +1 @@\n+name\n"},
      {"src/bin/tool.txt", "--- a/src/bin/tool.txt\n+++ b/src/bin/tool.txt\n@@ -1 +1 @@\n-tool\n+tool 2\n"},
      {"src/main.txt", "--- a/src/main.txt\n+++ b/src/main.txt\n@@ -1 +1 @@\n-main\n+main 2\n"},
      // Then deleted files in path order: a file replaced by a link is gone.
      {"link.txt", "--- a/link.txt\n+++ b/link.txt\n@@ -1 +0,0 @@\n-target\n"},
      {"old/name.txt", "--- a/old/name.txt\n+++ b/old/name.txt\n@@ -1 +0,0 @@\n-name\n"},
  };
  EXPECT_EQ(paths_and_texts(*out), want);

  const auto& records = out->evidence;
  ASSERT_EQ(records.size(), want.size());
  EXPECT_EQ(records[2].location, (SourceLocationV1{1, 2})) << "a binary change spans its two header lines";
  EXPECT_EQ(records[3].location, (SourceLocationV1{1, 1})) << "an added empty file";
  EXPECT_EQ(records[3].content_hash, content_hash(""));
  EXPECT_EQ(records[0].location, (SourceLocationV1{1, 5}));
  EXPECT_EQ(records[0].evidence_id, "ev-0");
  EXPECT_EQ(records[9].evidence_id, "ev-9");
  EXPECT_EQ(records[0].revision_id, "rev-1") << "the capability's revision, not the pin's";
  std::uint64_t bytes = 0;
  for (const auto& r : records) bytes += r.payload.size();
  EXPECT_EQ(out->returned_bytes, bytes);
  EXPECT_FALSE(out->result.truncated);
  EXPECT_FALSE(out->result.logical_path);
}

TEST(GitDiff, RangesFiltersAndLimits) {
  ChangeRepo changes;
  const std::string first = changes.first;
  struct Case {
    const char* what;
    GitDiffArgumentsV1 arguments;
    std::size_t evidence;
    std::vector<std::string> paths;
  };
  const std::optional<std::string> none;
  const Case cases[] = {
      {"the filter's star never crosses a slash", {none, none, "src/*.txt", false, 20}, 10, {"src/main.txt"}},
      {"the filter takes double stars", {none, none, "src/**", false, 20}, 10, {"src/bin/tool.txt", "src/main.txt"}},
      {"limit 5 with two evidence ids gives two", {none, none, none, false, 5}, 2, {"README.md", "big.txt"}},
      {"no evidence ids give no chunks", {none, none, none, false, 5}, 0, {}},
      {"the limit bounds what is returned", {none, none, none, false, 1}, 10, {"README.md"}},
      {"head and base swapped turn additions into deletions",
       {"HEAD", "HEAD~1", "{new,old}/**", false, 9},
       10,
       {"old/name.txt", "new/name.txt"}},
      {"a range of one commit is empty", {first, first, none, false, 9}, 10, {}},
      {"a root commit against its missing parent is empty", {none, first, none, false, 9}, 10, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PinnedRun run(changes.repo.tree.root());
    auto out = tool_git_diff(run.context(c.evidence), *run.pin, c.arguments);
    ASSERT_TRUE(out.ok()) << out.error().error.message;
    std::vector<std::string> paths;
    for (const auto& [path, text] : paths_and_texts(*out)) paths.push_back(path);
    EXPECT_EQ(paths, c.paths);
  }
}

TEST(GitDiff, RefusalsCarryTheSourceAndNoPath) {
  ChangeRepo changes;
  const std::optional<std::string> none;
  struct Case {
    const char* what;
    GitDiffArgumentsV1 arguments;
    std::string message;
    SourceErrorCodeV1 code;
  };
  const Case cases[] = {
      {"unknown head",
       {none, "nope", none, false, 5},
       "nope does not name a commit in this repository",
       SourceErrorCodeV1::source_tool_denied},
      {"unknown base",
       {"main~9", none, none, false, 5},
       "main~9 does not name a commit in this repository",
       SourceErrorCodeV1::source_tool_denied},
      {"a filter that is no glob",
       {none, none, "src/[", false, 5},
       "the path filter is not a valid glob",
       SourceErrorCodeV1::source_tool_denied},
      {"frozen patch of a pin without capture, base and head ignored",
       {"HEAD~1", "HEAD", none, true, 5},
       "this revision was pinned without capturing uncommitted work",
       SourceErrorCodeV1::source_tool_denied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PinnedRun run(changes.repo.tree.root());
    auto out = tool_git_diff(run.context(), *run.pin, c.arguments);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().error.message, c.message);
    EXPECT_EQ(out.error().error.code, c.code);
    EXPECT_EQ(out.error().error.source_id, "src-1");
    EXPECT_FALSE(out.error().error.logical_path);
    EXPECT_FALSE(out.error().category);
  }

  PinnedRun run(changes.repo.tree.root());
  run.limits.max_walk_entries = 3;
  auto out = tool_git_diff(run.context(), *run.pin, GitDiffArgumentsV1{none, none, none, false, 5});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().error.message,
            "this call would examine more than 3 tree entries; git.diff compares the two commits' whole trees, "
            "whatever the path filter");
  EXPECT_EQ(out.error().error.code, SourceErrorCodeV1::source_budget_exhausted);
}

TEST(GitDiff, FilesTooLargeToShowGiveTheirHeaders) {
  ChangeRepo changes;
  PinnedRun run(changes.repo.tree.root());
  // big.txt is 101 bytes: over the readable bound, its blobs are never
  // inflated.
  run.limits.readable_bound = 100;
  auto out =
      tool_git_diff(run.context(), *run.pin, GitDiffArgumentsV1{std::nullopt, std::nullopt, "big.txt", false, 5});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(paths_and_texts(*out),
            (std::vector<std::pair<std::string, std::string>>{{"big.txt", "--- a/big.txt\n+++ b/big.txt\n"}}));

  // A diff longer than one evidence record may carry.
  GitRepo repo;
  repo.tree.write("long.txt", "");
  repo.commit_all();
  repo.tree.write("long.txt", std::string(1048576, 'x') + "\n");
  repo.commit_all();
  PinnedRun long_run(repo.tree.root());
  out = tool_git_diff(long_run.context(), *long_run.pin, GitDiffArgumentsV1{});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(paths_and_texts(*out),
            (std::vector<std::pair<std::string, std::string>>{{"long.txt", "--- a/long.txt\n+++ b/long.txt\n"}}));

  // A pair larger than one record together is not diffed, even for a
  // one-line change.
  const std::string half = numbered(1, 50000);  // about 600 KB
  repo.tree.write("pair.txt", half + "end\n");
  repo.commit_all();
  repo.tree.write("pair.txt", half + "END\n");
  repo.commit_all();
  PinnedRun pair_run(repo.tree.root());
  out = tool_git_diff(pair_run.context(), *pair_run.pin, GitDiffArgumentsV1{});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(paths_and_texts(*out),
            (std::vector<std::pair<std::string, std::string>>{{"pair.txt", "--- a/pair.txt\n+++ b/pair.txt\n"}}));
}

TEST(GitDiff, ACancelledRunEndsTheDiffBetweenFiles) {
  ChangeRepo changes;
  PinnedRun run(changes.repo.tree.root());
  run.cancelled = true;
  auto out = tool_git_diff(run.context(), *run.pin, GitDiffArgumentsV1{});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().error.code, SourceErrorCodeV1::source_client_disconnected);
}

void overwrite(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

SourceToolCallV1 diff_call_of(SourceToolArgumentsV1 arguments) {
  SourceToolCallV1 call;
  call.call_id = "call_1";
  call.source_id = "src-1";
  call.arguments = std::move(arguments);
  return call;
}

TEST(GitDiff, ReadsAndDiffsOfOnePathNeverRefuseEachOther) {
  ChangeRepo changes;
  PinnedRun run(changes.repo.tree.root());
  const auto read = diff_call_of(SourceReadArgumentsV1{"README.md", std::nullopt, std::nullopt});
  const auto diff = diff_call_of(GitDiffArgumentsV1{std::nullopt, std::nullopt, "README.md", false, 5});
  const auto other_range = diff_call_of(GitDiffArgumentsV1{"HEAD", "HEAD~1", "README.md", false, 5});
  for (const auto* call : {&read, &diff, &read, &diff, &other_range, &read}) {
    auto out = dispatch_tool_call(run.context(1), *call);
    EXPECT_TRUE(out.ok()) << out.error().error.message;
  }

  ToolCallContext unpinned = run.context(1);
  unpinned.pin = nullptr;
  auto out = dispatch_tool_call(unpinned, diff);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().error.message, "git.diff is not served by this source's adapter");
}

TEST(GitDiff, FrozenPatchIsServedFromTheCaptureAndRefusedOnceEdited) {
  GitRepo repo;
  repo.tree.write("a.md", "one\n");
  repo.tree.write("b.md", "two\n");
  repo.commit_all();
  repo.tree.write("a.md", "one changed\n");
  std::filesystem::remove(repo.tree.path("b.md"));
  TempTree temporaries;
  PinOptions options;
  options.capture_base_dir = temporaries.root();
  options.max_capture_file_bytes = 1 << 20;
  options.capture_uncommitted = true;
  PinnedRun run(repo.tree.root(), options);
  ASSERT_TRUE(run.pin->pin.capture_dir);

  // Base, head and the filter are ignored.
  const GitDiffArgumentsV1 frozen{"nope", "nope", "nothing", true, 5};
  auto out = tool_git_diff(run.context(), *run.pin, frozen);
  ASSERT_TRUE(out.ok()) << out.error().error.message;
  EXPECT_EQ(paths_and_texts(*out), (std::vector<std::pair<std::string, std::string>>{
                                       {"a.md", "--- a/a.md\n+++ b/a.md\n@@ -1 +1 @@\n-one\n+one changed\n"},
                                       {"b.md", "--- a/b.md\n+++ b/b.md\n@@ -1 +0,0 @@\n-two\n"}}));
  EXPECT_TRUE(tool_git_diff(run.context(), *run.pin, frozen).ok()) << "the same diff asked twice agrees";

  const std::filesystem::path patch = *run.pin->pin.capture_dir / "dirty.patch";
  overwrite(patch, "--- a/a.md\n+++ b/a.md\n@@ -1 +1 @@\n-one\n+forged\n");
  out = tool_git_diff(run.context(), *run.pin, frozen);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().error.code, SourceErrorCodeV1::source_changed);
  EXPECT_EQ(out.error().error.logical_path, "a.md");

  overwrite(patch, "\xff\n");
  out = tool_git_diff(run.context(), *run.pin, frozen);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().error.message, "the frozen dirty patch is not text");
  std::filesystem::remove(patch);
  out = tool_git_diff(run.context(), *run.pin, frozen);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().error.message, "the frozen dirty patch is no longer available");
}

}  // namespace
}  // namespace orvel::source_client
