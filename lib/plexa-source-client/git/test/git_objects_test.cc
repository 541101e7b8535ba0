#include "lib/plexa-source-client/git/git_objects.h"

#include <git2.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "lib/plexa-source-client/admission/logical_path.h"
#include "lib/plexa-source-client/git/git_open_guard.h"
#include "lib/plexa-source-client/test/support/git_sandbox.h"
#include "lib/plexa-source-client/test/support/pack_writer.h"
#include "lib/plexa-source-client/test/support/temp_tree.h"
#include "lib/plexa-source-client/walk/test/walk_support.h"
#include "test/support/test_authority.h"

namespace orvel::source_client {
namespace {

using testing::GitSandbox;
using testing::TempTree;
using Kind = GitAdapterError::Kind;

GitObjectId id_of(std::string_view hex) {
  GitObjectId id{};
  for (std::size_t i = 0; i < id.size(); ++i) {
    id[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  }
  return id;
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

/// A repository with one commit, made by real git.
struct Repo {
  GitSandbox git;
  TempTree tree;

  Repo() { git.ok(tree.root(), {"init", "-q", "-b", "main", "."}); }
  void commit_all() {
    git.ok(tree.root(), {"add", "-A"});
    git.ok(tree.root(), {"commit", "-q", "--allow-empty", "-m", "c"});
  }
  GitObjectId head() { return id_of(trimmed(git.ok(tree.root(), {"rev-parse", "HEAD"}))); }
  GitObjectId object(const std::string& rev) { return id_of(trimmed(git.ok(tree.root(), {"rev-parse", rev}))); }
  GitRepository open() {
    auto repo = GitRepository::open(tree.root());
    EXPECT_TRUE(repo.ok());
    return std::move(repo).value();
  }
};

TEST(GitRepositoryOpen, OnlyTheRootItselfOrABareRepositoryIsARepository) {
  Repo repo;
  repo.tree.write("sub/a.txt", "a");
  repo.commit_all();
  GitSandbox git;
  TempTree other;
  git.ok(other.root(), {"init", "-q", "--bare", "bare.git"});
  git.ok(other.root(), {"init", "-q", "--object-format=sha256", "sha256"});
  other.mkdir("plain");

  EXPECT_TRUE(GitRepository::open(repo.tree.root()).ok());
  EXPECT_TRUE(GitRepository::open(other.path("bare.git")).ok());
  struct Case {
    std::filesystem::path root;
    const char* why;
  };
  const Case refused[] = {
      {repo.tree.path("sub"), "a folder inside a repository is not searched upwards"},
      {other.path("plain"), "a plain folder"},
      {other.path("sha256"), "the SHA-256 object format is not readable"},
      {other.path("missing"), "a root that does not exist"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.why);
    auto opened = GitRepository::open(c.root);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().kind(), Kind::NotARepository);
    EXPECT_EQ(opened.error().message(), "the source root is not a Git repository");
  }
}

TEST(GitRepositoryOpen, HeadOfAnUnbornBranchNamesNoCommit) {
  Repo repo;
  EXPECT_FALSE(head_commit(repo.open()).ok());
  repo.commit_all();
  auto head = head_commit(repo.open());
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(*head, repo.head());
}

// Only local object stores are read, so the library holds no certificate:
// the parse it makes of the system's bundle as it starts, and any other,
// parses nothing, even a well-formed certificate.
TEST(InitLibgit2, TheLibraryParsesNoCertificate) {
  init_libgit2();
  TempTree tree;
  tree.write("root.pem", orvel::testing::TestAuthority().root_pem());
  EXPECT_LT(git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, tree.path("root.pem").c_str(), nullptr), 0);
  EXPECT_LT(git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, nullptr, tree.root().c_str()), 0);
}

TEST(GitAdapterError, MessagesNameWhatWentWrong) {
  EXPECT_EQ(GitAdapterError::unknown_revision("v9").message(), "v9 does not name a commit in this repository");
  EXPECT_EQ(GitAdapterError::object_store("bad pack").message(),
            "the object store could not serve this read: bad pack");
  EXPECT_EQ(GitAdapterError::not_a_directory().message(), "a path in this tree is not a directory");
  EXPECT_EQ(GitAdapterError::too_many_tree_entries(2).message(),
            "this call would examine more than 2 entries; narrow the prefix, the depth, or the path filter");
  EXPECT_EQ(GitAdapterError::worktree_capture("disk full").message(),
            "uncommitted work could not be captured: disk full");
}

std::string raw_entry(std::string_view mode, std::string_view name, char id_byte = 'x') {
  std::string out(mode);
  out += ' ';
  out += name;
  out += '\0';
  out += std::string(20, id_byte);
  return out;
}

TEST(RawTreeObject, ParsesEntriesInTheObjectsOwnOrder) {
  const std::string raw = raw_entry("100644", "b") + raw_entry("40000", "a", 'y') + raw_entry("120000", "\xff");
  auto entries = parse_tree_object(raw);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].name, "b");
  EXPECT_EQ((*entries)[0].mode, 0100644u);
  EXPECT_EQ((*entries)[1].name, "a");
  EXPECT_EQ((*entries)[1].mode, 040000u);
  GitObjectId y;
  y.fill('y');
  EXPECT_EQ((*entries)[1].id, y);
  EXPECT_EQ((*entries)[2].name, "\xff");
  EXPECT_TRUE(parse_tree_object("").has_value());
}

