/*
 * Tests the filesystem port `os_fs()` and `read_named_file` on real files in a fresh directory
 * that the fixture makes with mkdtemp and removes recursively after each test. Writes must replace
 * the whole content, keep the mode of a file they replace, replace a symbolic link rather than
 * write through it, and create new files under the umask. Failures carry the system's error text.
 * A file the program found itself is read only if it is regular and within `kFoundFileLimit`,
 * while a file the user names is read as a stream up to one byte past the caller's limit.
 */
#include "src/sys/fs.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "test/support/file_state.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;

// Turns a read's result into a Status so read and write failures fit one case table; a successful
// read becomes an ok Status and its bytes are dropped.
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
  // The embedded NUL and the shorter length check that the bytes are written by count, not as a C
  // string, and that no tail of the longer old content survives.
  const std::string bytes("new\0bytes", 9);
  ASSERT_TRUE(fs_.write(file, bytes).ok());
  auto read = fs_.read(file);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, bytes);
}

TEST_F(OsFsTest, WriteCreatesWithModeUnderTheUmask) {
  // With umask 027, group write and every bit for others are cleared, leaving 0640. The old mask
  // is put back before asserting so that a failure cannot leak the mask into other tests.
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
  // The link's relative target resolves in the same directory. After the write the link is a
  // regular file holding the new bytes, and its former target keeps its own content.
  fs::create_symlink("target", dir_ / "link");
  ASSERT_TRUE(fs_.write(dir_ / "link", "ours").ok());
  EXPECT_FALSE(fs::is_symlink(dir_ / "link"));
  EXPECT_EQ(*fs_.read(dir_ / "link"), "ours");
  EXPECT_EQ(*fs_.read(dir_ / "target"), "theirs");
}

TEST_F(OsFsTest, FailuresAreTheSystemsErrors) {
  // The NUL is part of the path's bytes; cut there, the path would name dir/a, which the check
  // after the loop shows was never created.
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
  // A dangling link, a missing entry, a path below a regular file and a path with a NUL all give
  // false rather than an error.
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

// Whatever stands at the path of a file the program found by itself, the
// read ends at once: a FIFO nobody writes, a socket, a link to an endless
// device, a file past the bound. The refusal names the file; a missing file
// and a directory keep the system's error that callers test.
TEST_F(OsFsTest, ReadTakesOnlyARegularFileWithinItsBound) {
  // Makes a one-byte file, then sets its size with truncate, so the at-bound and past-bound files
  // hold no real data.
  auto sized = [&](const char* name, off_t size) {
    const fs::path path = dir_ / name;
    std::ofstream(path).put('x');
    // Sparse: the bound's worth of bytes costs no disk.
    EXPECT_EQ(::truncate(path.c_str(), size), 0);
    return path;
  };
  // At exactly the bound the file is read whole; one byte more is refused with a message naming 16
  // MiB, the size the cases expect `kFoundFileLimit` to have.
  const off_t bound = static_cast<off_t>(kFoundFileLimit);
  std::ofstream(dir_ / "regular") << "text";
  std::ofstream(dir_ / "empty");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (dir_ / "socket").string();
  // sun_path needs room for the path and its ending NUL, which the zeroed address supplies, so the
  // length must stay strictly below the array's size.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  sock_path.copy(addr.sun_path, sock_path.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  // The link leads to an endless device, which must be refused as not regular instead of being
  // read.
  fs::create_symlink("/dev/zero", dir_ / "zero");
  fs::create_directory(dir_ / "dir");

  struct Case {
    fs::path path;
    std::optional<std::size_t> size;  // read whole, this many bytes
    std::string refusal;              // else this message
    int os_code = 0;                  // or this system error
  };
  const Case cases[] = {
      {dir_ / "regular", 4, ""},
      {dir_ / "empty", 0, ""},
      {sized("at-bound", bound), kFoundFileLimit, ""},
      {sized("past-bound", bound + 1), {}, (dir_ / "past-bound").string() + " is larger than 16 MiB"},
      {dir_ / "fifo", {}, (dir_ / "fifo").string() + " is not a regular file"},
      {dir_ / "socket", {}, (dir_ / "socket").string() + " is not a regular file"},
      {dir_ / "zero", {}, (dir_ / "zero").string() + " is not a regular file"},
      {dir_ / "dir", {}, "", EISDIR},
      {dir_ / "missing", {}, "", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    Result<std::string> read = fs_.read(c.path);
    if (c.size) {
      ASSERT_TRUE(read.ok()) << read.error().report();
      EXPECT_EQ(read->size(), *c.size);
      continue;
    }
    ASSERT_FALSE(read.ok());
    if (c.os_code != 0) {
      EXPECT_EQ(read.error().os_code(), c.os_code);
    } else {
      EXPECT_EQ(read.error().chain(), std::vector<std::string>{c.refusal});
    }
  }
  ::close(sock);
}

// A file the user names may be a pipe: it is read as it comes, and no
// further than one byte past the caller's limit, however long it is.
TEST_F(OsFsTest, ANamedFileIsReadToOneBytePastTheLimit) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  // Opening a FIFO for writing blocks until a reader opens it, so the writer runs on its own
  // thread while `read_named_file` opens the read end; join waits until the write is done.
  std::thread writer([&] { std::ofstream(dir_ / "fifo") << "from a pipe"; });
  Result<std::string> piped = read_named_file(dir_ / "fifo", 100);
  writer.join();
  ASSERT_TRUE(piped.ok()) << piped.error().report();
  EXPECT_EQ(*piped, "from a pipe");

  // With a limit of 10 the read stops at 11 bytes, one past it, so the caller can tell over-long
  // input from input exactly at the limit, as the three-byte file read whole at limit 3 shows.
  Result<std::string> endless = read_named_file("/dev/zero", 10);
  ASSERT_TRUE(endless.ok());
  EXPECT_EQ(endless->size(), 11u);
  std::ofstream(dir_ / "short") << "abc";
  EXPECT_EQ(*read_named_file(dir_ / "short", 3), "abc");
  EXPECT_EQ(read_named_file(dir_ / "missing", 3).error().os_code(), ENOENT);
}

}  // namespace
}  // namespace orvel
