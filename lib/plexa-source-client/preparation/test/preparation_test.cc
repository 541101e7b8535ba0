/*
 * Tests what a source is advertised and attached with. `prepare_source` is checked for each kind:
 * the tools, the policy hash and the content digest, reached through a link to the root, and its
 * refusals for a bad pattern, a missing root, a non-repository and a stop.
 * `resolve_registered_root` is checked for its context-free refusal. `source_loss` is run against
 * anchors made by `anchor_source` after the folder or its `.git` is changed, with and without file
 * descriptors left. The descriptor budget functions are checked against a table of limits.
 */
#include "lib/plexa-source-client/preparation/preparation.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "lib/plexa-source-client/ports/os_failure.h"
#include "lib/plexa-source-client/preparation/descriptor_budget.h"
#include "lib/plexa-source-client/test/support/git_sandbox.h"
#include "lib/plexa-source-client/test/support/no_more_open_files.h"
#include "lib/plexa-source-client/test/support/temp_tree.h"

namespace orvel::source_client {
namespace {

using plexa::source::SourceErrorCodeV1;
using plexa::source::SourceKindV1;
using plexa::source::SourceToolNameV1;
using testing::GitSandbox;
using testing::NoMoreOpenFiles;
using testing::TempTree;
using Tool = SourceToolNameV1;

// Uses the same size bound (32 << 20 bytes) as the digest tests, 100000 entries, the source id
// "src_1", one lane and no anchor.
Expected<plexa::source::AdvertisedSourceV1, ToolRefusal> prepare(const SourceEntry& entry,
                                                                  std::function<bool()> stop = nullptr) {
  OsFileSystem fs;
  return prepare_source(entry, "src_1", fs, 32 << 20, 100000, std::move(stop));
}

TEST(PrepareSource, AdvertisesToolsPolicyHashAndDigestByKind) {
  TempTree folder;
  folder.write("a.md", "hello\n");
  GitSandbox git;
  TempTree repo;
  git.ok(repo.root(), {"init", "-q"});
  git.ok(repo.root(), {"commit", "-q", "--allow-empty", "-m", "init"});

  const AdapterPolicy policy{{"**/*.md"}, {"drafts/**"}, false};
  struct Case {
    SourceKindV1 kind;
    std::filesystem::path root;
    std::vector<Tool> tools;
    std::string digest;
  };
  const std::vector<Tool> four = {Tool::source_list, Tool::source_search, Tool::source_read, Tool::source_structure};
  // The same value as the digest of a single a.md holding "hello\n" in the content digest tests.
  const std::string folder_digest = "sha256:ba19a823636cacfe0facbf991aa026cae0b5d8c5fed3709dbd4981813f88107a";
  const Case cases[] = {
      {SourceKindV1::directory, folder.root(), four, folder_digest},
      {SourceKindV1::obsidian,
       folder.root(),
       {Tool::source_list, Tool::source_search, Tool::source_read, Tool::source_structure, Tool::obsidian_links},
       folder_digest},
      {SourceKindV1::git,
       repo.root(),
       {Tool::source_list, Tool::source_search, Tool::source_read, Tool::source_structure, Tool::git_diff,
        Tool::git_history},
       "sha256:5c5d464a2bcd2afdb34104ae520a7bdcc0c273979b2edc24cb6bb6289da1b9d9"},
  };
  // Each kind advertises the four common tools first, then its own.
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    // Through a link, so that resolving the root is part of what is tested.
    TempTree links;
    links.symlink(c.root, "root");
    auto advertised = prepare({links.path("root"), c.kind, policy});
    ASSERT_TRUE(advertised.ok()) << advertised.error().error.message;
    EXPECT_EQ(advertised->source_id, "src_1");
    EXPECT_EQ(advertised->kind, c.kind);
    EXPECT_EQ(advertised->tools, c.tools);
    EXPECT_EQ(advertised->adapter_policy_hash, adapter_policy_hash(policy, c.kind));
    EXPECT_EQ(advertised->content_digest, c.digest);
    // `advertised_source` is given the unresolved root and yields the same record, with the digest
    // left empty.
    EXPECT_EQ(advertised_source({c.root, c.kind, policy}, "src_1"),
              (plexa::source::AdvertisedSourceV1{"src_1", c.kind, c.tools, adapter_policy_hash(policy, c.kind),
                                                 std::nullopt}));
  }
}

TEST(PrepareSource, Refusals) {
  TempTree t;
  t.write("folder/a.md", "x");
  t.mkdir("plain");
  struct Case {
    const char* what;
    SourceEntry entry;
    SourceErrorCodeV1 code;
    std::string message;
  };
  // The glob library's own parse error is kept in the message after the pattern.
  const Case cases[] = {
      {"a pattern that is not a glob", {t.path("folder"), SourceKindV1::obsidian, {{}, {"["}, true}},
       SourceErrorCodeV1::source_tool_denied,
       "adapter policy pattern [ is not a valid glob: error parsing glob '[': unclosed character class; missing ']'"},
      {"a Git source with a bad include, although its digest ignores the policy",
       {t.path("plain"), SourceKindV1::git, {{"src/[a-"}, {}, true}}, SourceErrorCodeV1::source_tool_denied,
       "adapter policy pattern src/[a- is not a valid glob: error parsing glob 'src/[a-': unclosed character class; "
       "missing ']'"},
      {"a deleted folder", {t.path("gone"), SourceKindV1::directory, {}}, SourceErrorCodeV1::source_unavailable,
       "the registered local root does not resolve"},
      {"a Git source that is not a repository", {t.path("plain"), SourceKindV1::git, {}},
       SourceErrorCodeV1::source_unavailable, "the registered root is not a Git repository"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto refused = prepare(c.entry);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), (ToolRefusal{{c.code, c.message, "src_1", std::nullopt}, std::nullopt}));
  }