TEST(RawTreeObject, RefusesWhatIsNotATreeObject) {
  const std::string good = raw_entry("100644", "a");
  const std::string cases[] = {
      good.substr(0, good.size() - 1),  // id one byte short
      "100644a" + good.substr(7),       // no space after the mode
      raw_entry("10064x", "a"),         // not octal
      raw_entry("", "a"),               // no mode
      "100644 a",                       // no zero byte
      good + "1",                       // a second entry cut after its first byte
  };
  for (const std::string& raw : cases) {
    SCOPED_TRACE(::testing::PrintToString(raw));
    EXPECT_FALSE(parse_tree_object(raw).has_value());
  }
}

TEST(RawTreeObject, ModesAreJudgedByFamily) {
  EXPECT_EQ(entry_kind(040000), GitEntryKind::Directory);
  EXPECT_EQ(entry_kind(0100644), GitEntryKind::File);
  EXPECT_EQ(entry_kind(0100755), GitEntryKind::File);
  EXPECT_EQ(entry_kind(0100664), GitEntryKind::File);  // written by old versions of Git
  EXPECT_EQ(entry_kind(0120000), GitEntryKind::Symlink);
  EXPECT_EQ(entry_kind(0160000), GitEntryKind::Submodule);
  EXPECT_EQ(entry_kind(0), GitEntryKind::Other);
}

TEST(ReadRevisionFile, ReadsRegularFilesOfTheCommitOnly) {
  Repo repo;
  repo.tree.write("docs/a.md", "hello\n");
  repo.tree.write("big.bin", std::string(1000, 'b'));
  repo.tree.symlink("docs/a.md", "link");
  repo.commit_all();
  repo.tree.write("docs/a.md", "edited, not committed\n");
  const GitRepository r = repo.open();
  const GitObjectId head = repo.head();

  auto a = read_revision_file(r, head, "docs/a.md", 100);
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(a->has_value());
  EXPECT_EQ((*a)->bytes, "hello\n");
  EXPECT_EQ((*a)->size, 6u);

  for (const char* absent : {"docs", "link", "missing", "docs/missing", "docs/a.md/x", "big.bin/x"}) {
    SCOPED_TRACE(absent);
    auto read = read_revision_file(r, head, absent, 100);
    ASSERT_TRUE(read.ok());
    EXPECT_FALSE(read->has_value());
  }

  auto big = read_revision_file(r, head, "big.bin", 999);
  ASSERT_TRUE(big.ok() && big->has_value());
  EXPECT_EQ((*big)->size, 1000u);
  EXPECT_FALSE((*big)->bytes.has_value());
}

