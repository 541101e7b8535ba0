#include "lib/plexa-source-client/git/git_object_database.h"

#include <git2.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "lib/plexa-source-client/git/git_allocation_cap.h"
#include "lib/plexa-source-client/git/git_objects.h"
#include "lib/plexa-source-client/test/support/git_sandbox.h"
#include "lib/plexa-source-client/test/support/no_more_open_files.h"
#include "lib/plexa-source-client/test/support/temp_tree.h"

namespace orvel::source_client {
namespace {

namespace fs = std::filesystem;
using testing::GitSandbox;
using testing::NoMoreOpenFiles;
using testing::TempTree;

std::string without_newline(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

void put_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

/// Repositories side by side below one folder, made by real git.
struct Repos {
  GitSandbox git;
  TempTree tree;

  fs::path make(const std::string& name) {
    const fs::path root = tree.path(name);
    fs::create_directories(root);
    git.ok(root, {"init", "-q", "-b", "main", "."});
    return root;
  }
  std::string commit_file(const fs::path& root, const std::string& file, const std::string& text) {
    put_file(root / file, text);
    git.ok(root, {"add", "-A"});
    git.ok(root, {"commit", "-q", "-m", file});
    return without_newline(git.ok(root, {"rev-parse", "HEAD"}));
  }
};

/// What a read of `file` at `commit` through the repository at `root` gives:
/// its text, or the error's message.
std::string read_at(const fs::path& root, const std::string& commit, const std::string& file) {
  auto repo = GitRepository::open(root);
  if (!repo) return "error: " + repo.error().message();
  GitObjectId id{};
  git_oid oid;
  git_oid_fromstr(&oid, commit.c_str());
  std::copy(oid.id, oid.id + id.size(), id.begin());
  auto read = read_revision_file(*repo, id, file, 1 << 20);
  if (!read) return "error: " + read.error().message();
  if (!*read) return "absent";
  return *(*read)->bytes;
}

// Every line counts, comments and blank lines too; only directories are
// entries.
TEST(AlternatesLines, OneDirectoryALineEveryLineCounted) {
  struct Case {
    std::string_view text;
    std::size_t count;
    std::vector<std::string_view> entries;
  };
  const Case cases[] = {
      {"", 0, {}},
      {"/a/objects\n\n# note\r\n../b/objects\r\nc", 5, {"/a/objects", "../b/objects", "c"}},
      {"\n\r\n#only\n", 3, {}},
      {"a\rb\r\r\n", 3, {"a", "b"}},
      {"# one long comment without an end", 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const AlternatesLines lines = alternates_lines(c.text);
    EXPECT_EQ(lines.count, c.count);
    EXPECT_EQ(lines.entries, c.entries);
  }
}

// A repository that borrows every object it reads: from a directory named
// in full, or relative to the object directory that names it, also through
// an alternate's own alternates, however the file spells its lines. Packed
// and loose objects of the lender read alike.
TEST(OpenObjectDatabase, ObjectsOfBorrowedDirectoriesReadAsOwnOnes) {
  Repos repos;
  const fs::path lender = repos.make("lender");
  const std::string packed = repos.commit_file(lender, "a.md", "packed\n");
  repos.git.ok(lender, {"repack", "-a", "-d", "-q"});
  const std::string loose = repos.commit_file(lender, "b.md", "loose\n");
  const fs::path middle = repos.make("middle");
  const fs::path lender_objects = lender / ".git/objects";
  struct Case {
    const char* what;
    std::string borrower_alternates;
    std::string middle_alternates;
  };
  const Case cases[] = {
      {"named in full", lender_objects.string() + "\n", ""},
      {"relative, among comments and CRLF", "# borrowed\r\n\r\n../../../lender/.git/objects\r\n", ""},
      {"through an alternate's alternates, relative to it", "../../../middle/.git/objects\n",
       "../../../lender/.git/objects\n"},
      {"named twice", lender_objects.string() + "\n" + lender_objects.string() + "\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path borrower = repos.tree.path(std::string("borrower-") + std::to_string(&c - cases));
    fs::create_directories(borrower);
    repos.git.ok(borrower, {"init", "-q", "-b", "main", "."});
    put_file(borrower / ".git/objects/info/alternates", c.borrower_alternates);
    put_file(middle / ".git/objects/info/alternates", c.middle_alternates);
    EXPECT_EQ(read_at(borrower, packed, "a.md"), "packed\n");
    EXPECT_EQ(read_at(borrower, loose, "a.md"), "packed\n");
    EXPECT_EQ(read_at(borrower, loose, "b.md"), "loose\n");
    EXPECT_EQ(read_at(borrower, loose, "c.md"), "absent");
  }
}

// Alternates of alternates are followed as deep as Git follows them: a
// blob six directories down is read, as `git cat-file` reads it; one seven
// down is not there for either.
TEST(OpenObjectDatabase, AlternatesAreFollowedAsDeepAsGitFollowsThem) {
  struct Case {
    int depth;
    bool read;
  };
  for (const Case c : {Case{6, true}, Case{7, false}}) {
    SCOPED_TRACE(c.depth);
    Repos repos;
    const fs::path borrower = repos.make("borrower");
    fs::path objects = borrower / ".git/objects";
    for (int level = 1; level <= c.depth; ++level) {
      const fs::path lender = repos.make("lender" + std::to_string(level));
      put_file(objects / "info/alternates", (lender / ".git/objects").string() + "\n");
      objects = lender / ".git/objects";
    }
    const fs::path deepest = objects.parent_path().parent_path();
    const std::string id = without_newline(repos.git.ok(deepest, {"hash-object", "-w", "--stdin"}, "deep\n"));
    EXPECT_EQ(repos.git.run(borrower, {"cat-file", "-e", id}).success(), c.read) << "Git itself";
    auto repo = GitRepository::open(borrower);
    ASSERT_TRUE(repo.ok()) << repo.error().message();
    git_oid oid;
    ASSERT_EQ(git_oid_fromstr(&oid, id.c_str()), 0);
    GitObjectId blob{};
    std::copy(oid.id, oid.id + blob.size(), blob.begin());
    auto read = read_revision_blob(*repo, blob, 100);
    ASSERT_EQ(read.ok(), c.read) << (read.ok() ? "read" : read.error().message());
    if (c.read) {
      EXPECT_EQ(read->bytes, "deep\n");
    }
  }
}

// Abbreviated ids are looked up over every borrowed directory: one object
// found through two of them is one match, two objects sharing the prefix
// in two of them are ambiguous, as they would be in one directory.
TEST(OpenObjectDatabase, AnAbbreviatedIdIsMatchedOverEveryDirectory) {
  Repos repos;
  const fs::path first = repos.make("first");
  const fs::path second = repos.make("second");
  // Two blobs whose ids share their first four digits, one in each.
  std::map<std::string, std::string> by_prefix;
  std::string shared;
  std::string one;
  std::string other;
  for (int i = 0; shared.empty(); ++i) {
    const std::string text = "blob " + std::to_string(i);
    const std::string id = without_newline(repos.git.ok(first, {"hash-object", "--stdin"}, text));
    const auto [at, fresh] = by_prefix.emplace(id.substr(0, 4), text);
    if (fresh) continue;
    shared = id.substr(0, 4);
    one = at->second;
    other = text;
  }
  const std::string one_id = without_newline(repos.git.ok(first, {"hash-object", "-w", "--stdin"}, one));
  (void)repos.git.ok(second, {"hash-object", "-w", "--stdin"}, other);
  (void)repos.git.ok(second, {"hash-object", "-w", "--stdin"}, one);
  const fs::path borrower = repos.make("borrower");
  put_file(borrower / ".git/objects/info/alternates",
        (first / ".git/objects").string() + "\n" + (second / ".git/objects").string() + "\n");
  auto repo = GitRepository::open(borrower);
  ASSERT_TRUE(repo.ok()) << repo.error().message();
  git_odb* odb = nullptr;
  ASSERT_EQ(git_repository_odb(&odb, repo->raw()), 0);
  const auto match = [&](const std::string& prefix) {
    git_oid short_id;
    git_oid found;
    EXPECT_EQ(git_oid_fromstrn(&short_id, prefix.data(), prefix.size()), 0);
    const int error = git_odb_exists_prefix(&found, odb, &short_id, prefix.size());
    if (error != 0) return std::to_string(error);
    char hex[GIT_OID_HEXSZ + 1];
    return std::string(git_oid_tostr(hex, sizeof hex, &found));
  };
  EXPECT_EQ(match(one_id.substr(0, 12)), one_id);
  EXPECT_EQ(match(shared), std::to_string(GIT_EAMBIGUOUS));
  git_odb_object* read = nullptr;
  git_oid short_id;
  ASSERT_EQ(git_oid_fromstrn(&short_id, shared.data(), shared.size()), 0);
  EXPECT_EQ(git_odb_read_prefix(&read, odb, &short_id, shared.size()), GIT_EAMBIGUOUS);
  ASSERT_EQ(git_oid_fromstrn(&short_id, one_id.data(), 12), 0);
  ASSERT_EQ(git_odb_read_prefix(&read, odb, &short_id, 12), 0);
  EXPECT_EQ(std::string(static_cast<const char*>(git_odb_object_data(read)), git_odb_object_size(read)), one);
  git_odb_object_free(read);
  git_odb_free(odb);
}

/// An empty file at `path`.
void touch(const fs::path& path) { ::close(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)); }

// Alternates files or packs past what any real repository has are refused
// at the open, before the library builds anything for them: the lines of
// the alternates files counted as written over every file (names repeated,
// comments and blank lines included), and packs over the repository and
// what it borrows from.
TEST(OpenObjectDatabase, ObjectsSpreadPastTheBoundsAreRefusedAtTheOpen) {
  Repos repos;
  const fs::path root = repos.make("scattered");
  const fs::path lender = repos.make("lender");
  const std::string line = (lender / ".git/objects").string() + "\n";
  std::string alternates;
  for (std::size_t i = 0; i < kMaxGitAlternates / 2; ++i) alternates += i % 2 == 0 ? line : "#\n";
  put_file(root / ".git/objects/info/alternates", alternates);
  const std::string too_many_lines =
      "the repository's alternates files (objects/info/alternates, at every depth) hold more than " +
      std::to_string(kMaxGitAlternates) + " lines";
  for (const std::string& last : {line, std::string("\n"), std::string("# the last\n")}) {
    SCOPED_TRACE(last);
    put_file(lender / ".git/objects/info/alternates", alternates + last);
    auto opened = GitRepository::open(root);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message(), too_many_lines);
    EXPECT_EQ(git_error_to_source_error(opened.error(), "s").error.code,
              plexa::source::SourceErrorCodeV1::source_unavailable);
  }

  // One line fewer opens; then packs over the lender and the repository.
  put_file(lender / ".git/objects/info/alternates", alternates);
  ASSERT_TRUE(GitRepository::open(root).ok());
  for (std::size_t i = 0; i < kMaxGitPacks; ++i)
    touch((i % 2 == 0 ? root : lender) / ".git/objects/pack" / ("pack-" + std::to_string(i) + ".idx"));
  ASSERT_TRUE(GitRepository::open(root).ok());
  touch(root / ".git/objects/pack/pack-last.idx");
  auto opened = GitRepository::open(root);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message(),
            "the repository keeps its objects in more than " + std::to_string(kMaxGitPacks) + " packs");
}

// A comment costs its bytes: lenders whose alternates files are each one
// long comment line, under the bound of one file, open while their sum
// stays within the bound of the open, and past it are refused by it.
TEST(OpenObjectDatabase, CommentsInAlternatesFilesCountTowardOneBound) {
  Repos repos;
  const fs::path root = repos.make("borrower");
  const std::string comment = "#" + std::string(kMaxGitAlternatesBytes / 3, '#');
  std::string alternates;
  for (int i = 0; i < 3; ++i) {
    const fs::path lender = repos.tree.path("lender-" + std::to_string(i)) / "objects";
    put_file(lender / "info/alternates", comment);
    alternates += lender.string() + "\n";
    put_file(root / ".git/objects/info/alternates", alternates);
    auto opened = GitRepository::open(root);
    if (i < 2) {
      EXPECT_TRUE(opened.ok()) << opened.error().message();
      continue;
    }
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message(),
              "the repository's alternates files (objects/info/alternates, at every depth) hold more than " +
                  std::to_string(kMaxGitAlternatesBytes) + " bytes");
  }
}

// A pack the library cannot open for want of descriptors hides the
// objects it holds, and the library then calls them missing: the read
// says what ran out instead, and reads again once descriptors are free.
TEST(OpenObjectDatabase, AReadStarvedOfOpenFilesSaysSoRatherThanNotFound) {
  Repos repos;
  const fs::path root = repos.make("packed");
  const std::string commit = repos.commit_file(root, "a.md", "packed\n");
  repos.git.ok(root, {"repack", "-a", "-d", "-q"});
  GitObjectId head{};
  git_oid oid;
  ASSERT_EQ(git_oid_fromstr(&oid, commit.c_str()), 0);
  std::copy(oid.id, oid.id + head.size(), head.begin());
  {
    // Opened before, read after: the pack's index is opened at the read.
    auto repo = GitRepository::open(root);
    ASSERT_TRUE(repo.ok());
    const NoMoreOpenFiles starved;
    auto read = read_revision_file(*repo, head, "a.md", 100);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind(), GitAdapterError::Kind::OutOfResources);
    EXPECT_EQ(read.error().message(), "the object store could not serve this read: the process ran out of open files");
  }
  EXPECT_EQ(read_at(root, commit, "a.md"), "packed\n");
}

