#include "lib/plexa-source-client/tools/git_pin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "lib/base/sha256.h"
#include "lib/plexa-source-client/git/attached_git_dir.h"
#include "lib/plexa-source-client/tools/content.h"
#include "lib/plexa-source-client/tools/test/git_tool_support.h"

namespace orvel::source_client {
namespace {

using plexa::source::SourceKindV1;
using testing::compiled;
using testing::FixedRandomSource;
using testing::GitRepo;
using testing::TempTree;

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Pinner {
  CompiledAdapterPolicy policy = compiled({}, SourceKindV1::git);
  OsFileSystem file_system;
  FixedRandomSource random;
  TempTree temporaries;

  PinOptions capture() const {
    PinOptions options;
    options.capture_base_dir = temporaries.root();
    options.max_capture_file_bytes = 1 << 20;
    options.capture_uncommitted = true;
    return options;
  }
  GitResult<PinnedGitRevision> pin(const std::filesystem::path& root, const PinOptions& options = {}) const {
    return pin_git_revision(root, policy, file_system, random, options);
  }
};

TEST(PinGitRevision, RevisionIdOfTheEmptyTreeCommit) {
  GitRepo repo;
  repo.git.ok(repo.tree.root(), {"commit", "-q", "--allow-empty", "-m", "init"});
  ASSERT_EQ(repo.rev("HEAD"), "0ecda3d68435b49f8de8d1bbaa00149ba94664b2");
  Pinner pinner;
  auto pinned = pinner.pin(repo.tree.root());
  ASSERT_TRUE(pinned.ok()) << pinned.error().message();
  EXPECT_EQ(pinned->pin.revision_id,
            "git.0ecda3d68435.6734a0df2437525e06599d666d21ec9467037ec7f494ecea4cb854b75ec372c8");
  const std::string record =
      "source-revision/git/v1\n0ecda3d68435b49f8de8d1bbaa00149ba94664b2\npolicy=" + pinner.policy.policy_hash +
      "\ndirty=none";
  EXPECT_EQ(pinned->pin.revision_id, "git.0ecda3d68435." + sha256_prefixed(record).substr(7));
  EXPECT_EQ(pinned->pin.revision_id.size(), 81u);
  EXPECT_EQ(pinned->root, repo.tree.root());
  EXPECT_FALSE(pinned->pin.capture_dir);
  EXPECT_FALSE(pinned->pin.dirty_patch_hash);
  EXPECT_TRUE(pinned->pin.untracked.empty());
  EXPECT_TRUE(pinned->open_repository().ok());
}

TEST(PinGitRevision, TheIdFollowsTheCommitAndThePolicyOnly) {
  GitRepo repo;
  repo.tree.write("a.md", "a\n");
  const std::string first = repo.commit_all();
  repo.tree.write("a.md", "b\n");
  repo.commit_all();
  Pinner pinner;
  auto head = pinner.pin(repo.tree.root());
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(head->pin.revision_id, pinner.pin(repo.tree.root())->pin.revision_id);
  EXPECT_TRUE(head->pin.revision_id.starts_with("git." + repo.rev("HEAD").substr(0, 12) + "."));

  PinOptions at_first;
  at_first.revision = "HEAD~1";
  auto older = pinner.pin(repo.tree.root(), at_first);
  ASSERT_TRUE(older.ok());
  EXPECT_EQ(object_id_hex(older->pin.commit), first);

  Pinner other;
  other.policy = compiled({{}, {"drafts/**"}, true}, SourceKindV1::git);
  EXPECT_NE(other.pin(repo.tree.root())->pin.revision_id, head->pin.revision_id);
}

// A pin keeps the repository it opened for its calls: once the repository
// can no longer be opened, calls one after another still read through the
// kept handle, while a call made while that handle is busy gets a handle
// of its own (here it cannot) rather than sharing it.
TEST(PinGitRevision, CallsReadThroughTheHandleThePinOpened) {
  GitRepo repo;
  repo.tree.write("a.md", "a\n");
  repo.commit_all();
  Pinner pinner;
  auto pinned = pinner.pin(repo.tree.root());
  ASSERT_TRUE(pinned.ok()) << pinned.error().message();
  std::filesystem::remove(repo.tree.path(".git/HEAD"));
  const PinnedGitRevision copy = *pinned;
  const PinnedGitRevision& original = *pinned;
  for (const PinnedGitRevision* pin : {&original, &copy, &original}) {
    auto repo_handle = pin->open_repository();
    ASSERT_TRUE(repo_handle.ok()) << repo_handle.error().message();
    auto read = read_revision_file(*repo_handle, pin->pin.commit, "a.md", 100);
    ASSERT_TRUE(read.ok() && read->has_value());
    EXPECT_EQ((*read)->bytes, "a\n");
  }
  auto held = pinned->open_repository();
  ASSERT_TRUE(held.ok());
  auto second = copy.open_repository();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind(), GitAdapterError::Kind::NotARepository);
}

// A Git directory held since attach is the repository read, however the
// folder or its `.git` is changed to lead to another one afterwards: a
// handle opened before the change never reads the other repository (the
// library's files open from the held directory), and one opened after it
// reads the attached repository.
TEST(PinGitRevision, AnAttachedGitDirectoryIsReadWhereverTheRootLeadsLater) {
  namespace fs = std::filesystem;
  struct Change {
    const char* name;
    std::function<void(const fs::path&, const fs::path&)> make;
    /// Where the held root's `.git` leads then.
    RootStanding git_dir;
  };
  const std::vector<Change> changes = {
      {"the folder turned into a link to another repository",
       [](const fs::path& root, const fs::path& other) {
         fs::rename(root, root.string() + ".old");
         fs::create_directory_symlink(other, root);
       },
       RootStanding::Held},
      {".git turned into a pointer to another repository",
       [](const fs::path& root, const fs::path& other) {
         fs::rename(root / ".git", root / "git.old");
         std::ofstream(root / ".git") << "gitdir: " << (other / ".git").string() << "\n";
       },
       RootStanding::Changed},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    GitRepo attached;
    attached.tree.write("a.md", "attached\n");
    attached.commit_all();
    GitRepo other;
    other.tree.write("a.md", "other\n");
    other.tree.write("secret.md", "other\n");
    other.commit_all();
    TempTree place;
    const fs::path root = place.path("repo");
    fs::rename(attached.tree.root(), root);
    Pinner pinner;
    const std::unique_ptr<HeldRoot> held = pinner.file_system.hold_root(root);
    auto git_dir = AttachedGitDir::attach(*held->descriptor(), root);
    ASSERT_TRUE(git_dir.ok()) << git_dir.error().message();
    const auto read_a = [](const PinnedGitRevision& pin) -> std::optional<std::string> {
      auto handle = pin.open_repository();
      if (!handle) return std::nullopt;
      auto read = read_revision_file(*handle, pin.pin.commit, "a.md", 100);
      if (!read || !read->has_value()) return std::nullopt;
      return (*read)->bytes;
    };
    std::optional<PinnedGitRevision> before(
        pin_git_revision(root, pinner.policy, pinner.file_system, pinner.random, {}, *git_dir).value());
    EXPECT_EQ(read_a(*before), "attached\n");

    change.make(root, other.tree.root());
    const Result<RootStanding> standing = (*git_dir)->standing_from(*held->descriptor());
    ASSERT_TRUE(standing.ok()) << standing.error().message();
    EXPECT_EQ(*standing, change.git_dir);
    // A handle opened before the change reads the attached repository's
    // files or fails; the other repository's bytes are never read.
    EXPECT_NE(read_a(*before), "other\n");
    const GitObjectId commit = before->pin.commit;
    before.reset();
    // Opened anew, the held directory is the repository, wherever it is.
    auto after = pin_git_revision(root, pinner.policy, pinner.file_system, pinner.random, {}, *git_dir);
    ASSERT_TRUE(after.ok()) << after.error().message();
    EXPECT_EQ(after->pin.commit, commit) << "the attached repository's HEAD";
    EXPECT_EQ(read_a(*after), "attached\n");
    auto handle = after->open_repository();
    ASSERT_TRUE(handle.ok()) << handle.error().message();
    auto secret = read_revision_file(*handle, after->pin.commit, "secret.md", 100);
    ASSERT_TRUE(secret.ok());
    EXPECT_FALSE(secret->has_value());
    std::error_code ignored;
    if (fs::is_symlink(root)) fs::remove(root, ignored);
    if (fs::exists(root.string() + ".old")) fs::rename(root.string() + ".old", root, ignored);
    fs::rename(root, attached.tree.root(), ignored);
  }
}

// Pins of one repository share its handles, so that a new job's pin does
// not open it again; a pin made after what an open reads changed (the
// configuration, the alternates) opens it anew.
TEST(PinGitRevision, PinsOfOneRepositoryShareItsHandlesWhileWhatItOpensStays) {
  GitRepo repo;
  repo.tree.write("a.md", "a\n");
  repo.commit_all();
  Pinner pinner;
  std::vector<PinnedGitRevision> pins;
  const auto pin = [&] {
    auto pinned = pinner.pin(repo.tree.root());
    EXPECT_TRUE(pinned.ok()) << pinned.error().message();
    pins.push_back(std::move(pinned).value());
    return pins.back().opened;
  };
  const auto first = pin();
  EXPECT_EQ(pin(), first);
  std::ofstream(repo.tree.path(".git/config"), std::ios::app) << "[orvel]\n\tnote = changed\n";
  const auto after_config = pin();
  EXPECT_NE(after_config, first);
  EXPECT_EQ(pin(), after_config);
  std::ofstream(repo.tree.path(".git/objects/info/alternates")) << "\n";
  EXPECT_NE(pin(), after_config);
  for (const PinnedGitRevision& made : pins) {
    auto handle = made.open_repository();
    ASSERT_TRUE(handle.ok()) << handle.error().message();
    auto read = read_revision_file(*handle, made.pin.commit, "a.md", 100);
    ASSERT_TRUE(read.ok() && read->has_value());
    EXPECT_EQ((*read)->bytes, "a\n");
  }
}

// A pin's repository counts among those the process holds from its open
// on: while every counted repository is busy, a pin of another waits for
// room instead of opening beside them, and then reads through the handle
// it opened.
TEST(PinGitRevision, APinWaitsForRoomAmongTheRepositoriesHeld) {
  constexpr std::size_t kBound = 4;
  GitRepositoryPool::set_bounds({kBound, UINT64_MAX});
  std::vector<std::unique_ptr<GitRepo>> repos;
  std::vector<std::shared_ptr<GitRepositoryPool>> pools;
  std::vector<std::optional<GitRepositoryLease>> held;
  for (std::size_t i = 0; i <= kBound; ++i) {
    repos.push_back(std::make_unique<GitRepo>());
    repos.back()->commit_all();
  }
  for (std::size_t i = 0; i < kBound; ++i) {
    pools.push_back(std::make_shared<GitRepositoryPool>());
    auto lease = pools.back()->lease(repos[i]->tree.root());
    ASSERT_TRUE(lease.ok()) << lease.error().message();
    held.emplace_back(std::move(lease).value());
  }
  Pinner pinner;
  auto pinning = std::async(std::launch::async, [&] { return pinner.pin(repos.back()->tree.root()); });
  // Only a pin that did not wait could be seen here.
  EXPECT_EQ(pinning.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_LE(GitRepositoryPool::open_repositories(), kBound);
  held[1].reset();
  auto pinned = pinning.get();
  ASSERT_TRUE(pinned.ok()) << pinned.error().message();
  EXPECT_LE(GitRepositoryPool::open_repositories(), kBound);
  auto handle = pinned->open_repository();
  ASSERT_TRUE(handle.ok());
  EXPECT_TRUE(head_commit(*handle).ok());
  GitRepositoryPool::set_bounds({});
}

TEST(PinGitRevision, Failures) {
  GitRepo repo;
  repo.commit_all();
  TempTree plain;
  Pinner pinner;
  PinOptions unknown;
  unknown.revision = "no-such-branch";
  struct Case {
    std::filesystem::path root;
    PinOptions options;
    std::string message;
  };
  const Case cases[] = {
      {plain.root(), {}, "the source root is not a Git repository"},
      {repo.tree.root(), unknown, "no-such-branch does not name a commit in this repository"},
  };
  for (const Case& c : cases) {
    auto pinned = pinner.pin(c.root, c.options);
    ASSERT_FALSE(pinned.ok());
    EXPECT_EQ(pinned.error().message(), c.message);
  }

  // A capture whose directory cannot be made.
  PinOptions options = pinner.capture();
  options.capture_base_dir = plain.write("file", "") / "below";
  auto pinned = pinner.pin(repo.tree.root(), options);
  ASSERT_FALSE(pinned.ok());
  EXPECT_EQ(pinned.error().kind(), GitAdapterError::Kind::WorktreeCapture);
}

// A commit over the object bound, named by HEAD, a branch, a tag, its id
// or steps to a parent, is refused unread: neither the pin nor a diff's
// revision parses it.
TEST(ResolveCommit, ACommitOverTheBoundIsRefusedByEveryName) {
  GitRepo repo;
  repo.commit_all();
  const std::string huge =
      "tree " + repo.rev("HEAD^{tree}") + "\nauthor A <a@e> 1700000000 +0000\ncommitter A <a@e> 1700000000 +0000\n\n" +
      std::string(kMaxGitObjectBytes, 'a');
  std::string id = repo.git.ok(repo.tree.root(), {"hash-object", "-w", "-t", "commit", "--literally", "--stdin"}, huge);
  id.erase(id.find_last_not_of('\n') + 1);
  repo.git.ok(repo.tree.root(), {"update-ref", "refs/heads/huge", id});
  repo.git.ok(repo.tree.root(), {"tag", "-a", "-m", "t", "v-huge", id});
  std::string child = repo.git.ok(repo.tree.root(), {"commit-tree", repo.rev("HEAD^{tree}"), "-p", id, "-m", "c"});
  child.erase(child.find_last_not_of('\n') + 1);
  repo.git.ok(repo.tree.root(), {"update-ref", "refs/heads/child", child});
  const std::string too_large =
      "the object store could not serve this read: the object, or a delta base it is stored against, is larger than " +
      std::to_string(kMaxGitObjectBytes) + " bytes";
  auto opened = GitRepository::open(repo.tree.root());
  ASSERT_TRUE(opened.ok());
  const std::string refused[] = {"huge", "refs/heads/huge", "v-huge", id, id.substr(0, 12),
                                 "huge^0", "child~1", "child~", "child^", "child^1", "v-huge-0-g" + id.substr(0, 12)};
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    auto resolved = resolve_commit(*opened, name);
    ASSERT_FALSE(resolved.ok());
    EXPECT_EQ(resolved.error().message(), too_large);
  }
  for (const std::string name : {"child", "child^0", "child~0"}) {
    auto resolved = resolve_commit(*opened, name);
    ASSERT_TRUE(resolved.ok()) << name;
    EXPECT_EQ(object_id_hex(*resolved), child);
  }
  // "rev:path" names a blob or a tree; the parser would read the commit
  // on the way whole, so it never sees the expression.
  for (const std::string name : {"huge:a.md", "child:a.md", "main:", ":a.md", "huge:"}) {
    auto resolved = resolve_commit(*opened, name);
    ASSERT_FALSE(resolved.ok()) << name;
    EXPECT_EQ(resolved.error().message(), name + " does not name a commit in this repository");
  }
  auto past_root = resolve_commit(*opened, "main~1");
  ASSERT_FALSE(past_root.ok());
  EXPECT_EQ(past_root.error().message(), "main~1 does not name a commit in this repository");
  repo.git.ok(repo.tree.root(), {"update-ref", "refs/heads/main", id});
  auto pinned = Pinner().pin(repo.tree.root());
  ASSERT_FALSE(pinned.ok());
  EXPECT_EQ(pinned.error().message(), too_large);
}

TEST(PinGitRevision, CaptureOfACleanTree) {
  GitRepo repo;
  repo.tree.write("a.md", "a\n");
  repo.commit_all();
  Pinner pinner;
  auto pinned = pinner.pin(repo.tree.root(), pinner.capture());
  ASSERT_TRUE(pinned.ok()) << pinned.error().message();
  ASSERT_TRUE(pinned->pin.capture_dir);
  // The fixed random source gives bytes 0, 1, 2, …
  EXPECT_EQ(*pinned->pin.capture_dir, pinner.temporaries.path("source-pin-0001020304050607"));
  EXPECT_EQ(slurp(*pinned->pin.capture_dir / "dirty.patch"), "");
  EXPECT_EQ(pinned->pin.dirty_patch_hash, content_hash(""));
  EXPECT_TRUE(pinned->pin.untracked.empty());
  const std::string record = "source-revision/git/v1\n" + repo.rev("HEAD") + "\npolicy=" + pinner.policy.policy_hash +
                             "\ndirty=" + content_hash("");
  EXPECT_EQ(pinned->pin.revision_id, "git." + repo.rev("HEAD").substr(0, 12) + "." + sha256_prefixed(record).substr(7));
}

TEST(PinGitRevision, CaptureOfUncommittedWork) {
  GitRepo repo;
  repo.tree.write("changed.md", "one\ntwo\n");
  repo.tree.write("deleted.md", "gone\n");
  repo.tree.write("image.bin", std::string("\0\1", 2));
  repo.tree.write("same.md", "same\n");
  repo.tree.write("id.pem", "plain\n");
  repo.commit_all();
  repo.tree.write("changed.md", "one\n2\n");
  std::filesystem::remove(repo.tree.path("deleted.md"));
  repo.tree.write("image.bin", std::string("\0\2", 2));
  repo.tree.write("id.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n");
  repo.tree.write("notes/plan.md", "plan\n");
  repo.tree.write("notes/blob.bin", std::string("x\0y", 3));
  repo.tree.write("huge.md", std::string(2 << 20, 'h'));
  repo.tree.write(".env", "SECRET=1\n");

  Pinner pinner;
  auto pinned = pinner.pin(repo.tree.root(), pinner.capture());
  ASSERT_TRUE(pinned.ok()) << pinned.error().message();
  const std::filesystem::path dir = *pinned->pin.capture_dir;
  const std::string patch =
      "--- a/changed.md\n+++ b/changed.md\n@@ -1,2 +1,2 @@\n one\n-two\n+2\n"
      "--- a/deleted.md\n+++ b/deleted.md\n@@ -1 +0,0 @@\n-gone\n";
  EXPECT_EQ(slurp(dir / "dirty.patch"), patch);
  EXPECT_EQ(pinned->pin.dirty_patch_hash, content_hash(patch));
  const std::vector<std::pair<std::string, std::string>> untracked = {{"notes/plan.md", content_hash("plan\n")}};
  EXPECT_EQ(pinned->pin.untracked, untracked);
  EXPECT_EQ(slurp(dir / "untracked/notes/plan.md"), "plan\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "untracked/notes/blob.bin"));
  EXPECT_FALSE(std::filesystem::exists(dir / "untracked/huge.md"));
  EXPECT_EQ(pinned->pin.revision_id,
            git_revision_id(pinned->pin.commit, pinner.policy.policy_hash, content_hash(patch), untracked));
  EXPECT_NE(pinned->pin.revision_id.substr(17),
            git_revision_id(pinned->pin.commit, pinner.policy.policy_hash, std::nullopt, {}).substr(17));
}

// Named pipes and sockets in the work tree, a `.gitignore` among them, are
// left out of the capture at once; nothing writes to the pipes, so a capture
// that waited on one would hang here.
TEST(PinGitRevision, CaptureLeavesSpecialFilesOut) {
  GitRepo repo;
  repo.tree.write("a.md", "a\n");
  repo.commit_all();
  testing::make_fifo(repo.tree.path("pipe.md"));
  testing::make_fifo(repo.tree.path("notes/.gitignore"));
  testing::make_fifo(repo.tree.path("notes/deep/pipe.md"));
  testing::make_unix_socket(repo.tree.path("notes/sock"));
  repo.tree.write("notes/plan.md", "plan\n");

  Pinner pinner;
  auto pinned = pinner.pin(repo.tree.root(), pinner.capture());
  ASSERT_TRUE(pinned.ok()) << pinned.error().message();
  const std::vector<std::pair<std::string, std::string>> untracked = {{"notes/plan.md", content_hash("plan\n")}};
  EXPECT_EQ(pinned->pin.untracked, untracked);
  EXPECT_EQ(slurp(*pinned->pin.capture_dir / "dirty.patch"), "");
}

}  // namespace
}  // namespace orvel::source_client