TEST(ReadRevisionBlob, ABlobOverTheBoundIsAnsweredFromItsHeaderAlone) {
  Repo repo;
  // Bytes that do not compress, so that the stream is long enough to break
  // well after its header.
  std::string body(5000, '\0');
  std::uint32_t state = 1;
  for (char& c : body) c = static_cast<char>((state = state * 1103515245 + 12345) >> 24);
  repo.tree.write("f", body);
  repo.commit_all();
  const GitObjectId blob = repo.object("HEAD:f");
  const std::string hex = object_id_hex(blob);

  // Keep the zlib stream's header intact and break its body, as a disk
  // error or a hostile repository could.
  const std::filesystem::path loose = repo.tree.path(".git/objects/" + hex.substr(0, 2) + "/" + hex.substr(2));
  std::string compressed;
  {
    std::ifstream in(loose, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    compressed = ss.str();
  }
  ASSERT_GT(compressed.size(), 40u);
  for (std::size_t i = 20; i < compressed.size(); ++i) compressed[i] = static_cast<char>(compressed[i] ^ 0x5a);
  std::filesystem::permissions(loose, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  std::ofstream(loose, std::ios::binary | std::ios::trunc) << compressed;

  const GitRepository r = repo.open();
  auto header_only = read_revision_blob(r, blob, body.size() - 1);
  ASSERT_TRUE(header_only.ok()) << header_only.error().message();
  EXPECT_EQ(header_only->size, body.size());
  EXPECT_FALSE(header_only->bytes.has_value());

  auto inflated = read_revision_blob(r, blob, body.size());
  ASSERT_FALSE(inflated.ok());
  EXPECT_EQ(inflated.error().kind(), Kind::ObjectStore);
}

TEST(ReadRevisionBlob, AnObjectOfAnotherKindIsAnObjectStoreError) {
  Repo repo;
  repo.tree.write("d/f", "x");
  repo.commit_all();
  const GitRepository r = repo.open();
  for (const GitObjectId& id : {repo.object("HEAD:d"), repo.head(), id_of("0123456789012345678901234567890123456789")}) {
    auto read = read_revision_blob(r, id, 1 << 20);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind(), Kind::ObjectStore);
  }
}

/// `read`, run on a thread of its own, within a bound that only a read
/// that never ends misses: the process ends there, as the read's thread
/// cannot be stopped.
GitResult<GitBlobRead> read_or_give_up(std::function<GitResult<GitBlobRead>()> read) {
  auto done = std::make_shared<std::promise<GitResult<GitBlobRead>>>();
  auto answer = done->get_future();
  std::thread([done, read] { done->set_value(read()); }).detach();
  if (answer.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    ADD_FAILURE() << "the read is still going";
    std::_Exit(1);
  }
  return answer.get();
}

// A loose object cut short by a crash or a disk fault is a corrupt object:
// its read fails at once, at any length, where it used to inflate forever
// on one core. A whole one of the same size still reads, and a cancelled
// call's read of it stops.
TEST(ReadRevisionBlob, ALooseObjectCutShortFailsItsReadAndACancelledOneStops) {
  Repo repo;
  // Letters at random: a stream of some 60 KB, cut well inside its body.
  std::string body(96 * 1024, 'a');
  std::uint32_t state = 7;
  for (char& c : body) c = static_cast<char>('a' + ((state = state * 1103515245 + 12345) >> 16) % 26);
  repo.tree.write("big.txt", body);
  repo.commit_all();
  const GitObjectId blob = repo.object("HEAD:big.txt");
  const std::string hex = object_id_hex(blob);
  const std::filesystem::path loose = repo.tree.path(".git/objects/" + hex.substr(0, 2) + "/" + hex.substr(2));
  std::string compressed;
  {
    std::ifstream in(loose, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    compressed = ss.str();
  }
  std::filesystem::permissions(loose, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);

  {
    const GitRepository r = repo.open();
    bool asked = false;
    const GitUnpackBudget budget(UINT64_MAX, UINT64_MAX, [&] { return asked = true; });
    auto stopped = read_revision_blob(r, blob, body.size());
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().kind(), Kind::Cancelled);
    EXPECT_TRUE(asked);
  }
  for (const std::size_t percent : {30, 40, 50, 99}) {
    SCOPED_TRACE(percent);
    std::ofstream(loose, std::ios::binary | std::ios::trunc) << compressed.substr(0, compressed.size() * percent / 100);
    const GitRepository r = repo.open();
    auto read = read_or_give_up([&] {
      r.bind_to_thread();
      return read_revision_blob(r, blob, body.size());
    });
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind(), Kind::ObjectStore) << read.error().message();
  }
  std::ofstream(loose, std::ios::binary | std::ios::trunc) << compressed;
  const GitRepository r = repo.open();
  auto whole = read_or_give_up([&] {
    r.bind_to_thread();
    return read_revision_blob(r, blob, body.size());
  });
  ASSERT_TRUE(whole.ok()) << whole.error().message();
  EXPECT_EQ(whole->bytes, body);
}

std::vector<std::string> listed(const GitResult<std::vector<RevisionTreeEntry>>& entries) {
  std::vector<std::string> out;
  if (!entries.ok()) {
    out.push_back("error: " + entries.error().message());
    return out;
  }
  for (const RevisionTreeEntry& e : *entries) {
    out.push_back(e.kind == FileKind::Directory ? e.path + "/" : e.path + " " + std::to_string(e.size));
  }
  return out;
}

