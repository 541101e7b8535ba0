#include "lib/base/fd_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

// This test program replaces the C library's read and write: on the one
// descriptor a test scripts, each call goes as its script says (a signal, a
// call that takes no byte, or a short transfer), which no real file does on
// demand. Every other call goes straight to the kernel.
namespace {

struct Script {
  int fd = -1;
  // Per call: -1 is interrupted by a signal, 0 moves no byte, n moves at most n.
  std::deque<long> calls;
  // Calls made on the scripted descriptor, for a test that wants a bound.
  int made = 0;
};

Script script;

long scripted(int fd, void* buf, size_t count, long number) {
  if (fd == script.fd && !script.calls.empty()) {
    ++script.made;
    const long step = script.calls.front();
    script.calls.pop_front();
    if (step < 0) {
      errno = EINTR;
      return -1;
    }
    if (step == 0) return 0;
    if (static_cast<size_t>(step) < count) count = static_cast<size_t>(step);
  } else if (fd == script.fd) {
    ++script.made;
  }
  return ::syscall(number, fd, buf, count);
}

}  // namespace

extern "C" ssize_t write(int fd, const void* buf, size_t count) {
  return scripted(fd, const_cast<void*>(buf), count, SYS_write);
}

extern "C" ssize_t read(int fd, void* buf, size_t count) { return scripted(fd, buf, count, SYS_read); }

namespace orvel {
namespace {

class FdIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe2(pipe_, O_CLOEXEC), 0);
    script = Script{};
  }
  void TearDown() override {
    script = Script{};
    for (int fd : pipe_)
      if (fd >= 0) ::close(fd);
  }
  void close_writer() {
    ::close(pipe_[1]);
    pipe_[1] = -1;
  }
  std::string drain() {
    close_writer();
    Result<std::string> got = read_all(pipe_[0]);
    EXPECT_TRUE(got.ok());
    return got.ok() ? *got : std::string();
  }

  int pipe_[2] = {-1, -1};
};

TEST_F(FdIoTest, WriteAllGoesOnAfterSignalsAndShortWrites) {
  script.fd = pipe_[1];
  script.calls = {-1, 3, -1, 1, 4};
  ASSERT_TRUE(write_all(pipe_[1], "every byte in order").ok());
  EXPECT_EQ(drain(), "every byte in order");
}

// A descriptor that keeps taking nothing would otherwise hold the program
// in a loop for ever.
TEST_F(FdIoTest, WriteAllFailsWhenAWriteTakesNoByte) {
  script.fd = pipe_[1];
  script.calls = {2, 0, 0, 0};
  Status written = write_all(pipe_[1], "abcdef");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().os_code(), EIO);
  EXPECT_EQ(script.made, 2);
  EXPECT_EQ(drain(), "ab");
}

TEST_F(FdIoTest, WriteAllReportsTheSystemError) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  // Ignored, as the program ignores it at start-up: the write then fails
  // instead of the signal ending the process.
  void (*previous)(int) = ::signal(SIGPIPE, SIG_IGN);
  Status written = write_all(fds[1], "x");
  ::signal(SIGPIPE, previous);
  ::close(fds[1]);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().os_code(), EPIPE);
}

TEST_F(FdIoTest, ReadAllReadsToTheEndAcrossSignalsAndPieces) {
  // Longer than one read's buffer, so the text comes in several reads.
  std::string text(200'000, 'a');
  for (std::size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('0' + i % 10);
  const std::string path = ::testing::TempDir() + "orvel-fd-io-read";
  const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(out, 0);
  ASSERT_TRUE(write_all(out, text).ok());
  ::close(out);
  const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(in, 0);
  script.fd = in;
  script.calls = {-1, 5, -1};
  Result<std::string> got = read_all(in);
  ::close(in);
  ::unlink(path.c_str());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, text);
}

TEST_F(FdIoTest, ReadAllStopsAtItsLimitAndLeavesTheRest) {
  ASSERT_TRUE(write_all(pipe_[1], "0123456789").ok());
  script.fd = pipe_[0];
  script.calls = {2};
  Result<std::string> head = read_all(pipe_[0], 4);
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(*head, "0123");
  EXPECT_EQ(drain(), "456789");
  // Nothing to take: no read at all.
  script = Script{};
  script.fd = pipe_[0];
  Result<std::string> none = read_all(pipe_[0], 0);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, "");
  EXPECT_EQ(script.made, 0);
}

TEST_F(FdIoTest, ReadAllReportsTheSystemError) {
  Result<std::string> got = read_all(pipe_[1]);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().os_code(), EBADF);
}

