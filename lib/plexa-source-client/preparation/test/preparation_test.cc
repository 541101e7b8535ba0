#include "lib/plexa-source-client/preparation/preparation.h"

#include <gtest/gtest.h>

#include "lib/plexa-source-client/test/support/git_sandbox.h"
#include "lib/plexa-source-client/test/support/temp_tree.h"

namespace orvel::source_client {
namespace {

using plexa::source::SourceErrorCodeV1;
using plexa::source::SourceKindV1;
using plexa::source::SourceToolNameV1;
using testing::GitSandbox;
using testing::TempTree;
using Tool = SourceToolNameV1;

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

  auto stopped = prepare({t.path("folder"), SourceKindV1::directory, {}}, [] { return true; });
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), (ToolRefusal{{SourceErrorCodeV1::source_client_disconnected, "this run was cancelled",
                                           "src_1", std::nullopt},
                                          std::nullopt}));
}

TEST(ResolveRegisteredRoot, RefusesWithoutSourceIdOrSystemText) {
  OsFileSystem fs;
  TempTree t;
  auto resolved = resolve_registered_root(fs, t.root() / "." / "");
  ASSERT_TRUE(resolved.ok());
  EXPECT_EQ(*resolved, t.root());
  auto refused = resolve_registered_root(fs, t.path("missing"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), (ToolRefusal{{SourceErrorCodeV1::source_unavailable,
                                           "the registered local root does not resolve", std::nullopt, std::nullopt},
                                          std::nullopt}));
}

}  // namespace
}  // namespace orvel::source_client