TEST(ListRevisionTree, AdmittedEntriesInTreeOrderWithSizesFromHeaders) {
  Repo repo;
  repo.tree.write("docs/a.md", "12345");
  repo.tree.write("docs/build/b.md", "1");
  repo.tree.write("docs/deep/er/c.md", "");
  repo.tree.write("src/x.js", "x");
  repo.tree.write(".env", "SECRET");
  repo.tree.symlink("docs/a.md", "link");
  repo.git.ok(repo.tree.root(), {"update-index", "--add", "--cacheinfo",
                                 "160000,0123456789012345678901234567890123456789,sub"});
  repo.commit_all();
  repo.tree.write("docs/a.md", "edited on disk only");
  const GitRepository r = repo.open();
  const GitObjectId head = repo.head();
  const CompiledAdapterPolicy defaults = testing::compiled();
  const CompiledAdapterPolicy docs_only = testing::compiled({{"docs/**"}, {}, true});
  struct Case {
    const char* what;
    std::string start;
    const CompiledAdapterPolicy& policy;
    TreeListLimits limits;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"depth first, a directory before its contents", "", defaults, {false, 0, 100, 3, true},
       {"docs/", "docs/a.md 5", "docs/deep/", "docs/deep/er/", "src/", "src/x.js 1"}},
      {"the include set decides over the default set", "", docs_only, {false, 0, 100, 8, false},
       {"docs/a.md 5", "docs/build/b.md 1", "docs/deep/er/c.md 0"}},
      {"a start below the root", "docs/deep", defaults, {false, 0, 100, 8, false}, {"docs/deep/er/c.md 0"}},
      {"an absent start lists nothing", "nowhere", defaults, {false, 0, 100, 8, false}, {}},
      {"a start that is a file", "docs/a.md", defaults, {false, 0, 100, 8, false},
       {"error: a path in this tree is not a directory"}},
      {"exactly max_entries", "src", defaults, {false, 0, 1, 8, false}, {"src/x.js 1"}},
      {"one entry more, even a skipped one", "", docs_only, {false, 0, 3, 8, false},
       {"error: this call would examine more than 3 entries; narrow the prefix, the depth, or the path filter"}},
      {"the examined bound counts skipped entries", "", defaults, {true, 2, 100, 8, false},
       {"error: this call would examine more than 2 entries; narrow the prefix, the depth, or the path filter"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(listed(list_revision_tree(r, head, c.start, c.policy, c.limits)), c.expected);
  }
}

/// A commit of `tree` on main, made from the raw tree by real git.
GitObjectId commit_tree_on_main(Repo& repo, const std::string& tree) {
  const std::string commit = trimmed(repo.git.ok(repo.tree.root(), {"commit-tree", tree, "-m", "c"}));
  repo.git.ok(repo.tree.root(), {"update-ref", "refs/heads/main", commit});
  return id_of(commit);
}

std::string hash_tree_literally(Repo& repo, const std::string& raw) {
  return trimmed(repo.git.ok(repo.tree.root(), {"hash-object", "-w", "-t", "tree", "--literally", "--stdin"}, raw));
}

/// A raw tree entry of a file whose id is `hex`.
std::string file_entry(std::string_view name, const std::string& hex) {
  const GitObjectId id = id_of(hex);
  return "100644 " + std::string(name) + std::string(1, '\0') + std::string(id.begin(), id.end());
}

// Trees that each name one subtree four times: 4^6 files from a few
// hundred bytes. The listing stops at its examined-entries bound, and at
// a cancellation, long before it would have listed them all.
TEST(ListRevisionTree, ATreeBombStopsAtTheExaminedBoundOrACancellation) {
  Repo repo;
  std::string tree = trimmed(repo.git.ok(repo.tree.root(), {"hash-object", "-w", "--stdin"}, "x"));
  std::string kind = "blob";
  std::string mode = "100644";
  for (int level = 0; level < 6; ++level) {
    std::string listing;
    for (const char* name : {"a", "b", "c", "d"}) listing += mode + " " + kind + " " + tree + "\t" + name + "\n";
    tree = trimmed(repo.git.ok(repo.tree.root(), {"mktree"}, listing));
    kind = "tree";
    mode = "040000";
  }
  const GitObjectId head = commit_tree_on_main(repo, tree);
  const GitRepository r = repo.open();
  TreeListLimits limits{true, 1000, 100000, 32, false};
  EXPECT_EQ(listed(list_revision_tree(r, head, "", testing::compiled(), limits)),
            std::vector<std::string>{
                "error: this call would examine more than 1000 entries; narrow the prefix, the depth, or the path "
                "filter"});
  int asked = 0;
  limits.max_examined = 100000;
  limits.cancelled = [&] { return ++asked == 3; };
  auto cancelled = list_revision_tree(r, head, "", testing::compiled(), limits);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().kind(), Kind::Cancelled);
  EXPECT_EQ(asked, 3) << "asked every 64 entries, until it said yes";
  EXPECT_EQ(git_error_to_source_error(cancelled.error(), "s").error.code,
            plexa::source::SourceErrorCodeV1::source_client_disconnected);
}

// A name is judged by the path it would make before that path is built:
// up to the bound it lists, one byte past it is left out like any path no
// tool may name, and so is everything below a directory past it.
TEST(ListRevisionTree, APathPastTheBoundIsLeftOutWithWhatIsBelowIt) {
  Repo repo;
  const std::string blob = trimmed(repo.git.ok(repo.tree.root(), {"hash-object", "-w", "--stdin"}, "x"));
  const std::string at_bound(kMaxLogicalPathBytes - 4, 'a');  // "dir/" and the name: the bound exactly
  const std::string past_bound(kMaxLogicalPathBytes - 3, 'b');
  const std::string inner =
      hash_tree_literally(repo, file_entry(at_bound, blob) + file_entry(past_bound, blob));
  const GitObjectId inner_id = id_of(inner);
  const auto tree_entry = [&](std::string_view name) {
    return "40000 " + std::string(name) + std::string(1, '\0') + std::string(inner_id.begin(), inner_id.end());
  };
  const std::string root_name(kMaxLogicalPathBytes, 'r');
  const std::string long_dir(kMaxLogicalPathBytes + 1, 'd');
  const std::string tree = hash_tree_literally(
      repo, tree_entry(long_dir) + tree_entry("dir") + file_entry(root_name + "x", blob) + file_entry(root_name, blob));
  const GitObjectId head = commit_tree_on_main(repo, tree);
  const GitRepository r = repo.open();
  EXPECT_EQ(listed(list_revision_tree(r, head, "", testing::compiled(), {true, 100, 100, 8, true})),
            (std::vector<std::string>{"dir/", "dir/" + at_bound + " 1", root_name + " 1"}));
}