// The descriptor is judged before any byte is read: a FIFO or a device is
// never read (reading one may wait or never end), nor is a file whose size
// is past the limit. One that reports a smaller size than it holds (as
// /proc files report 0) is cut off one byte past the limit.
TEST_F(FdIoTest, ReadRegularFileReadsOnlyARegularFileWithinTheLimit) {
  const std::filesystem::path dir = ::testing::TempDir() + "orvel-fd-io-regular";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto file = [&](const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = dir / name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_TRUE(write_all(fd, bytes).ok());
    ::close(fd);
    return path.string();
  };
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::optional<std::string> bytes;
    std::optional<FileRefusal> refused;
    int os_code = 0;
    bool read_made = true;
  };
  const Case cases[] = {
      {file("short", "abc"), "abc", {}},
      {file("empty", ""), "", {}},
      {file("at-limit", "12345678"), "12345678", {}},
      {file("past-limit", "123456789"), {}, FileRefusal::kTooLarge, 0, false},
      {(dir / "fifo").string(), {}, FileRefusal::kNotRegular, 0, false},
      {"/dev/zero", {}, FileRefusal::kNotRegular, 0, false},
      {"/proc/self/status", {}, FileRefusal::kTooLarge},
      {dir.string(), {}, {}, EISDIR, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const int fd = ::open(c.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    script = Script{};
    script.fd = fd;
    Result<RegularFileRead> read = read_regular_file(fd, 8);
    ::close(fd);
    EXPECT_EQ(script.made > 0, c.read_made);
    if (c.os_code != 0) {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().os_code(), c.os_code);
      continue;
    }
    ASSERT_TRUE(read.ok()) << read.error().report();
    EXPECT_EQ(read->refused, c.refused);
    EXPECT_EQ(read->bytes, c.bytes.value_or(""));
  }
  std::filesystem::remove_all(dir);
}

// What a reader hands over of a file that a build, a log or another user
// changes between two reads: exactly the length it started with, or a
// failure, and never the last piece of a file that grew.
TEST_F(FdIoTest, AWholeFileReaderHandsOverTheLengthItStartedWithOrFails) {
  const std::filesystem::path path = ::testing::TempDir() + "orvel-fd-io-whole";
  const std::string changed = " were read: it changed while it was read";
  struct Case {
    const char* name;
    std::function<void()> meanwhile;
    std::string handed_over;
    std::string error;  // empty: the reader ends cleanly
  } cases[] = {
      {"unchanged", [] {}, "abcdef", ""},
      {"grown", [&] { std::ofstream(path, std::ios::app) << "X"; }, "abc",
       "it held 6 bytes when opened but more" + changed},
      {"truncated", [&] { std::filesystem::resize_file(path, 4); }, "abcd",
       "it held 6 bytes when opened but 4" + changed},
      {"emptied", [&] { std::filesystem::resize_file(path, 0); }, "abc",
       "it held 6 bytes when opened but 3" + changed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(path, std::ios::trunc) << "abcdef";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Result<WholeFileReader> reader = WholeFileReader::start(fd);
    ASSERT_TRUE(reader.ok());
    EXPECT_EQ(reader->length(), 6u);
    char buffer[64];
    Result<std::size_t> n = reader->read(buffer, 3);
    ASSERT_TRUE(n.ok());
    std::string handed_over(buffer, *n);
    c.meanwhile();
    for (;;) {
      n = reader->read(buffer, sizeof buffer);
      if (!n.ok() || *n == 0) break;
      handed_over.append(buffer, *n);
    }
    ::close(fd);
    EXPECT_EQ(handed_over, c.handed_over);
    EXPECT_EQ(n.ok() ? "" : n.error().message(), c.error);
  }
  std::filesystem::remove(path);
}

TEST_F(FdIoTest, ReadWholeStartsWhereTheDescriptorStandsAndReadsAStreamToItsEnd) {
  const std::filesystem::path path = ::testing::TempDir() + "orvel-fd-io-offset";
  std::ofstream(path, std::ios::trunc) << "headbody";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::lseek(fd, 4, SEEK_SET), 4);
  EXPECT_EQ(read_whole(fd).value(), "body");
  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  // Past the caller's limit the file is cut there for the caller to refuse.
  EXPECT_EQ(read_whole(fd, 3).value(), "hea");
  ::close(fd);
  std::filesystem::remove(path);

  ASSERT_TRUE(write_all(pipe_[1], "streamed").ok());
  close_writer();
  Result<WholeFileReader> stream = WholeFileReader::start(pipe_[0]);
  ASSERT_TRUE(stream.ok());
  EXPECT_EQ(stream->length(), std::nullopt);
  EXPECT_EQ(read_whole(pipe_[0]).value(), "streamed");

  // A /proc file is sized 0 and yet reads bytes: it is a file that grew.
  const int proc = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  Result<std::string> grew = read_whole(proc);
  ::close(proc);
  ASSERT_FALSE(grew.ok());
  EXPECT_EQ(grew.error().message(), "it held 0 bytes when opened but more were read: it changed while it was read");
}

TEST_F(FdIoTest, AFileRefusalNamesTheFileAndTheLimit) {
  EXPECT_EQ(file_refusal_error(FileRefusal::kNotRegular, "/h/.claude/settings.json", 16 << 20).message(),
            "/h/.claude/settings.json is not a regular file");
  EXPECT_EQ(file_refusal_error(FileRefusal::kTooLarge, "/h/config", 16 << 20).message(),
            "/h/config is larger than 16 MiB");
  EXPECT_EQ(file_refusal_error(FileRefusal::kTooLarge, "notes", 65536 + 1).message(),
            "notes is larger than 65537 bytes");
}

}  // namespace
}  // namespace orvel
