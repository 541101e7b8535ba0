#include "lib/plexa-source-client/admission/adapter_policy.h"

#include <gtest/gtest.h>

namespace orvel::source_client {
namespace {

using plexa::source::SourceKindV1;

TEST(AdapterPolicyHash, ReproducesTheWorkedHashes) {
  struct Case {
    AdapterPolicy policy;
    SourceKindV1 kind;
    std::string hash;
  };
  const Case cases[] = {
      {{}, SourceKindV1::directory, "sha256:4805325205280ea45535483cceba04bb5b0d15a04946f317b6963a04c47e745e"},
      {{{"notes/**", "**/*.md"}, {"drafts/**"}, false},
       SourceKindV1::obsidian,
       "sha256:45f478bd61cfcda2de464e28e9c8882c85e1dd9d9dce591586da394839411ed6"},
      {{}, SourceKindV1::obsidian, "sha256:200d92e9da4c2f98c058d2f0ee6b47ce3e59c4dc61216f49fcd3e427306a4ac4"},
      {{}, SourceKindV1::git, "sha256:109fb97dbd3c503ac7a6d1b303d4df5fa8a9ff5c4c3266dce509db90c337e7fe"},
  };
  for (const Case& c : cases) EXPECT_EQ(adapter_policy_hash(c.policy, c.kind), c.hash);
}

TEST(AdapterPolicyHash, IgnoresPatternOrderButNotGitignoreOrKind) {
  const AdapterPolicy base{{"b/**", "a/**"}, {"y", "x", "x"}, true};
  const std::string hash = adapter_policy_hash(base, SourceKindV1::directory);
  EXPECT_EQ(adapter_policy_hash({{"a/**", "b/**"}, {"x", "y", "x"}, true}, SourceKindV1::directory), hash);
  EXPECT_NE(adapter_policy_hash({{"a/**", "b/**"}, {"x", "y"}, true}, SourceKindV1::directory), hash);  // duplicates count
  EXPECT_NE(adapter_policy_hash({base.include, base.exclude, false}, SourceKindV1::directory), hash);
  EXPECT_NE(adapter_policy_hash(base, SourceKindV1::git), hash);
  // Patterns are moved between lists, not merged.
  EXPECT_NE(adapter_policy_hash({{}, {"a/**", "b/**", "x", "x", "y"}, true}, SourceKindV1::directory), hash);
}

TEST(CompileAdapterPolicy, BuildsTheSetsAndCopiesTheRest) {
  auto empty = compile_adapter_policy({{}, {}, false}, SourceKindV1::git);
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->include_set.has_value());
  EXPECT_FALSE(empty->exclude_set.matches("anything"));
  EXPECT_FALSE(empty->respect_gitignore);
  EXPECT_EQ(empty->kind, SourceKindV1::git);
  EXPECT_EQ(empty->policy_hash, adapter_policy_hash({{}, {}, false}, SourceKindV1::git));