// Directories that all name one subtree holding a name of 64 KiB: each read
// of that subtree counts its bytes against the examined bound, so the walk
// stops after a handful of them instead of inflating it once per directory;
// within the bound it lists the directories alone.
TEST(ListRevisionTree, ASubtreeOfLongNamesCountsItsBytesEachTimeItIsRead) {
  Repo repo;
  const std::string blob = trimmed(repo.git.ok(repo.tree.root(), {"hash-object", "-w", "--stdin"}, "x"));
  const std::string inner = hash_tree_literally(repo, file_entry(std::string(64 << 10, 'n'), blob));
  std::string listing;
  for (int i = 0; i < 10; ++i) listing += "040000 tree " + inner + "\td" + std::to_string(i) + "\n";
  const GitObjectId head = commit_tree_on_main(repo, trimmed(repo.git.ok(repo.tree.root(), {"mktree"}, listing)));
  const GitRepository r = repo.open();
  // Each read weighs 256 entries: ten of them and the ten directories
  // pass 2,000.
  EXPECT_EQ(listed(list_revision_tree(r, head, "", testing::compiled(), {true, 2000, 100, 8, true})),
            std::vector<std::string>{
                "error: this call would examine more than 2000 entries; narrow the prefix, the depth, or the path "
                "filter"});
  std::vector<std::string> directories;
  for (int i = 0; i < 10; ++i) directories.push_back("d" + std::to_string(i) + "/");
  EXPECT_EQ(listed(list_revision_tree(r, head, "", testing::compiled(), {true, 3000, 100, 8, true})), directories);
}

// Git never writes one name twice in a tree, but clone accepts a tree that
// does: it lists as one file, the first, which is also what a read finds.
TEST(ListRevisionTree, ARepeatedNameIsItsFirstEntryOnly) {
  Repo repo;
  const std::string first = trimmed(repo.git.ok(repo.tree.root(), {"hash-object", "-w", "--stdin"}, "first"));
  const std::string second = trimmed(repo.git.ok(repo.tree.root(), {"hash-object", "-w", "--stdin"}, "second!"));
  const std::string tree = hash_tree_literally(repo, file_entry("a.md", first) + file_entry("a.md", second));
  const GitObjectId head = commit_tree_on_main(repo, tree);
  const GitRepository r = repo.open();
  EXPECT_EQ(listed(list_revision_tree(r, head, "", testing::compiled(), {false, 0, 100, 8, false})),
            std::vector<std::string>{"a.md 5"});
  auto read = read_revision_file(r, head, "a.md", 100);
  ASSERT_TRUE(read.ok() && read->has_value());
  EXPECT_EQ((*read)->bytes, "first");
}

// A commit or tree over the bound is refused before it is parsed: a hostile
// repository's huge message or tree is never inflated.
TEST(GitObjects, CommitsAndTreesOverTheBoundAreRefusedUnread) {
  Repo repo;
  const std::string blob = trimmed(repo.git.ok(repo.tree.root(), {"hash-object", "-w", "--stdin"}, "x"));
  const std::string entry = file_entry("f.md", blob);
  std::string big_tree;
  while (big_tree.size() <= kMaxGitObjectBytes) big_tree += entry;
  const std::string small_tree = hash_tree_literally(repo, entry);
  const std::string huge_message =
      "tree " + small_tree + "\nauthor A <a@e> 1700000000 +0000\ncommitter A <a@e> 1700000000 +0000\n\n" +
      std::string(kMaxGitObjectBytes, 'a');
  const std::string huge_commit = trimmed(repo.git.ok(
      repo.tree.root(), {"hash-object", "-w", "-t", "commit", "--literally", "--stdin"}, huge_message));
  const GitObjectId big_tree_commit = commit_tree_on_main(repo, hash_tree_literally(repo, big_tree));
  const std::string too_large =
      "the object store could not serve this read: the object, or a delta base it is stored against, is larger than " +
      std::to_string(kMaxGitObjectBytes) + " bytes";

  const GitRepository r = repo.open();
  auto read = read_revision_file(r, big_tree_commit, "f.md", 100);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), too_large);
  auto listing = list_revision_tree(r, big_tree_commit, "", testing::compiled(), {false, 0, 100, 8, false});
  ASSERT_FALSE(listing.ok());
  EXPECT_EQ(listing.error().message(), too_large);
  repo.git.ok(repo.tree.root(), {"update-ref", "refs/heads/main", huge_commit});
  auto head = head_commit(repo.open());
  ASSERT_FALSE(head.ok());
  EXPECT_EQ(head.error().message(), too_large);
}

/// Puts a pack into `repo` holding the commit `base` whole and the commit
/// `target` stored as a change of it, as Git stores one version of an
/// object against another; gives `target`'s id.
std::string pack_commit_as_delta(Repo& repo, std::string_view base, std::string_view target) {
  testing::PackWriter pack;
  const std::size_t whole = pack.add_whole(testing::PackType::Commit, base, testing::git_object_id("commit", base));
  const std::string id = testing::git_object_id("commit", target);
  pack.add_delta(whole, testing::delta_header(base.size(), target.size()) + testing::delta_insert(target), id);
  pack.write(repo.tree.path(".git/objects/pack"));
  return testing::hex_of(id);
}

