#include "lib/plexa-source-client/admission/admission.h"

#include <gtest/gtest.h>

#include "lib/plexa-source-client/admission/logical_path.h"
#include "lib/plexa-source-client/test/support/temp_tree.h"

namespace orvel::source_client {
namespace {

using plexa::source::SourceKindV1;

constexpr std::string_view kCredential = "path is in the credential and private-key exclusion set";
constexpr std::string_view kExcluded = "path matches an exclude pattern for this source";
constexpr std::string_view kDefault = "path is in the product default exclusion set";
constexpr std::string_view kNoInclude = "path matches no include pattern for this source";
constexpr std::string_view kOutside = "path resolves outside the registered source root";
constexpr std::string_view kUnresolved = "path does not resolve inside the registered source root";

CompiledAdapterPolicy compiled(AdapterPolicy policy) {
  auto c = compile_adapter_policy(policy, SourceKindV1::directory);
  EXPECT_TRUE(c.ok());
  return std::move(c).value();
}

/// A source with a key, a link inside to it, a link out of it and the usual
/// litter, beside a secret outside the root.
class AdmissionTest : public ::testing::Test {
 protected:
  AdmissionTest() {
    tree_.write("outside/secret.md", "secret");
    for (const char* f : {"notes/a.md", "notes/b.md", ".ssh/id_rsa", ".ssh/id_ed25519", ".env", "a/.git/config",
                          ".obsidian/plugins/x/main.js", ".obsidian/app.json", "node_modules/x.md",
                          "node_modules/x.js", "src/x.js", "build/out.md"}) {
      tree_.write(std::string("src/") + f, "x");
    }
    tree_.symlink("../.ssh/id_rsa", "src/docs/key");
    tree_.symlink(tree_.path("outside/secret.md"), "src/notes/escape.md");
    tree_.symlink("a.md", "src/notes/alias.md");
    tree_.symlink("missing.md", "src/notes/dangling.md");
    // A name that is not UTF-8 has no logical path: listings leave it out,
    // and a link with an ordinary name must not stand in for it.
    tree_.write("src/caf\xe9.md", "x");
    tree_.write("src/caf\xe9/inner.md", "x");
    tree_.symlink("../caf\xe9.md", "src/notes/latin1.md");
    tree_.symlink("caf\xe9", "src/latin1-dir");
    root_ = tree_.path("src");
    held_ = fs_.hold_root(root_);
  }

  /// Through the root held as a session holds it, or by its path.
  Expected<ResolvedPath, ToolRefusal> resolve(const CompiledAdapterPolicy& policy, std::string_view text,
                                              bool held = false) const {
    return resolve_admitted_path(SourceScope{root_, policy, fs_, "src_1", held ? held_.get() : nullptr}, text);
  }

