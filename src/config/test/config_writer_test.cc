/*
 * Tests PlaintextTokenRemoval, which removes the token key from the config file in two steps.
 * prepare() parses the file and readies the new content without changing it, and apply() makes the
 * change. The expectations cover what the edit keeps: every other line and comment, the file mode,
 * the link itself when the file is reached through symbolic links, and no stray files in the
 * folder. When only white space or the leading mark would remain, a plain file is deleted, but a
 * linked target is left empty. Errors name the config path as the user gave it, and the folder
 * that refused a write.
 */
#include "src/config/config_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test/support/env_sandbox.h"
#include "test/support/file_state.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using testing::EnvSandbox;
using testing::slurp;

// Runs both steps in order, and any error from prepare() is returned without apply() being called.
Status remove_token(const fs::path& path) {
  ORVEL_ASSIGN_OR_RETURN(PlaintextTokenRemoval removal, PlaintextTokenRemoval::prepare(path));
  return removal.apply();
}

// Every name in `dir`, hidden ones included.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  // directory_iterator gives no order, so the names are sorted to make comparisons with a fixed
  // list stable.
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(RemovePlaintextToken, KeepsEveryOtherByteAndTheMode) {
  EnvSandbox sandbox;
  const auto path = sandbox.config_dir() / "config";
  // The token line goes together with its trailing "# old" comment, while blank lines, the table
  // header and the order of its keys stay as written.
  EnvSandbox::write(path, "# my notes\ncolour = \"blue\"\ntoken = \"secret\" # old\nbase_url = \"https://t\"\n\n"
                          "[personas.email]\nzed = \"z@x\"\nann = \"a@x\"\n");
  ::chmod(path.c_str(), 0640);
  ASSERT_TRUE(remove_token(path));
  EXPECT_EQ(slurp(path), "# my notes\ncolour = \"blue\"\nbase_url = \"https://t\"\n\n"
                         "[personas.email]\nzed = \"z@x\"\nann = \"a@x\"\n");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(RemovePlaintextToken, RemovesTheFileOnlyWhenNothingButWhiteSpaceIsLeft) {
  EnvSandbox sandbox;
  const auto path = sandbox.config_dir() / "config";
  // Both inputs leave nothing but white space or the leading mark, so the file is deleted rather
  // than left empty.
  for (const std::string text : {"\n  token = \"secret\"\n\t\n", "\xEF\xBB\xBFtoken = \"secret\"\n"}) {
    EnvSandbox::write(path, text);
    ASSERT_TRUE(remove_token(path));
    EXPECT_FALSE(fs::exists(path)) << text;
  }
  // Shows that no temporary file is left beside the removed config.
  EXPECT_EQ(names_in(sandbox.config_dir()), std::vector<std::string>{});

  // A comment, or a key this program does not read, is the user's.
  for (const std::string kept : {"# a note\n", "colour = 1\n"}) {
    // What follows the token survives exactly, so the file is rewritten and not deleted.
    EnvSandbox::write(path, "token = \"secret\"\n" + kept);
    ASSERT_TRUE(remove_token(path));
    EXPECT_EQ(slurp(path), kept);
  }
}

// A configuration kept elsewhere (a dotfile repository) through a link, or a
// chain of relative ones: the file at the end is edited, and when nothing is
// left of it, it is left empty rather than removed, so that no link dangles.
TEST(RemovePlaintextToken, ThroughLinksTheFinalTargetLosesTheToken) {
  EnvSandbox sandbox;
  // The dotfiles folder is a sibling of the config directory, so the relative link
  // "../dotfiles/hop" made inside that directory resolves into it.
  const fs::path dotfiles = sandbox.config_dir().parent_path() / "dotfiles";
  const fs::path target = dotfiles / "orvel" / "config";
  fs::create_directories(target.parent_path());
  const fs::path path = sandbox.config_dir() / "config";
  fs::create_directories(path.parent_path());
  struct Case {
    const char* name;
    std::string text, left;
  } cases[] = {
      {"token only", "token = \"SECRET_abc\"\n", ""},
      {"with a mark", "\xEF\xBB\xBFtoken = \"SECRET_abc\"\n", ""},
      {"other lines", "token = \"SECRET_abc\"\nbase_url = \"https://t\"\n", "base_url = \"https://t\"\n"},
  };
  for (bool two_hops : {false, true}) {
    // Clears the previous round's links. fs::remove returns false, without throwing, when the name
    // is absent, as in the first round.
    fs::remove(path);
    fs::remove(dotfiles / "hop");
    if (two_hops) {
      // In the two-hop round, config_dir/config points to ../dotfiles/hop, which resolves to
      // dotfiles/hop, and that link points to orvel/config relative to dotfiles, which is the
      // target.
      fs::create_symlink("orvel/config", dotfiles / "hop");
      fs::create_symlink("../dotfiles/hop", path);
    } else {
      fs::create_symlink(target, path);
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (two_hops ? ", two hops" : ", one link"));
      // Writing through the target path leaves the links in place and refills the real file for
      // each case.
      EnvSandbox::write(target, c.text);
      ASSERT_TRUE(remove_token(path));
      // The link must survive even when the target ends empty, which is why the target is emptied
      // and not removed.
      EXPECT_TRUE(fs::is_symlink(path));
      EXPECT_EQ(slurp(path), c.left);
      // Only "config" may remain in the target's folder, which shows the edit leaves no temporary
      // file there.
      EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"config"});
    }
  }
}