// The bound holds for everything the library unpacks on the way to an
// object, not only for the object: a small commit stored as a change of one
// over the bound is refused too, where its header alone passed.
TEST(GitObjects, AnObjectStoredAsAChangeOfOneOverTheBoundIsRefused) {
  Repo repo;
  const std::string tree = hash_tree_literally(repo, "");
  const std::string head = "tree " + tree + "\nauthor A <a@e> 1700000000 +0000\ncommitter A <a@e> 1700000000 +0000\n\n";
  const std::string small_base = head + "base\n";
  const std::string huge_base = head + std::string(kMaxGitObjectBytes, 'a');
  const std::string too_large =
      "the object store could not serve this read: the object, or a delta base it is stored against, is larger than " +
      std::to_string(kMaxGitObjectBytes) + " bytes";
  struct Case {
    const std::string& base;
    const char* target;
    bool refused;
  };
  for (const Case& c : {Case{small_base, "small\n", false}, Case{huge_base, "on a huge base\n", true}}) {
    SCOPED_TRACE(c.target);
    const std::string target = pack_commit_as_delta(repo, c.base, head + c.target);
    repo.git.ok(repo.tree.root(), {"update-ref", "refs/heads/main", target});
    auto commit = head_commit(repo.open());
    if (c.refused) {
      ASSERT_FALSE(commit.ok());
      EXPECT_EQ(commit.error().message(), too_large);
    } else {
      ASSERT_TRUE(commit.ok()) << commit.error().message();
      EXPECT_EQ(object_id_hex(*commit), target);
    }
  }
}

/// A commit on main whose tree holds `name` as the blob `id` (raw), which
/// may live only in a pack the test wrote.
GitObjectId commit_file(Repo& repo, std::string_view name, const std::string& id) {
  return commit_tree_on_main(repo, hash_tree_literally(repo, file_entry(name, testing::hex_of(id))));
}

// A blob is read under a bound on each delta base as a commit or tree is:
// a 12-byte file stored as a change of a blob past the bound is refused
// before the base is allocated, naming the bound; one whose base is within
// it reads, and so does a blob past the bound stored whole.
TEST(GitObjects, ABlobStoredAsAChangeOfOnePastTheBaseBoundIsRefused) {
  const std::string small = "twelve bytes";
  const std::string within(kMaxGitBlobBaseBytes / 2, 'w');
  const std::string past(kMaxGitBlobBaseBytes + 1, 'p');
  struct Case {
    const char* what;
    const std::string& base;
    bool refused;
  };
  for (const Case& c : {Case{"a base within the bound", within, false}, Case{"a base past it", past, true}}) {
    SCOPED_TRACE(c.what);
    Repo repo;
    testing::PackWriter pack;
    const std::size_t base = pack.add_whole(testing::PackType::Blob, c.base, std::string(20, 'b'));
    const std::string id = testing::git_object_id("blob", small);
    pack.add_delta(base, testing::delta_header(c.base.size(), small.size()) + testing::delta_insert(small), id);
    pack.write(repo.tree.path(".git/objects/pack"));
    const GitObjectId head = commit_file(repo, "small.txt", id);
    auto read = read_revision_file(repo.open(), head, "small.txt", 1 << 20);
    if (c.refused) {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error(), GitAdapterError::object_too_large(kMaxGitBlobBaseBytes));
    } else {
      ASSERT_TRUE(read.ok()) << read.error().message();
      ASSERT_TRUE(read->has_value());
      EXPECT_EQ((*read)->bytes, small);
    }
  }
  Repo repo;
  testing::PackWriter pack;
  const std::string id = testing::git_object_id("blob", past);
  pack.add_whole(testing::PackType::Blob, past, id);
  pack.write(repo.tree.path(".git/objects/pack"));
  auto read = read_revision_file(repo.open(), commit_file(repo, "big.log", id), "big.log", past.size());
  ASSERT_TRUE(read.ok()) << read.error().message();
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->bytes->size(), past.size());
}

// A chain of changes whose every link passes the cap still ends: what the
// reads under one budget unpack adds up, and past the budget the read
// fails naming it; a second budget reads the same file whole.
TEST(GitObjects, AChainOfChangesStopsAtTheUnpackBudget) {
  Repo repo;
  testing::PackWriter pack;
  std::string text(1 << 20, 'c');
  std::size_t link = pack.add_whole(testing::PackType::Blob, text, std::string(20, '\0'));
  for (int i = 1; i <= 40; ++i) {
    const std::string more = std::to_string(i);
    const std::string id =
        i == 40 ? testing::git_object_id("blob", text + more) : std::string(20, static_cast<char>(i));
    link = pack.add_delta(link,
                          testing::delta_header(text.size(), text.size() + more.size()) +
                              testing::delta_copy(0, text.size()) + testing::delta_insert(more),
                          id);
    text += more;
  }
  pack.write(repo.tree.path(".git/objects/pack"));
  const GitObjectId head = commit_file(repo, "chain.log", testing::git_object_id("blob", text));
  const GitRepository r = repo.open();
  {
    const GitUnpackBudget budget(8 << 20);
    auto read = read_revision_file(r, head, "chain.log", 2 << 20);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), GitAdapterError::unpack_budget_exhausted(8 << 20));
    EXPECT_EQ(read.error().message(),
              "the object store could not serve this call: its reads would unpack more than 8388608 bytes");
    EXPECT_EQ(budget.refusal(), (GitAllocationRefusal{GitAllocationRefusal::Bound::Call, 8 << 20}));
  }
  // On a thread the library has not served yet, saying "out of memory"
  // allocates the thread's error state under the spent budget: the read
  // still ends with the budget named.
  std::thread([&] {
    r.bind_to_thread();
    const GitUnpackBudget budget(8 << 20);
    auto read = read_revision_file(r, head, "chain.log", 2 << 20);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), GitAdapterError::unpack_budget_exhausted(8 << 20));
  }).join();
  r.bind_to_thread();
  const GitUnpackBudget budget(256 << 20);
  auto read = read_revision_file(r, head, "chain.log", 2 << 20);
  ASSERT_TRUE(read.ok()) << read.error().message();
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->bytes, text);
  EXPECT_FALSE(budget.refusal());
}