  // A stop check that is true at once refuses as a disconnected client, carrying the source id.
  auto stopped = prepare({t.path("folder"), SourceKindV1::directory, {}}, [] { return true; });
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), (ToolRefusal{{SourceErrorCodeV1::source_client_disconnected, "this run was cancelled",
                                           "src_1", std::nullopt},
                                          std::nullopt}));
}

TEST(ResolveRegisteredRoot, RefusesWithoutSourceIdOrSystemText) {
  OsFileSystem fs;
  TempTree t;
  // The trailing "." and the empty last component resolve away, giving the root itself.
  auto resolved = resolve_registered_root(fs, t.root() / "." / "");
  ASSERT_TRUE(resolved.ok());
  EXPECT_EQ(*resolved, t.root());
  auto refused = resolve_registered_root(fs, t.path("missing"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), (ToolRefusal{{SourceErrorCodeV1::source_unavailable,
                                           "the registered local root does not resolve", std::nullopt, std::nullopt},
                                          std::nullopt}));
}

// A source is lost only on proof: its folder or its `.git` names nothing,
// `.git` is neither a Git directory nor a pointer file, or leads to another
// directory. A look that proves nothing (a link loop, no descriptor left to
// read a pointer file) fails with its reason and tells no loss; a `.git`
// directory is looked at without a descriptor at all.
TEST(SourceLoss, IsFoundOnlyOnProof) {
  namespace fs = std::filesystem;
  // One change made to a freshly attached Git source, with either the loss expected or the reason
  // of a look that proves nothing.
  struct Case {
    const char* name;
    /// `.git` as a pointer file to the Git directory moved beside it first.
    bool worktree;
    std::function<void(const fs::path& root)> change;
    bool without_descriptors;
    std::optional<SourceLoss> loss;
    const char* unproven;  // the reason of a look that proves nothing
  };
  // The temporary stream is flushed and closed at the end of the statement, before the next step
  // looks at the file.
  const auto write = [](const fs::path& path, const std::string& text) { std::ofstream(path) << text; };
  const Case cases[] = {
      {"unchanged", false, [](const fs::path&) {}, false, std::nullopt, nullptr},
      {"folder deleted", false, [](const fs::path& root) { fs::remove_all(root); }, false, SourceLoss::FolderGone,
       nullptr},
      {".git removed", false, [](const fs::path& root) { fs::remove_all(root / ".git"); }, false,
       SourceLoss::RepositoryGone, nullptr},
      {".git a named pipe", false,
       [](const fs::path& root) {
         // The directory must go first; a named pipe cannot be made where it stands.
         fs::remove_all(root / ".git");
         ::mkfifo((root / ".git").c_str(), 0600);
       },
       false, SourceLoss::RepositoryGone, nullptr},
      {".git a file of another form", false,
       [&](const fs::path& root) {
         fs::remove_all(root / ".git");
         write(root / ".git", "not a pointer\n");
       },
       false, SourceLoss::RepositoryGone, nullptr},
      {".git a pointer to nothing", true, [&](const fs::path& root) { write(root / ".git", "gitdir: gone\n"); },
       false, SourceLoss::RepositoryGone, nullptr},
      {".git another directory", false,
       [](const fs::path& root) {
         // The old Git directory is kept under another name, so the new empty `.git` is a
         // different directory at the same path.
         fs::rename(root / ".git", root / "git.old");
         fs::create_directory(root / ".git");
       },
       false, SourceLoss::RepositoryChanged, nullptr},
      {".git a link loop", false,
       [](const fs::path& root) {
         fs::rename(root / ".git", root / "git.old");
         // The relative target ".git" names the link itself, so resolving it loops; on Linux that
         // is error 40.
         fs::create_symlink(".git", root / ".git");
       },
       false, std::nullopt, "Too many levels of symbolic links (os error 40)"},
      {"a .git directory, no descriptor left", false, [](const fs::path&) {}, true, std::nullopt, nullptr},
      {"a pointer file, no descriptor left", true, [](const fs::path&) {}, true, std::nullopt,
       "this process has no file descriptor left"},
  };
  GitSandbox git;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    const fs::path root = tree.path("repo");
    tree.mkdir("repo");
    git.ok(root, {"init", "-q"});
    // The Git directory is moved beside `.git` and pointed at before anchoring, so the anchor is
    // taken through the pointer file.
    if (c.worktree) {
      fs::rename(root / ".git", root / "git-dir");
      write(root / ".git", "gitdir: git-dir\n");
    }
    OsFileSystem fs;
    // The source is anchored before the change, so the held folder and Git directory are the
    // originals.
    auto anchor = anchor_source(fs, {root, SourceKindV1::git, {}});
    ASSERT_TRUE(anchor.ok()) << anchor.error().error.message;
    ASSERT_NE(anchor->git_dir, nullptr);
    c.change(root);
    std::optional<Result<std::optional<SourceLoss>>> looked;
    {
      // The descriptor limit lives only inside this block, so it is lifted before the checks below
      // run.
      std::optional<NoMoreOpenFiles> limited;
      if (c.without_descriptors) limited.emplace();
      looked = source_loss(*anchor->held, anchor->git_dir.get());
    }
    if (c.unproven != nullptr) {
      ASSERT_FALSE(looked->ok());
      EXPECT_EQ(reason_of(looked->error()), c.unproven);
    } else {
      ASSERT_TRUE(looked->ok()) << looked->error().message();
      EXPECT_EQ(**looked, c.loss);
    }
  }
}