TEST(RemovePlaintextToken, LeavesABlankOrAbsentTokenAndAMissingFile) {
  EnvSandbox sandbox;
  const auto path = sandbox.config_dir() / "config";
  // A missing config file is a success, and no file is created.
  ASSERT_TRUE(remove_token(path));
  EXPECT_FALSE(fs::exists(path));
  // A token that is only blanks counts as absent, so the file, trailing comment included, is not
  // rewritten. A file with no token key is not rewritten either.
  for (const std::string text : {"token = \"  \" # keep\n", "base_url = \"https://t\"\n"}) {
    EnvSandbox::write(path, text);
    ASSERT_TRUE(remove_token(path));
    EXPECT_EQ(slurp(path), text);
  }
}

// Prepared and never applied (the credential could not be stored): the file
// is as it was and nothing is left beside it.
TEST(RemovePlaintextToken, APreparedRemovalChangesNothingUntilApplied) {
  EnvSandbox sandbox;
  const auto path = sandbox.config_dir() / "config";
  for (const std::string text : {"token = \"secret\"\n", "token = \"secret\"\ncolour = 1\n"}) {
    EnvSandbox::write(path, text);
    {
      Result<PlaintextTokenRemoval> removal = PlaintextTokenRemoval::prepare(path);
      ASSERT_TRUE(removal) << removal.error().report();
      EXPECT_EQ(slurp(path), text);
    }
    EXPECT_EQ(slurp(path), text);
    // Nothing prepare() may have readied is left in the directory after destruction.
    EXPECT_EQ(names_in(sandbox.config_dir()), std::vector<std::string>{"config"});
  }
}

TEST(RemovePlaintextToken, FailuresNameThePathAndTheFolderThatRefused) {
  EnvSandbox sandbox;
  const auto path = sandbox.config_dir() / "config";
  const std::string shown = path.string();
  EnvSandbox::write(path, "token = [\n");
  Result<PlaintextTokenRemoval> unparsable = PlaintextTokenRemoval::prepare(path);
  ASSERT_FALSE(unparsable);
  // A parse error is reported as "parse config" followed by the path.
  EXPECT_EQ(unparsable.error().message(), "parse config " + shown);

  // Root writes anywhere; the refusal is an ordinary user's.
  if (::geteuid() == 0) return;
  const fs::path elsewhere = sandbox.config_dir().parent_path() / "read-only";
  EnvSandbox::write(elsewhere / "config", "token = \"secret\"\n");
  fs::remove(path);
  // The config becomes a link into a folder that prepare() cannot write to, which shows prepare()
  // already needs to create a file in the target's folder.
  fs::create_symlink(elsewhere / "config", path);
  ::chmod(elsewhere.c_str(), 0500);
  Result<PlaintextTokenRemoval> unwritable = PlaintextTokenRemoval::prepare(path);
  ::chmod(elsewhere.c_str(), 0700);
  ASSERT_FALSE(unwritable);
  // The message shows the link path the caller passed, and the first cause names the folder that
  // actually refused.
  EXPECT_EQ(unwritable.error().message(), "write config " + shown);
  EXPECT_EQ(unwritable.error().causes().at(0), "create a file in " + elsewhere.string());
}

}  // namespace
}  // namespace orvel