  auto policy = compile_adapter_policy({{"*.md"}, {"drafts/**"}, true}, SourceKindV1::directory);
  ASSERT_TRUE(policy.ok());
  ASSERT_TRUE(policy->include_set.has_value());
  EXPECT_TRUE(policy->include_set->matches("a.md"));
  EXPECT_FALSE(policy->include_set->matches("notes/a.md"));
  EXPECT_TRUE(policy->exclude_set.matches("drafts/x.md"));
}

TEST(CompileAdapterPolicy, TheFirstBadPatternNamesItselfTwice) {
  struct Case {
    AdapterPolicy policy;
    std::string display;
  };
  const Case cases[] = {
      {{{}, {"src/[a-"}, true},
       "adapter policy pattern src/[a- is not a valid glob: error parsing glob 'src/[a-': unclosed character class; "
       "missing ']'"},
      // Include patterns are compiled before exclude patterns.
      {{{"ok", "{x"}, {"[b"}, true},
       "adapter policy pattern {x is not a valid glob: error parsing glob '{x': unclosed alternate group; missing "
       "'}' (maybe escape '{' with '[{]'?)"},
  };
  for (const Case& c : cases) {
    for (SourceKindV1 kind : {SourceKindV1::directory, SourceKindV1::obsidian, SourceKindV1::git}) {
      auto compiled = compile_adapter_policy(c.policy, kind);
      ASSERT_FALSE(compiled.ok());
      EXPECT_EQ(compiled.error().display(), c.display);
    }
  }
}

TEST(DefaultExclusions, KeepKeysAndLitterOutOfEveryPolicy) {
  auto policy = compile_adapter_policy({}, SourceKindV1::obsidian);
  ASSERT_TRUE(policy.ok());
  struct Case {
    std::string path;
    bool credential;
    bool product_default;
  };
  const Case cases[] = {
      {".env", true, false},
      {"app/.env.local", true, false},
      {"prod.env", true, false},
      {".ssh/id_ed25519", true, false},
      {"home/.ssh/config", true, false},
      {"id_rsa", true, false},
      {"keys/id_ecdsa_sk", true, false},
      {"putty.ppk", true, false},
      {".netrc", true, false},
      {"_netrc", true, false},
      {"web/.npmrc", true, false},
      {".pypirc", true, false},
      {".git-credentials", true, false},
      {".aws/credentials", true, false},
      {".docker/config.json", true, false},
      {".kube/config", true, false},
      {".gnupg/pubring.kbx", true, false},
      {".password-store/mail.gpg", true, false},
      {"cert.p12", true, false},
      {"cert.pfx", true, false},
      {"store.jks", true, false},
      {"release.keystore", true, false},
      {"a/.git/config", true, false},
      {".obsidian/plugins/x/main.js", true, true},
      {".obsidian/app.json", false, true},
      {"node_modules/x/index.js", false, true},
      {"a/target/debug/x", false, true},
      {".Trash-1000/files/a", false, true},
      {"$RECYCLE.BIN/x", false, true},
      {"System Volume Information/x", false, true},
      {"a/.DS_Store", false, true},
      {"Thumbs.db", false, true},
      {"desktop.ini", false, true},
      {"notes/plan.md", false, false},
      {"env.md", false, false},
      {"id_rsa.pub", false, false},
      {"build", false, false},
      {".environment", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(policy->credential_set.matches(c.path), c.credential) << c.path;
    EXPECT_EQ(policy->default_set.matches(c.path), c.product_default) << c.path;
  }
}

TEST(ContainsPrivateKey, SeesArmouredPrivateKeyHeadersOnly) {
  struct Case {
    std::string bytes;
    bool found;
  };
  const Case cases[] = {
      {"-----BEGIN RSA PRIVATE KEY-----\nMIIE\n", true},
      {"   \t-----BEGIN RSA PRIVATE KEY-----\n", true},
      {"notes\r\n-----BEGIN OPENSSH PRIVATE KEY-----\r\n", true},
      {"-----BEGIN ENCRYPTED PRIVATE KEY-----", true},
      {"-----BEGIN PRIVATE KEY-----", true},
      {"\xe2\x80\x83-----BEGIN EC PRIVATE KEY-----", true},  // an em space is white space
      {"\xff\xfe\n-----BEGIN DSA PRIVATE KEY-----\n", true},  // bytes that are not UTF-8 before it
      {"-----BEGIN PUBLIC KEY-----\n", false},
      {"-----BEGIN CERTIFICATE-----\n", false},
      {"keep your PRIVATE KEY safe\n", false},
      {"-----BEGIN RSA PRIVATE  KEY-----", false},  // two spaces
      {"-----begin rsa private key-----", false},
      {"x -----BEGIN RSA PRIVATE KEY-----", false},  // not at the start of the line
      {"PRIVATE KEY -----BEGIN", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(contains_private_key(c.bytes), c.found) << ::testing::PrintToString(c.bytes);
}

}  // namespace
}  // namespace orvel::source_client