/// The id `hex` names.
GitObjectId object_id(const std::string& hex) {
  GitObjectId id{};
  git_oid oid;
  EXPECT_EQ(git_oid_fromstr(&oid, hex.c_str()), 0);
  std::copy(oid.id, oid.id + id.size(), id.begin());
  return id;
}

// An object that is not there is looked for in every alternate directory,
// and that costs the call: misses over many alternates end at the call's
// budget with an error naming it, after only one rescan of the directories
// for the call, and the next call looks afresh.
TEST(OpenObjectDatabase, MissesOverManyAlternatesEndAtTheCallsBudget) {
  Repos repos;
  const fs::path root = repos.make("borrower");
  const std::string present = repos.commit_file(root, "a.md", "here\n");
  constexpr int kDirectories = 200;
  std::string alternates;
  for (int i = 0; i < kDirectories; ++i) {
    const fs::path lender = repos.tree.path("lenders/" + std::to_string(i));
    fs::create_directories(lender / "pack");
    alternates += lender.string() + "\n";
  }
  put_file(root / ".git/objects/info/alternates", alternates);
  auto repo = GitRepository::open(root);
  ASSERT_TRUE(repo.ok()) << repo.error().message();
  // Each miss looks into each directory's packs and loose objects.
  constexpr std::uint64_t kLooksPerMiss = 2 * kDirectories;
  constexpr std::uint64_t kLooks = 10 * kLooksPerMiss;
  GitObjectId absent{};
  int answered = 0;
  {
    const GitUnpackBudget budget(UINT64_MAX, kLooks);
    for (; answered < 20; ++answered) {
      absent[0] = static_cast<std::uint8_t>(answered + 1);
      auto read = read_revision_blob(*repo, absent, 100);
      ASSERT_FALSE(read.ok());
      if (budget.refusal()) break;
      EXPECT_EQ(read.error().kind(), GitAdapterError::Kind::ObjectStore) << read.error().message();
    }
    ASSERT_TRUE(budget.refusal());
    // Rescanning at each miss, or asking again after a rescan that found
    // nothing, would fit half as many.
    EXPECT_GE(answered, 7);
    EXPECT_EQ(allocation_refusal_error(*budget.refusal()).message(),
              "the object store could not serve this call: its reads would look into alternate object directories "
              "more than " +
                  std::to_string(kLooks) + " times");
    EXPECT_EQ(git_error_to_source_error(allocation_refusal_error(*budget.refusal()), "s").error.code,
              plexa::source::SourceErrorCodeV1::source_budget_exhausted);
  }
  const GitUnpackBudget next(UINT64_MAX, kLooks);
  auto read = read_revision_file(*repo, object_id(present), "a.md", 100);
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(*(*read)->bytes, "here\n");
  EXPECT_FALSE(next.refusal());
}