  testing::TempTree tree_;
  std::filesystem::path root_;
  OsFileSystem fs_;
  std::unique_ptr<HeldRoot> held_;
};

TEST_F(AdmissionTest, KeysAndGitMetadataAreRefusedUnderEveryPolicy) {
  const AdapterPolicy policies[] = {
      {},
      {{"**"}, {}, true},
      {{".ssh/**", "**/.env", "a/.git/**", ".obsidian/**"}, {}, true},
      {{}, {"nothing"}, false},
  };
  for (const AdapterPolicy& p : policies) {
    const CompiledAdapterPolicy policy = compiled(p);
    for (const char* path : {".ssh/id_ed25519", ".env", "a/.git/config", ".obsidian/plugins/x/main.js"}) {
      SCOPED_TRACE(path);
      for (bool lexical : {false, true}) {
        auto r = lexical ? resolve_path_lexically(SourceScope{root_, policy, fs_, "src_1"}, path)
                         : resolve(policy, path);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().error.message, kCredential);
        EXPECT_EQ(r.error().category, RefusalCategory::PathExcluded);
        EXPECT_EQ(r.error().error.logical_path, path);
      }
    }
  }
}

TEST_F(AdmissionTest, ResolvesRequestsAndJudgesRequestAndTarget) {
  const CompiledAdapterPolicy none = compiled({});
  const CompiledAdapterPolicy md = compiled({{"**/*.md"}, {}, true});
  const CompiledAdapterPolicy no_b = compiled({{}, {"notes/b.md"}, true});
  struct Case {
    const CompiledAdapterPolicy* policy;
    std::string text;
    std::string_view refusal;  // empty: admitted
    RefusalCategory category = RefusalCategory::PathExcluded;
    std::string target = "";
  };
  const Case cases[] = {
      {&none, "notes//a.md", "", {}, "notes/a.md"},
      {&none, "notes/alias.md", "", {}, "notes/a.md"},  // a link inside reaches an admitted file
      {&none, "notes", "", {}, "notes"},
      {&none, "", "logical path is empty", RefusalCategory::MalformedCall},
      {&none, "notes/../..", "logical path must not contain '.' or '..' components", RefusalCategory::MalformedCall},
      {&none, "docs/key", kCredential},  // the target is a key
      {&none, "notes/escape.md", kOutside, RefusalCategory::PathOutsideRoot},
      {&none, "notes/dangling.md", kUnresolved, RefusalCategory::PathOutsideRoot},
      {&none, "notes/missing.md", kUnresolved, RefusalCategory::PathOutsideRoot},
      {&none, "notes/latin1.md", kOutside, RefusalCategory::PathOutsideRoot},
      {&none, "latin1-dir/inner.md", kOutside, RefusalCategory::PathOutsideRoot},
      {&none, "node_modules/x.md", kDefault},
      {&none, "build/out.md", kDefault},
      {&none, ".obsidian/app.json", kDefault},
      {&md, "node_modules/x.md", "", {}, "node_modules/x.md"},  // include overrides the defaults
      {&md, "node_modules/x.js", kDefault},
      {&md, "src/x.js", kNoInclude},
      {&md, "notes/alias.md", "", {}, "notes/a.md"},
      {&no_b, "notes/b.md", kExcluded},
      {&no_b, "notes/a.md", "", {}, "notes/a.md"},
  };
  for (const bool held : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text + (held ? " (held root)" : ""));
      auto r = resolve(*c.policy, c.text, held);
      if (c.refusal.empty()) {
        ASSERT_TRUE(r.ok()) << r.error().error.message;
        EXPECT_EQ(r->target_logical_path, c.target);
        EXPECT_EQ(r->path, root_ / c.target);
        continue;
      }
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().error.message, c.refusal);
      EXPECT_EQ(r.error().category, c.category);
      EXPECT_EQ(r.error().error.code, plexa::source::SourceErrorCodeV1::source_tool_denied);
      EXPECT_EQ(r.error().error.source_id, "src_1");
      if (c.category != RefusalCategory::MalformedCall) {
        // Always the request as asked, never where a link led.
        auto parsed = parse_logical_path(c.text);
        EXPECT_EQ(r.error().error.logical_path, *parsed);
      }
      EXPECT_EQ(r.error().error.message.find("secret"), std::string::npos);
      EXPECT_EQ(r.error().error.message.find(".ssh"), std::string::npos);
    }
  }
}

TEST_F(AdmissionTest, LexicalResolutionTouchesNoFile) {
  const CompiledAdapterPolicy none = compiled({});
  auto r = resolve_path_lexically(SourceScope{root_, none, fs_, "src_1"}, "gone//deep/file.md");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->logical_path, "gone/deep/file.md");
  EXPECT_EQ(r->target_logical_path, "gone/deep/file.md");
  EXPECT_EQ(r->path, root_ / "gone/deep/file.md");
  auto excluded = resolve_path_lexically(SourceScope{root_, none, fs_, "src_1"}, "vendor/x.go");
  ASSERT_FALSE(excluded.ok());
  EXPECT_EQ(excluded.error().error.message, kDefault);
}

TEST(AdmitFile, TheRootPassesAndARefusedTargetNamesTheRequest) {
  const std::filesystem::path root = "/data";
  OsFileSystem fs;
  const CompiledAdapterPolicy policy = compiled({});
  const SourceScope scope{root, policy, fs, "src_1"};
  EXPECT_TRUE(admit_file(scope, "", "").ok());
  auto via_root = admit_file(scope, "", ".env");
  ASSERT_FALSE(via_root.ok());
  EXPECT_FALSE(via_root.error().error.logical_path.has_value());
  auto via_link = admit_file(scope, "notes/k", ".ssh/id_rsa");
  ASSERT_FALSE(via_link.ok());
  EXPECT_EQ(via_link.error().error.logical_path, "notes/k");
}

TEST(AdmitDirectory, EntersWhatFilesInsideCouldBeAdmittedFrom) {
  const CompiledAdapterPolicy none = compiled({});
  const CompiledAdapterPolicy md = compiled({{"**/*.md"}, {}, true});
  const CompiledAdapterPolicy drafts = compiled({{}, {"drafts/**"}, true});
  struct Case {
    std::string dir;
    bool none, md, drafts;
  };
  const Case cases[] = {
      {"", true, true, true},
      {".git", false, false, false},
      {"a/.ssh", false, false, false},
      {".obsidian/plugins", false, false, false},
      {"build", false, true, false},
      {"node_modules", false, true, false},
      {".obsidian", false, true, false},
      {"drafts", true, true, false},
      {"notes", true, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(admit_directory(none, c.dir), c.none) << c.dir;
    EXPECT_EQ(admit_directory(md, c.dir), c.md) << c.dir;
    EXPECT_EQ(admit_directory(drafts, c.dir), c.drafts) << c.dir;
  }
}

}  // namespace
}  // namespace orvel::source_client
