#include "src/config/config_writer.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "test/support/env_sandbox.h"

namespace orvel {
namespace {

using testing::EnvSandbox;

StoredConfig full_record() {
  StoredConfig c;
  c.base_url = "https://t.example";
  c.auth_base_url = "https://a.example";
  c.tamsy_base_url = "https://ta.example";
  c.quarin_base_url = "https://q.example";
  c.personas = PersonasConfig{PersonaEmailConfig{
      "{slug}@x.org", {{"zed", "z@x.org"}, {"alice", "a@x.org"}, {"odd slug.1", "o\"\\\t\x7f@x"}}}};
  return c;
}

TEST(SerializeConfig, KeyOrderTablesAndQuoting) {
  StoredConfig c = full_record();
  c.token = "t0k";
  Result<std::string> text = serialize_config(c);
  ASSERT_TRUE(text);
  EXPECT_EQ(text.value(),
            "token = \"t0k\"\n"
            "base_url = \"https://t.example\"\n"
            "auth_base_url = \"https://a.example\"\n"
            "tamsy_base_url = \"https://ta.example\"\n"
            "quarin_base_url = \"https://q.example\"\n"
            "\n"
            "[personas.email]\n"
            "template = \"{slug}@x.org\"\n"
            "alice = \"a@x.org\"\n"
            "\"odd slug.1\" = \"o\\\"\\\\\\t\\u007F@x\"\n"
            "zed = \"z@x.org\"\n");
}

TEST(SerializeConfig, UnsetFieldsAreLeftOut) {
  EXPECT_EQ(serialize_config(StoredConfig{}).value(), "");
  StoredConfig only_personas;
  only_personas.personas = PersonasConfig{};
  EXPECT_EQ(serialize_config(only_personas).value(), "[personas]\n");
}

TEST(SerializeConfig, FailureIsWrapped) {
  StoredConfig c;
  c.base_url = "bad\xff";
  Result<std::string> text = serialize_config(c);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "serialize Orvel config");
}

TEST(SaveStoredConfig, WhatIsWrittenReadsBackTheSame) {
  EnvSandbox sandbox;
  auto path = sandbox.config_dir() / "config";
  std::filesystem::create_directories(sandbox.config_dir());
  const StoredConfig want = full_record();
  ASSERT_TRUE(save_stored_config(path, want));
  Result<StoredConfig> back = load_stored_config(path);
  ASSERT_TRUE(back) << back.error().report();
  EXPECT_EQ(back.value(), want);
}

TEST(SaveStoredConfig, RewriteKeepsTheModeAndDropsWhatTheRecordLacks) {
  EnvSandbox sandbox;
  auto path = sandbox.config_dir() / "config";
  EnvSandbox::write(path, "# my notes\ntoken = \"secret\"\nbase_url = \"https://t\"\ncolour = \"blue\"\n");
  ::chmod(path.c_str(), 0640);
  StoredConfig config = load_stored_config(path).value();
  config.token.reset();
  ASSERT_TRUE(save_stored_config(path, config));
  EXPECT_EQ(load_stored_config(path).value(), config);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(SaveStoredConfig, BlankRecordRemovesTheFile) {
  EnvSandbox sandbox;
  auto path = sandbox.config_dir() / "config";
  EnvSandbox::write(path, "token = \"secret\"\n");
  ASSERT_TRUE(save_stored_config(path, StoredConfig{}));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(SaveStoredConfig, FailuresNameThePath) {
  EnvSandbox sandbox;
  auto path = sandbox.root() / "absent" / "config";
  StoredConfig c;
  c.base_url = "https://t";
  Status s = save_stored_config(path, c);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().chain(),
            (std::vector<std::string>{"write config " + path.string(), "No such file or directory (os error 2)"}));
}

}  // namespace
}  // namespace orvel