/// A borrower of `count` empty object directories, for the calls that look
/// into every one of them.
fs::path borrower_of_many(Repos& repos, int count) {
  const fs::path root = repos.make("borrower");
  repos.commit_file(root, "a.md", "here\n");
  std::string alternates;
  for (int i = 0; i < count; ++i) {
    const fs::path lender = repos.tree.path("lenders/" + std::to_string(i));
    fs::create_directories(lender / "pack");
    alternates += lender.string() + "\n";
  }
  put_file(root / ".git/objects/info/alternates", alternates);
  return root;
}

// A stop reaches a call wherever it spends its time over the directories:
// scanning them at the open, or looking into each for an object that is
// in none. The call ends at the next directory, with the run's own error
// rather than a spent budget.
TEST(OpenObjectDatabase, ACancelledCallStopsAtTheNextDirectory) {
  Repos repos;
  const fs::path root = borrower_of_many(repos, 500);
  struct Case {
    const char* name;
    /// Directories looked at before the run is cancelled.
    int cancel_after;
    bool open_in_call;
  };
  for (const Case c : {Case{"at the open", 3, true}, Case{"on a miss", 50, false}}) {
    SCOPED_TRACE(c.name);
    std::optional<GitResult<GitRepository>> opened;
    if (!c.open_in_call) opened.emplace(GitRepository::open(root));
    int asked = 0;
    int asked_after_cancel = 0;
    auto cancelled = [&] {
      if (++asked <= c.cancel_after) return false;
      ++asked_after_cancel;
      return true;
    };
    const GitUnpackBudget budget(UINT64_MAX, kGitCallObjectLooks, cancelled);
    if (c.open_in_call) opened.emplace(GitRepository::open(root));
    ASSERT_TRUE(opened.has_value());
    GitAdapterError error = GitAdapterError::not_a_repository();
    if (!*opened) {
      error = opened->error();
    } else {
      auto read = read_revision_blob(**opened, GitObjectId{1}, 100);
      ASSERT_FALSE(read.ok());
      error = read.error();
    }
    EXPECT_EQ(error.kind(), GitAdapterError::Kind::Cancelled) << error.message();
    EXPECT_EQ(asked_after_cancel, 1) << "nothing more was looked into";
  }
}

