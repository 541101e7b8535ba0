/*
 * Tests the content digest of a folder source and the revision digest of a Git source.
 * `compute_content_digest` takes a walk context (file system, compiled policy, root, source id,
 * stop check, entry bound, lanes) and a size bound, and these tests pin what goes into it: its
 * exact hashed input, which changes move it and which do not, how the entry bound and a
 * cancellation end it, and that any number of lanes gives the sequential result.
 * `git_source_revision` is checked to depend only on the HEAD commit, and to refuse with a message
 * that names the cause.
 */
#include "lib/plexa-source-client/preparation/digest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <optional>

#include "lib/base/sha256.h"
#include "lib/plexa-source-client/git/git_objects.h"
#include "lib/plexa-source-client/test/support/failing_file_system.h"
#include "lib/plexa-source-client/test/support/git_sandbox.h"
#include "lib/plexa-source-client/test/support/on_blocking_pool.h"
#include "lib/plexa-source-client/test/support/temp_tree.h"
#include "lib/plexa-source-client/walk/test/walk_support.h"

namespace orvel::source_client {
namespace {

using plexa::source::SourceErrorCodeV1;
using testing::FailingFileSystem;
using testing::FsOp;
using testing::GitSandbox;
using testing::TempTree;

// 32 << 20 is 33554432 bytes, far above the largest file written here (200000 bytes), so no test
// file counts as oversize unless a test lowers the bound.
constexpr std::uint64_t kOversize = 32 << 20;

// One digest configuration; tests change its fields between calls, and each call reads them
// afresh.
struct Digest {
  OsFileSystem os;
  CompiledAdapterPolicy policy = testing::compiled();
  std::uint64_t max_entries = 100000;
  std::uint64_t oversize = kOversize;
  std::function<bool()> cancelled;
  std::size_t lanes = 1;

  // A new context is built on every call, so a changed field takes effect at once. Any refusal
  // carries the source id "src_1". With more than one lane the digest is run on the blocking pool,
  // where its threads come from; a single lane runs on the calling thread.
  Expected<std::string, ToolRefusal> of(const std::filesystem::path& root, const FileSystem* fs = nullptr) const {
    const WalkContext context{fs ? *fs : os, policy, root, "src_1", cancelled, max_entries, lanes};
    if (lanes == 1) return compute_content_digest(context, testing::root_start(root), oversize);
    return testing::on_blocking_pool(
        [&] { return compute_content_digest(context, testing::root_start(root), oversize); });
  }
  // Returns "" on failure, so a later comparison against a real digest fails too, besides the
  // EXPECT here.
  std::string ok(const std::filesystem::path& root, const FileSystem* fs = nullptr) const {
    auto d = of(root, fs);
    EXPECT_TRUE(d.ok());
    return d.ok() ? *d : "";
  }
};

TEST(ContentDigest, KnownValues) {
  Digest digest;
  TempTree empty;
  // The tree holds only an excluded file, so its digest is that of an empty tree.
  empty.write(".env", "SECRET=1");  // excluded by every policy
  EXPECT_EQ(digest.ok(empty.root()), "sha256:94f3685338147b64c5656a2a47bb8c6dd3c7179b059abe2872c673c0863c7481");
  TempTree one;
  one.write("a.md", "hello\n");
  EXPECT_EQ(digest.ok(one.root()), "sha256:ba19a823636cacfe0facbf991aa026cae0b5d8c5fed3709dbd4981813f88107a");
}

TEST(ContentDigest, ChangesWithContentAndNothingElse) {
  Digest digest;
  TempTree a;
  a.write("notes/x.md", "one");
  a.write("b.txt", "two");
  const std::string base = digest.ok(a.root());

  TempTree moved;
  moved.write("notes/x.md", "one");
  moved.write("b.txt", "two");
  // Beside the link and the excluded file, the tree differs from `a` only in b.txt's modification
  // time, set a day back, so timestamps are shown not to count either.
  moved.symlink("b.txt", "link");             // links contribute nothing
  moved.write("node_modules/m.js", "x");      // neither do excluded files
  std::filesystem::last_write_time(moved.path("b.txt"), std::filesystem::file_time_type::clock::now() -
                                                            std::chrono::hours(24));
  EXPECT_EQ(digest.ok(moved.root()), base);

  struct Change {
    const char* what;
    std::function<void(TempTree&)> apply;
  };
  const Change changes[] = {
      {"a byte", [](TempTree& t) { t.write("b.txt", "twO"); }},
      {"a rename", [](TempTree& t) { std::filesystem::rename(t.path("b.txt"), t.path("c.txt")); }},
      {"an empty directory", [](TempTree& t) { t.mkdir("empty"); }},
      {"a file ignored no longer", [](TempTree& t) { t.write(".gitignore", "b.txt\n"); }},
  };
  // Each change is applied to a fresh copy of the base tree, so exactly one change separates it
  // from `base`.
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    TempTree t;
    t.write("notes/x.md", "one");
    t.write("b.txt", "two");
    c.apply(t);
    EXPECT_NE(digest.ok(t.root()), base);
  }