/// What a source's first reads meet: the repository, its HEAD commit and
/// the one file of that commit.
GitResult<bool> open_and_read(const std::filesystem::path& root) {
  auto repo = GitRepository::open(root);
  if (!repo) return std::move(repo).error();
  auto head = head_commit(*repo);
  if (!head) return std::move(head).error();
  auto read = read_revision_file(*repo, *head, "a.md", 1 << 20);
  if (!read) return std::move(read).error();
  return read->has_value();
}

/// The loose object file of `rev`'s object in `repo`.
std::filesystem::path loose_object(Repo& repo, const std::string& rev) {
  const std::string hex = object_id_hex(repo.object(rev));
  return repo.tree.path(".git/objects") / hex.substr(0, 2) / hex.substr(2);
}

// Every file the library opens goes through the open guard, whoever names
// it: the config, a file it includes, a loose ref, a loose object, an
// alternate's own alternates. A named pipe there (nothing ever writes to
// these) refuses the read at once, naming the file, instead of hanging it;
// a regular file where the pipe was reads again.
TEST(GitOpenGuard, ASpecialFileAnywhereTheLibraryOpensIsRefusedNamed) {
  struct Case {
    const char* what;
    std::function<std::filesystem::path(Repo&)> plant;  // the pipe's path
    const char* shown;  // the tail of the name the refusal gives
  };
  const std::vector<Case> cases = {
      {"config", [](Repo& r) { return r.tree.path(".git/config"); }, ".git/config"},
      {"a config include",
       [](Repo& r) {
         r.git.ok(r.tree.root(), {"config", "include.path", "extra.inc"});
         return r.tree.path(".git/extra.inc");
       },
       ".git/extra.inc"},
      {"a loose ref", [](Repo& r) { return r.tree.path(".git/refs/heads/main"); }, ".git/refs/heads/main"},
      {"packed-refs",
       [](Repo& r) {
         r.git.ok(r.tree.root(), {"pack-refs", "--all"});
         return r.tree.path(".git/packed-refs");
       },
       ".git/packed-refs"},
      {"a loose object", [](Repo& r) { return loose_object(r, "HEAD:a.md"); }, ""},
      {"an alternate's alternates",
       [](Repo& r) {
         r.tree.mkdir("other/objects/info");
         r.tree.write(".git/objects/info/alternates", r.tree.path("other/objects").string() + "\n");
         return r.tree.path("other/objects/info/alternates");
       },
       "other/objects/info/alternates"},
      {"shallow", [](Repo& r) { return r.tree.path(".git/shallow"); }, ".git/shallow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Repo repo;
    repo.tree.write("a.md", "one\n");
    repo.commit_all();
    const std::filesystem::path at = c.plant(repo);
    std::string shown = c.shown;
    if (shown.empty()) shown = std::filesystem::path(".git") / at.lexically_relative(repo.tree.path(".git"));
    std::filesystem::remove(at);
    testing::make_fifo(at);
    auto read = open_and_read(repo.tree.root());
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind(), Kind::SpecialRepositoryFile) << read.error().message();
    EXPECT_TRUE(read.error().message().ends_with(shown + " is not a regular file")) << read.error().message();
    EXPECT_EQ(git_error_to_source_error(read.error(), "s").error.code,
              plexa::source::SourceErrorCodeV1::source_unavailable);
  }
  // A `.git` file naming the Git directory elsewhere leads the guard there.
  Repo repo;
  repo.tree.write("a.md", "one\n");
  repo.commit_all();
  std::filesystem::rename(repo.tree.path(".git"), repo.tree.path("elsewhere.git"));
  repo.tree.write(".git", "gitdir: elsewhere.git\n");
  repo.git.ok(repo.tree.root(), {"pack-refs", "--all"});
  EXPECT_TRUE(open_and_read(repo.tree.root()).ok());
  std::filesystem::remove(repo.tree.path("elsewhere.git/packed-refs"));
  testing::make_fifo(repo.tree.path("elsewhere.git/packed-refs"));
  auto read = open_and_read(repo.tree.root());
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), "the repository file elsewhere.git/packed-refs is not a regular file");
}