// A stop from another thread ends a call that would otherwise look into
// every one of hundreds of directories for each of many objects.
TEST(OpenObjectDatabase, AStopFromAnotherThreadEndsACallOfManyMisses) {
  Repos repos;
  const fs::path root = borrower_of_many(repos, 500);
  auto repo = GitRepository::open(root);
  ASSERT_TRUE(repo.ok()) << repo.error().message();
  std::atomic<bool> stop{false};
  std::atomic<bool> started{false};
  std::optional<GitAdapterError> error;
  std::thread call([&] {
    const GitUnpackBudget budget(kGitCallUnpackBytes, kGitCallObjectLooks, [&] { return stop.load(); });
    GitObjectId absent{};
    for (int miss = 1; miss < 256 && !error; ++miss) {
      started = true;
      absent[0] = static_cast<std::uint8_t>(miss);
      auto read = read_revision_blob(*repo, absent, 100);
      if (!read && read.error().kind() != GitAdapterError::Kind::ObjectStore) error = read.error();
    }
  });
  while (!started) std::this_thread::yield();
  stop = true;
  call.join();
  ASSERT_TRUE(error.has_value()) << "the call ran out of misses before the stop";
  EXPECT_EQ(error->kind(), GitAdapterError::Kind::Cancelled) << error->message();
}