  // An entry that cannot be read does not refuse the digest: `ok` still succeeds. The failure is
  // recorded in the input, so the result differs from that of the readable tree.
  FailingFileSystem unreadable;
  unreadable.fail(FsOp::open_read_beneath, EACCES, "b.txt");
  EXPECT_NE(digest.ok(a.root(), &unreadable), base);
  FailingFileSystem unlistable;
  unlistable.fail(FsOp::read_dir_beneath, EACCES, "notes");
  EXPECT_NE(digest.ok(a.root(), &unlistable), base);
}

// The digest's input, written out by hand for one file and one directory.
TEST(ContentDigest, HashesTheDocumentedInput) {
  Digest digest;
  // A bound of 3 makes the 4-byte file d/f oversize.
  digest.oversize = 3;
  TempTree t;
  t.write("d/f", "1234");
  // A 24-byte domain tag with its terminating NUL; the length argument is needed so that the
  // embedded NUL is kept.
  std::string input("plexa.source-content/v1\0", 24);
  const auto path_hash = [](std::string_view p) {
    const Sha256Digest d = sha256(p);
    return std::string(d.begin(), d.end());
  };
  // Each entry is a NUL-terminated tag followed by the 32-byte SHA-256 of its relative path; the
  // directory d comes before the file below it.
  input += std::string("dir\0", 4) + path_hash("d");
  // A file entry also carries its size as 8 bytes, most significant first: 4 becomes seven zero
  // bytes and 0x04.
  input += std::string("file\0", 5) + path_hash("d/f") + std::string("\0\0\0\0\0\0\0\4", 8);
  // The file's bytes are hashed either way; the tag records only whether the size exceeded the
  // bound.
  input += std::string("oversize\0", 9) + path_hash("1234");
  EXPECT_EQ(digest.ok(t.root()), sha256_prefixed(input));

  digest.oversize = 4;
  std::string at_bound = input;
  // With the bound at 4, a file of exactly 4 bytes is content, not oversize; only the 9-byte tag
  // "oversize\0" gives way to the 8-byte "content\0".
  at_bound.replace(at_bound.find("oversize"), 9, std::string("content\0", 8));
  EXPECT_EQ(digest.ok(t.root()), sha256_prefixed(at_bound));

  // An unlistable root is an entry of its own, with the empty path.
  FailingFileSystem unlistable;
  unlistable.fail(FsOp::read_dir_beneath, EACCES);
  // Nothing below the root is visited, so the input is the domain tag and this one entry.
  EXPECT_EQ(digest.ok(t.root(), &unlistable),
            sha256_prefixed(std::string("plexa.source-content/v1\0", 24) + std::string("unreadable-dir\0", 15) +
                            path_hash("")));
}

TEST(ContentDigest, TooManyEntriesGiveTheUnboundedDigestOfWhatWasFound) {
  Digest digest;
  TempTree t;
  t.write("a", "");
  t.write("b", "");
  t.write("c", "");
  // With a bound of 2, the three files already exceed it.
  digest.max_entries = 2;
  const std::string unbounded = digest.ok(t.root());
  t.write("d", "");
  // A fourth file beyond the cut leaves the digest unchanged.
  EXPECT_EQ(digest.ok(t.root()), unbounded);
  std::filesystem::remove(t.path("c"));
  std::filesystem::remove(t.path("d"));
  digest.max_entries = 100;
  // Only a and b remain, and their full digest still differs from the cut one over a, b and c, so
  // the cut shows in the digest.
  EXPECT_NE(digest.ok(t.root()), unbounded);
}

TEST(ContentDigest, CancellationEndsItWithARefusal) {
  Digest digest;
  TempTree t;
  // The 200000-byte file gives the run enough work that a refusal is expected even when the stop
  // is first seen on the fourth check.
  t.write("a", std::string(200000, 'a'));
  for (int calls_before_stop : {0, 1, 3}) {
    SCOPED_TRACE(calls_before_stop);
    int calls = 0;
    // Returns true from the check numbered `calls_before_stop` on, counting from 0. With 1, the
    // first check gives false and the second gives true.
    digest.cancelled = [&] { return calls++ >= calls_before_stop; };
    auto refused = digest.of(t.root());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().error.code, SourceErrorCodeV1::source_client_disconnected);
    EXPECT_EQ(refused.error().error.message, "this run was cancelled");
    EXPECT_EQ(refused.error().error.source_id, "src_1");
  }
}

