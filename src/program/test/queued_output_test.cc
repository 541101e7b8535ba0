#include "src/program/queued_output.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>


namespace orvel {
namespace {

using std::chrono::steady_clock;

/// A pipe with the smallest buffer Linux gives one, so that a reader that
/// does not read holds its writer after a page.
struct SmallPipe {
  SmallPipe() {
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  }
  ~SmallPipe() {
    close_read();
    ::close(fds[1]);
  }
  int read_end() const { return fds[0]; }
  int write_end() const { return fds[1]; }
  /// Fills the buffer with '#', so that nothing more goes in until the
  /// reader reads.
  void fill() {
    const int flags = ::fcntl(fds[1], F_GETFL);
    ::fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
    const std::string filler(512, '#');
    while (::write(fds[1], filler.data(), filler.size()) > 0) {
    }
    const std::string byte(1, '#');
    while (::write(fds[1], byte.data(), 1) > 0) {
    }
    ::fcntl(fds[1], F_SETFL, flags);
  }
  void close_read() {
    if (fds[0] >= 0) ::close(fds[0]);
    fds[0] = -1;
  }
  int fds[2] = {-1, -1};
};

std::string numbered(int i) {
  std::string line = "line " + std::to_string(i) + " ";
  line.resize(99, '.');
  return line + "\n";
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at + 1));
    at = end + 1;
  }
  return lines;
}

// A reader that stops reading costs the writer nothing: every write returns
// at once, and the lines past the bound are dropped. What the reader gets
// once it reads again is every line in order, each gap told by one line
// with the number of lines dropped there, then the last line.
TEST(QueuedOutput, DropsPastTheBoundAndSaysHowManyOnceReadAgain) {
  constexpr int kLines = 1000;
  SmallPipe pipe;
  pipe.fill();
  QueuedOutput out(pipe.write_end(), 2048);
  for (int i = 0; i < kLines; ++i) ASSERT_TRUE(out.write(numbered(i)).ok());
  // Nothing reads: the last line waits at most until the deadline.
  const auto deadline = steady_clock::now() + std::chrono::milliseconds(100);
  EXPECT_FALSE(out.finish("stopped.\n", deadline));
  EXPECT_GE(steady_clock::now(), deadline);

  std::string seen;
  std::thread reader([&] {
    char buffer[4096];
    while (seen.find("stopped.\n") == std::string::npos) {
      const ssize_t n = ::read(pipe.read_end(), buffer, sizeof buffer);
      if (n <= 0) return;
      seen.append(buffer, static_cast<std::size_t>(n));
    }
  });
  EXPECT_TRUE(out.finish("", steady_clock::now() + std::chrono::seconds(20)));
  reader.join();

  const std::vector<std::string> lines = split_lines(seen.substr(seen.find_first_not_of('#')));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "stopped.\n");
  int next = 0;
  std::size_t kept = 0;
  std::size_t gaps = 0;
  const std::regex gap("… ([0-9]+) lines? dropped while nothing read the output\n");
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    std::smatch dropped;
    if (lines[i] == numbered(next)) {
      ++next;
      ++kept;
    } else if (std::regex_match(lines[i], dropped, gap)) {
      ASSERT_TRUE(i > 0 && !std::regex_match(lines[i - 1], gap)) << "two gap lines in a row";
      next += std::stoi(dropped[1]);
      ++gaps;
    } else {
      FAIL() << "line " << i << " out of order: " << lines[i];
    }
  }
  EXPECT_EQ(next, kLines);
  EXPECT_GE(gaps, 1u);
  // Most were dropped: the bound holds a score.
  EXPECT_LT(kept, 100u);
}

// A last line its caller withdraws at the last moment is never written,
// though the reader reads.
TEST(QueuedOutput, ALastLineWithdrawnIsNeverWritten) {
  SmallPipe pipe;
  QueuedOutput out(pipe.write_end());
  ASSERT_TRUE(out.write("first\n").ok());
  EXPECT_FALSE(out.finish("stopped.\n", steady_clock::now() + std::chrono::milliseconds(200), [] { return false; }));
  ::fcntl(pipe.read_end(), F_SETFL, O_NONBLOCK);
  char buffer[64];
  const ssize_t n = ::read(pipe.read_end(), buffer, sizeof buffer);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), "first\n");
}

// Whatever the reader does, the writer's failure reaches the command at its
// next line, and nothing is written after it.
TEST(QueuedOutput, AFailedWriteFailsTheNextLine) {
  ::signal(SIGPIPE, SIG_IGN);
  SmallPipe pipe;
  pipe.close_read();
  QueuedOutput out(pipe.write_end());
  ASSERT_TRUE(out.write("first\n").ok());
  EXPECT_FALSE(out.finish("", steady_clock::now() + std::chrono::seconds(20)));
  Status next = out.write("second\n");
  ASSERT_FALSE(next.ok());
  EXPECT_EQ(next.error().os_code(), EPIPE);
  EXPECT_TRUE(out.reader_gone());
}

// The end never waits for a reader that does not read: a last line given
// up at its deadline is dropped, whether or not the writer had begun it.
TEST(QueuedOutput, ItsEndNeverWaitsForAReaderThatDoesNotRead) {
  ::signal(SIGPIPE, SIG_IGN);
  SmallPipe pipe;
  pipe.fill();
  // The writer takes the line a moment after it is queued; ending in that
  // moment must not wait for it, so the end is tried many times.
  auto ended = std::async(std::launch::async, [&] {
    for (int i = 0; i < 100; ++i) {
      QueuedOutput out(pipe.write_end());
      EXPECT_FALSE(out.finish("Error: the last line\n", steady_clock::now()));
    }
  });
  EXPECT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Lets go of any writer still stuck, whatever the outcome.
  pipe.close_read();
}

}  // namespace
}  // namespace orvel