// A repository kept open finds, at its next call, objects and refs written
// after it opened: a commit packed and the loose objects gone, in the
// repository itself or in a directory it borrows from, and a history
// rewritten and collected (its old packs deleted, its refs packed). A
// commit written in the middle of a call that had missed it is found by
// the next call.
TEST(OpenObjectDatabase, AKeptRepositoryFindsWhatWasWrittenAfterItOpened) {
  Repos repos;
  const fs::path lender = repos.make("lender");
  repos.commit_file(lender, "a.md", "one\n");
  repos.git.ok(lender, {"gc", "-q"});
  const fs::path root = repos.make("borrower");
  put_file(root / ".git/objects/info/alternates", (lender / ".git/objects").string() + "\n");
  repos.commit_file(root, "b.md", "two\n");
  repos.git.ok(root, {"gc", "-q"});
  auto repo = GitRepository::open(root);
  ASSERT_TRUE(repo.ok()) << repo.error().message();
  const auto read = [&](const std::string& commit, const std::string& file) {
    const GitUnpackBudget call(kGitCallUnpackBytes, kGitCallObjectLooks);
    auto got = read_revision_file(*repo, object_id(commit), file, 100);
    if (!got) return "error: " + got.error().message();
    return *got ? *(*got)->bytes : std::string("absent");
  };
  const auto head = [&] {
    const GitUnpackBudget call(kGitCallUnpackBytes, kGitCallObjectLooks);
    auto got = head_commit(*repo);
    return got ? object_id_hex(*got) : "error: " + got.error().message();
  };
  ASSERT_EQ(head(), without_newline(repos.git.ok(root, {"rev-parse", "HEAD"})));

  const std::string own = repos.commit_file(root, "c.md", "three\n");
  repos.git.ok(root, {"repack", "-a", "-d", "-q"});
  EXPECT_EQ(read(own, "c.md"), "three\n");
  EXPECT_EQ(head(), own);

  const std::string borrowed = repos.commit_file(lender, "d.md", "four\n");
  repos.git.ok(lender, {"repack", "-a", "-d", "-q"});
  EXPECT_EQ(read(borrowed, "d.md"), "four\n");

  repos.git.ok(root, {"commit", "-q", "--amend", "-m", "rewritten"});
  repos.git.ok(root, {"reflog", "expire", "--expire=now", "--all"});
  repos.git.ok(root, {"gc", "-q", "--prune=now"});
  const std::string rewritten = without_newline(repos.git.ok(root, {"rev-parse", "HEAD"}));
  ASSERT_NE(rewritten, own);
  EXPECT_EQ(head(), rewritten);
  EXPECT_EQ(read(rewritten, "c.md"), "three\n");

  // Missed in a call, then written and packed: found by the next call.
  const std::string later = without_newline(repos.git.ok(lender, {"hash-object", "--stdin"}, "five\n"));
  const auto read_blob = [&] {
    auto got = read_revision_blob(*repo, object_id(later), 100);
    return got ? *got->bytes : "error: " + got.error().message();
  };
  {
    const GitUnpackBudget call(kGitCallUnpackBytes, kGitCallObjectLooks);
    EXPECT_THAT(read_blob(), ::testing::StartsWith("error: "));
    repos.commit_file(lender, "e.md", "five\n");
    repos.git.ok(lender, {"repack", "-a", "-d", "-q"});
  }
  const GitUnpackBudget next(kGitCallUnpackBytes, kGitCallObjectLooks);
  EXPECT_EQ(read_blob(), "five\n");
}

}  // namespace
}  // namespace orvel::source_client