/// Files in an order the walk and the digest's sort disagree on ("d1/…"
/// walks before "d1-x/…" but sorts after it), a few over one read piece.
void write_many_files(const TempTree& t) {
  // 300 files spread over d0 to d4, each in one of three forms of subfolder. For example, i = 7
  // gives "d2-x/f7.txt" with 7 lines, and i = 8 gives "d3/sub/f8.txt".
  const char* const middles[] = {"/", "-x/", "/sub/"};
  for (int i = 0; i < 300; ++i) {
    std::string path = "d" + std::to_string(i % 5) + middles[i % 3] + "f" + std::to_string(i) + ".txt";
    std::string content;
    // Every 50th file, six in all, is 70000 bytes; the others have i % 17 lines, so i = 17, 34 and
    // so on are empty.
    if (i % 50 == 0) {
      content.assign(70000, 'z');
    } else {
      for (int n = 0; n < i % 17; ++n) content += "line " + std::to_string(i) + "\n";
    }
    t.write(path, content);
  }
}

// However many threads hash the files, and whichever finishes first, the
// digest is the one of the sequential definition.
TEST(ContentDigest, SharedOutOverLanesItStaysTheSequentialDigest) {
  TempTree t;
  write_many_files(t);
  FailingFileSystem failing;
  // The two failures land on files that the generator creates: d2-x/f7.txt and the folder d3/sub.
  failing.fail(FsOp::open_read_beneath, EACCES, "f7.txt");
  failing.fail(FsOp::read_dir_beneath, EACCES, "d3/sub");
  struct Case {
    const char* what;
    std::uint64_t max_entries;
    const FileSystem* fs;
    std::optional<std::string> known;
  };
  // Only the full digest is pinned to a known value; the cut and failing cases are compared only
  // against their own single-lane result.
  const Case cases[] = {
      {"every file", 100000, nullptr, "sha256:2ebbc8676bbee7f24eb5853ffa7e0e6b7a8c63f8099a9733964275742034aca3"},
      {"cut by the entry bound", 150, nullptr, std::nullopt},
      {"an unreadable file and directory", 100000, &failing, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Digest digest;
    digest.max_entries = c.max_entries;
    // The single-lane digest (`lanes` still 1) is the reference for each case.
    const std::string sequential = digest.ok(t.root(), c.fs);
    if (c.known) {
      EXPECT_EQ(sequential, *c.known);
    }
    for (std::size_t lanes : {2, 6}) {
      SCOPED_TRACE(lanes);
      digest.lanes = lanes;
      // Three runs for each lane count, so that a result that depends on which thread finishes
      // first would show up.
      for (int run = 0; run < 3; ++run) EXPECT_EQ(digest.ok(t.root(), c.fs), sequential);
    }
  }
}

TEST(ContentDigest, CancellationStopsEveryLane) {
  TempTree t;
  write_many_files(t);
  Digest digest;
  digest.lanes = 6;
  // Atomic because all six lanes call the stop check at once; every check after the first 40
  // returns true.
  std::atomic<int> checks{0};
  digest.cancelled = [&] { return checks.fetch_add(1) >= 40; };
  auto refused = digest.of(t.root());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().error.code, SourceErrorCodeV1::source_client_disconnected);
}