// A file the library reads whole is refused past its bound before it is
// read: a sparse gigabyte costs neither memory nor time. Each file keeps
// its real start, so only the size is wrong.
TEST(GitOpenGuard, AFileReadWholePastItsBoundIsRefusedUnread) {
  struct Case {
    const char* file;
    std::uint64_t bound;
  };
  const std::vector<Case> cases = {
      {".git/HEAD", kMaxGitPointerFileBytes},     {".git/refs/heads/main", kMaxGitPointerFileBytes},
      {".git/packed-refs", kMaxPackedRefsBytes},  {".git/config", kMaxGitConfigBytes},
      {".git/extra.inc", kMaxGitConfigBytes},     {".git", kMaxGitPointerFileBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Repo repo;
    repo.tree.write("a.md", "one\n");
    repo.commit_all();
    repo.git.ok(repo.tree.root(), {"config", "include.path", "extra.inc"});
    repo.tree.write(".git/extra.inc", "[core]\n");
    // Packed only, so that the lookup of HEAD's branch reads packed-refs.
    if (std::string_view(c.file) == ".git/packed-refs") repo.git.ok(repo.tree.root(), {"pack-refs", "--all"});
    if (std::string_view(c.file) == ".git") {
      std::filesystem::rename(repo.tree.path(".git"), repo.tree.path("elsewhere.git"));
      repo.tree.write(".git", "gitdir: elsewhere.git\n");
    }
    // Exactly the bound still reads; a byte more does not.
    std::filesystem::resize_file(repo.tree.path(c.file), c.bound);
    auto at_bound = open_and_read(repo.tree.root());
    if (!at_bound) {
      EXPECT_NE(at_bound.error().kind(), Kind::RepositoryFileTooLarge) << at_bound.error().message();
    }
    std::filesystem::resize_file(repo.tree.path(c.file), 1u << 30);
    auto read = open_and_read(repo.tree.root());
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind(), Kind::RepositoryFileTooLarge) << read.error().message();
    EXPECT_EQ(read.error().message(),
              std::string("the repository file ") + c.file + " is larger than " + std::to_string(c.bound) + " bytes");
  }
}

// A loose object's file is bounded by what its header declares: a large
// real object still opens and reads, while the same object followed by a
// gigabyte of nothing is refused without reading it.
TEST(GitOpenGuard, ALooseObjectIsBoundedByTheSizeItDeclares) {
  Repo repo;
  std::string big;
  std::uint32_t x = 1;
  while (big.size() < (300u << 10)) {
    x = x * 1103515245 + 12345;
    big += static_cast<char>('a' + (x >> 16) % 26);
  }
  repo.tree.write("a.md", big);
  repo.commit_all();
  const std::filesystem::path file = loose_object(repo, "HEAD:a.md");
  ASSERT_GT(std::filesystem::file_size(file), kMaxGitPointerFileBytes);
  auto read = open_and_read(repo.tree.root());
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_TRUE(*read);
  // Padding past the stream changes nothing Git reads, only the size.
  std::filesystem::permissions(file, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  std::filesystem::resize_file(file, 1u << 30);
  auto padded = open_and_read(repo.tree.root());
  ASSERT_FALSE(padded.ok());
  EXPECT_EQ(padded.error().kind(), Kind::RepositoryFileTooLarge) << padded.error().message();
}

TEST(GitOpenGuard, BoundsFollowWhatAPathNames) {
  const std::optional<std::uint64_t> mapped;
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"/r/.git/HEAD", kMaxGitPointerFileBytes},
      {"/r/.git/ORIG_HEAD", kMaxGitPointerFileBytes},
      {"/r/.git/refs/tags/v1", kMaxGitPointerFileBytes},
      {"/r/.git", kMaxGitPointerFileBytes},
      {"/r/.git/worktrees/w/commondir", kMaxGitPointerFileBytes},
      {"/r/.git/packed-refs", kMaxPackedRefsBytes},
      {"/r/.git/config", kMaxGitConfigBytes},
      {"/r/included.txt", kMaxGitConfigBytes},
      {"/r/.git/objects/info/alternates", kMaxGitConfigBytes},
      {"/r/.git/logs/refs/heads/main", kMaxGitConfigBytes},
      {"/r/.git/logs/HEAD", kMaxGitConfigBytes},
      {"/var/logs/r/.git/HEAD", kMaxGitPointerFileBytes},
      {"/r/.git/objects/pack/pack-1.pack", mapped},
      {"/r/.git/objects/pack/pack-1.idx", mapped},
      {"/r/.git/objects/ab/" + std::string(38, 'c'), mapped},
      // Not quite a loose object's name: read whole like any other file.
      {"/r/.git/objects/ab/" + std::string(37, 'c'), kMaxGitConfigBytes},
      {"/r/.git/objects/xb/" + std::string(38, 'c'), kMaxGitConfigBytes},
  };
  for (const auto& [path, bound] : cases) EXPECT_EQ(git_whole_read_bound(path), bound) << path;
}

TEST(GitErrorToSourceError, CodesByVariantAndMessagesCutOnACharacterBoundary) {
  using plexa::source::SourceErrorCodeV1;
  EXPECT_EQ(git_error_to_source_error(GitAdapterError::not_a_repository(), "s").error.code,
            SourceErrorCodeV1::source_unavailable);
  EXPECT_EQ(git_error_to_source_error(GitAdapterError::too_many_tree_entries(5), "s").error.code,
            SourceErrorCodeV1::source_budget_exhausted);
  // "the object store could not serve this read: " is 44 bytes; three-byte
  // characters after it put byte 1,024 inside one.
  std::string euros;
  for (int i = 0; i < 400; ++i) euros += "\xe2\x82\xac";
  const ToolRefusal cut = git_error_to_source_error(GitAdapterError::object_store(euros), "s");
  EXPECT_EQ(cut.error.code, SourceErrorCodeV1::source_tool_denied);
  EXPECT_EQ(cut.error.message.size(), 44u + 3 * 326);
  EXPECT_EQ(cut.error.source_id, "s");
  EXPECT_EQ(cut.category, std::nullopt);
}

}  // namespace
}  // namespace orvel::source_client