// What the session keeps free and what the Git library may keep open follow
// the limit: a tight one leaves the library the fewest packs, a generous one
// the most, and the session never keeps more than half a small limit free.
TEST(DescriptorBudget, FollowsTheLimit) {
  struct Case {
    long limit;
    long held_below;
    std::size_t workers;
    std::size_t packs;
    long kept_free;
  };
  // Fields in order: the limit, the descriptors held below it, the workers, the packs expected and
  // the descriptors kept free. At limit 256 with 136 held, going from 8 workers to 2 frees 48 kept
  // descriptors (104 to 56), and the packs grow by the same 48 (24 to 72). At limit 64, 32 kept
  // free is half the limit.
  const Case cases[] = {
      {256, 136, 8, 24, 104},
      {256, 136, 2, 72, 56},
      {256, 200, 8, kFewestOpenPacks, 104},
      {64, 40, 8, kFewestOpenPacks, 32},
      {1 << 20, 300, 8, kMostOpenPacks, 104},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + " " + std::to_string(c.held_below) + " " + std::to_string(c.workers));
    EXPECT_EQ(open_pack_budget(c.limit, c.held_below, c.workers), c.packs);
    EXPECT_EQ(descriptors_kept_free(c.workers, c.limit), c.kept_free);
  }
}

}  // namespace
}  // namespace orvel::source_client
