#include "src/config/config_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test/support/env_sandbox.h"
#include "test/support/file_state.h"

namespace orvel {
namespace {

using testing::EnvSandbox;
using testing::slurp;

TEST(RemovePlaintextToken, KeepsEveryOtherByteAndTheMode) {
  EnvSandbox sandbox;
  const auto path = sandbox.config_dir() / "config";
  EnvSandbox::write(path, "# my notes\ncolour = \"blue\"\ntoken = \"secret\" # old\nbase_url = \"https://t\"\n\n"
                          "[personas.email]\nzed = \"z@x\"\nann = \"a@x\"\n");
  ::chmod(path.c_str(), 0640);
  ASSERT_TRUE(remove_plaintext_token(path));
  EXPECT_EQ(slurp(path), "# my notes\ncolour = \"blue\"\nbase_url = \"https://t\"\n\n"
                         "[personas.email]\nzed = \"z@x\"\nann = \"a@x\"\n");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(RemovePlaintextToken, RemovesTheFileOnlyWhenNothingButWhiteSpaceIsLeft) {
  EnvSandbox sandbox;
  const auto path = sandbox.config_dir() / "config";
  EnvSandbox::write(path, "\n  token = \"secret\"\n\t\n");
  ASSERT_TRUE(remove_plaintext_token(path));
  EXPECT_FALSE(std::filesystem::exists(path));

  // A comment, or a key this program does not read, is the user's.
  for (const std::string kept : {"# a note\n", "colour = 1\n"}) {
    EnvSandbox::write(path, "token = \"secret\"\n" + kept);
    ASSERT_TRUE(remove_plaintext_token(path));
    EXPECT_EQ(slurp(path), kept);
  }
}

TEST(RemovePlaintextToken, LeavesABlankOrAbsentTokenAndAMissingFile) {
  EnvSandbox sandbox;
  const auto path = sandbox.config_dir() / "config";
  ASSERT_TRUE(remove_plaintext_token(path));
  EXPECT_FALSE(std::filesystem::exists(path));
  for (const std::string text : {"token = \"  \" # keep\n", "base_url = \"https://t\"\n"}) {
    EnvSandbox::write(path, text);
    ASSERT_TRUE(remove_plaintext_token(path));
    EXPECT_EQ(slurp(path), text);
  }
}

TEST(RemovePlaintextToken, FailuresNameThePath) {
  EnvSandbox sandbox;
  const auto path = sandbox.config_dir() / "config";
  const std::string shown = path.string();
  EnvSandbox::write(path, "token = [\n");
  Status unparsable = remove_plaintext_token(path);
  ASSERT_FALSE(unparsable);
  EXPECT_EQ(unparsable.error().message(), "parse config " + shown);

  EnvSandbox::write(path, "token = \"secret\"\n");
  ::chmod(sandbox.config_dir().c_str(), 0500);
  Status unwritable = remove_plaintext_token(path);
  ::chmod(sandbox.config_dir().c_str(), 0700);
  if (::geteuid() != 0) {
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().message(), "remove config " + shown);
  }
}

}  // namespace
}  // namespace orvel
