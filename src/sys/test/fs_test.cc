#include "src/sys/fs.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "test/support/file_state.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;

Status status_of(const Result<std::string>& r) {
  if (r.ok()) return {};
  return r.error();
}

class OsFsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orvel-fs-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  const OsFs& fs_ = os_fs();
};

TEST_F(OsFsTest, WriteReplacesTheWholeFile) {
  const fs::path file = dir_ / "f";
  std::ofstream(file) << "a much longer old content";
  const std::string bytes("new\0bytes", 9);
  ASSERT_TRUE(fs_.write(file, bytes).ok());
  auto read = fs_.read(file);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, bytes);
}

TEST_F(OsFsTest, WriteCreatesWithModeUnderTheUmask) {
  const mode_t old = ::umask(027);
  const Status s = fs_.write(dir_ / "new", "x");
  ::umask(old);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(mode_of(dir_ / "new"), 0640u);
}

TEST_F(OsFsTest, WriteKeepsAReplacedFilesModeAndReplacesALink) {
  const fs::path hook = dir_ / "hook";
  std::ofstream(hook) << "#!/bin/sh\n";
  ASSERT_EQ(::chmod(hook.c_str(), 0750), 0);
  ASSERT_TRUE(fs_.write(hook, "#!/bin/sh\ntrue\n").ok());
  EXPECT_EQ(mode_of(hook), 0750u) << "Git must never find the hook without its execute bit";

  std::ofstream(dir_ / "target") << "theirs";
  fs::create_symlink("target", dir_ / "link");
  ASSERT_TRUE(fs_.write(dir_ / "link", "ours").ok());
  EXPECT_FALSE(fs::is_symlink(dir_ / "link"));
  EXPECT_EQ(*fs_.read(dir_ / "link"), "ours");
  EXPECT_EQ(*fs_.read(dir_ / "target"), "theirs");
}

TEST_F(OsFsTest, FailuresAreTheSystemsErrors) {
  const std::string nul_path = (dir_ / std::string("a\0b", 3)).string();
  struct Case {
    const char* name;
    Status status;
    const char* message;
  };
  const Case cases[] = {
      {"read missing", status_of(fs_.read(dir_ / "missing")), "No such file or directory (os error 2)"},
      {"read directory", status_of(fs_.read(dir_)), "Is a directory (os error 21)"},
      {"write into missing directory", fs_.write(dir_ / "no" / "f", "x"),
       "No such file or directory (os error 2)"},
      {"read NUL path", status_of(fs_.read(nul_path)), "file name contained an unexpected NUL byte"},
      {"write NUL path", fs_.write(nul_path, "x"), "file name contained an unexpected NUL byte"},
      {"chmod NUL path", fs_.make_executable(nul_path), "file name contained an unexpected NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.status.ok());
    EXPECT_EQ(c.status.error().chain(), std::vector<std::string>{c.message});
  }
  EXPECT_FALSE(fs::exists(dir_ / "a"));  // the NUL did not cut the name short
}

TEST_F(OsFsTest, ExistsAndIsDirFollowLinksAndNeverFail) {
  std::ofstream(dir_ / "file") << "x";
  fs::create_directory(dir_ / "dir");
  fs::create_symlink(dir_ / "dir", dir_ / "link-to-dir");
  fs::create_symlink(dir_ / "gone", dir_ / "dangling");
  struct Case {
    fs::path path;
    bool exists, is_dir;
  };
  const Case cases[] = {
      {dir_ / "file", true, false},
      {dir_ / "dir", true, true},
      {dir_ / "link-to-dir", true, true},
      {dir_ / "dangling", false, false},
      {dir_ / "missing", false, false},
      {dir_ / "file" / "below", false, false},
      {dir_ / std::string("dir\0x", 5), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(fs_.exists(c.path), c.exists);
    EXPECT_EQ(fs_.is_dir(c.path), c.is_dir);
  }
}

TEST_F(OsFsTest, MakeExecutableSetsExactly0755) {
  for (mode_t before : {04644, 0600, 01777, 0000}) {
    SCOPED_TRACE(before);
    const fs::path file = dir_ / "tool";
    std::ofstream(file) << "#!/bin/sh\n";
    ASSERT_EQ(::chmod(file.c_str(), before), 0);
    ASSERT_TRUE(fs_.make_executable(file).ok());
    EXPECT_EQ(mode_of(file), 0755u);
  }
}

TEST_F(OsFsTest, MakeExecutableOfAMissingPathChangesNothing) {
  const Status s = fs_.make_executable(dir_ / "missing");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().os_code(), ENOENT);
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

}  // namespace
}  // namespace orvel