TEST(GitSourceRevision, DigestOfTheHeadCommit) {
  GitSandbox git;
  TempTree t;
  git.ok(t.root(), {"init", "-q", "repo"});
  git.ok(t.path("repo"), {"commit", "-q", "--allow-empty", "-m", "init"});
  // Pins the commit id, so that the fixed digest below is compared against a known commit.
  ASSERT_EQ(git.ok(t.path("repo"), {"rev-parse", "HEAD"}), "0ecda3d68435b49f8de8d1bbaa00149ba94664b2\n");
  const std::string expected = "sha256:5c5d464a2bcd2afdb34104ae520a7bdcc0c273979b2edc24cb6bb6289da1b9d9";
  // Takes the repository path directly; there is no file system or walk context.
  auto digest = git_source_revision(t.path("repo"), "src_g");
  ASSERT_TRUE(digest.ok());
  EXPECT_EQ(*digest, expected);

  // The working tree is not looked at; a clone at the same commit agrees.
  t.write("repo/new.txt", "uncommitted");
  // The clone is made after the uncommitted file is written; both it and the repository still give
  // the digest of the same commit.
  git.ok(t.root(), {"clone", "-q", "repo", "clone"});
  EXPECT_EQ(*git_source_revision(t.path("repo"), "src_g"), expected);
  EXPECT_EQ(*git_source_revision(t.path("clone"), "src_g"), expected);
  git.ok(t.path("repo"), {"add", "-A"});
  git.ok(t.path("repo"), {"commit", "-q", "-m", "more"});
  // A new commit moves HEAD, and the digest with it.
  EXPECT_NE(*git_source_revision(t.path("repo"), "src_g"), expected);
}

TEST(GitSourceRevision, Refusals) {
  GitSandbox git;
  TempTree t;
  git.ok(t.root(), {"init", "-q", "unborn"});
  // A folder inside a repository; it is refused below, so the root is not searched for upward.
  t.mkdir("unborn/sub");
  // HEAD's commit over the object bound, and HEAD's branch a named pipe:
  // the refusal says which, not only that HEAD names no commit.
  git.ok(t.root(), {"init", "-q", "-b", "main", "huge"});
  // The message alone is `kMaxGitObjectBytes` bytes, so with its headers the commit exceeds the
  // bound.
  const std::string message = "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\nauthor A <a@e> 1 +0000\n"
                              "committer A <a@e> 1 +0000\n\n" + std::string(kMaxGitObjectBytes, 'm');
  // `--literally` writes the object as given. The printed id ends in a newline, which `substr(0,
  // 40)` drops.
  std::string id = git.ok(t.path("huge"), {"hash-object", "-w", "-t", "commit", "--literally", "--stdin"}, message);
  git.ok(t.path("huge"), {"update-ref", "refs/heads/main", id.substr(0, 40)});
  git.ok(t.root(), {"init", "-q", "-b", "main", "piped"});
  // A named pipe stands where the branch ref file should be.
  testing::make_fifo(t.path("piped/.git/refs/heads/main"));
  struct Case {
    std::filesystem::path root;
    std::string message;
  };
  const Case cases[] = {
      {t.path("unborn"), "the repository's HEAD does not name a commit"},
      {t.path("huge"), "the repository's HEAD commit is larger than " + std::to_string(kMaxGitObjectBytes) + " bytes"},
      {t.path("piped"), "the repository file .git/refs/heads/main is not a regular file"},
      {t.path("unborn/sub"), "the registered root is not a Git repository"},
      {t.path("missing"), "the registered root is not a Git repository"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto refused = git_source_revision(c.root, "src_g");
    ASSERT_FALSE(refused.ok());
    // Every refusal here has the same code and the source id, and carries no refusal category.
    EXPECT_EQ(refused.error(), (ToolRefusal{{SourceErrorCodeV1::source_unavailable, c.message, "src_g", std::nullopt},
                                            std::nullopt}));
  }
}

}  // namespace
}  // namespace orvel::source_client
