/*
 * Tests for `terminal_prompt` and `os_terminal`, run by pointing descriptors 0, 1 and 2 at
 * temporary files, /dev/zero, /dev/full, a directory or a pseudo-terminal for the span of one
 * call. `Redirect` flushes the C streams before each swap so bytes never land on the wrong
 * descriptor. It also clears stdin's buffer when the swap ends, so the buffered standard input of
 * one case never feeds the next. The checks cover how an answer's line end is stripped, how a line
 * stays bounded in length, and the error chain each failure carries.
 */
#include "src/sys/terminal.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvel {
namespace {

namespace fs = std::filesystem;

/// Points descriptor `target` at `fd` for the scope, then puts it back.
class Redirect {
 public:
  // `saved_` is a duplicate of the original descriptor, so the destructor can put it back even
  // though `dup2` has closed `target` in between.
  Redirect(int target, int fd) : target_(target), saved_(::dup(target)) {
    // Bytes still buffered for the old descriptor are written out now; after the `dup2` they would
    // go to `fd` instead.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(fd, target);
  }
  // Flushes first so that prompts written inside the scope reach the redirected file before the
  // real descriptor returns.
  ~Redirect() {
    std::fflush(stdout);
    std::fflush(stderr);
    // Whatever the test left in stdin's buffer must not reach the next test.
    if (target_ == 0) {
      // Drops bytes read ahead from the file, and clears the end-of-file flag so that the next
      // redirect's input can be read at all.
      __fpurge(stdin);
      std::clearerr(stdin);
    }
    ::dup2(saved_, target_);
    ::close(saved_);
  }

 private:
  int target_, saved_;
};

class TerminalPromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` rewrites the trailing XXXXXX in place, so the pattern must be a writable buffer
    // rather than a literal.
    std::string pattern = (fs::temp_directory_path() / "orvel-term-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  // Removes the whole per-test directory, together with every file `open_file` made in it.
  void TearDown() override { fs::remove_all(dir_); }

  // Reusing a name truncates and rewrites the same file. Each returned descriptor is recorded and
  // closed only by the fixture's destructor.
  int open_file(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
    const int fd = ::open((dir_ / name).c_str(), O_RDWR | O_CLOEXEC);
    fds_.push_back(fd);
    return fd;
  }
  std::string contents(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  ~TerminalPromptTest() override {
    for (int fd : fds_) ::close(fd);
  }

  fs::path dir_;
  std::vector<int> fds_;
};

// Each case runs one prompt against a fresh "in" file. Only the line end is removed: leading and
// trailing spaces and tabs stay. A final line with no LF is still an answer, and "x\r\r\n" yields
// "x".
TEST_F(TerminalPromptTest, AnswerLosesOnlyItsTrailingLineEnd) {
  struct Case {
    std::string input;
    std::optional<std::string> answer;
  };
  const Case cases[] = {
      {"yes\r\n", "yes"},
      {"  no \n", "  no "},
      // The end of input is no answer; Enter is the empty one.
      {"", std::nullopt},
      {"last", "last"},
      {"x\r\r\n", "x"},
      {"\n", ""},
      {"\tkeep\t\nnext line\n", "\tkeep\t"},
      {"caf\xc3\xa9\n", "caf\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    const int in = open_file("in", c.input);
    const int err = open_file("err", "");
    // The lambda ends the redirects before the assertions run, so gtest's own messages reach the
    // real stderr.
    Result<std::optional<std::string>> answer = [&] {
      Redirect r0(0, in), r2(2, err);
      return terminal_prompt("Delete? [y/N] ");
    }();
    ASSERT_TRUE(answer.ok()) << answer.error().report();
    EXPECT_EQ(*answer, c.answer);
    // Unchanged, no line feed added, but after the end of input.
    EXPECT_EQ(contents("err"), c.answer ? "Delete? [y/N] " : "Delete? [y/N] \n");
  }
}

// The answers are read through stdin's buffer, so the second line stays there after the first
// call. The third call meets end of input, which gives no answer and the single line feed written
// after "3? ".
TEST_F(TerminalPromptTest, FurtherLinesStayForTheNextQuestion) {
  const int in = open_file("in", "first\nsecond\r\n");
  const int err = open_file("err", "");
  Redirect r0(0, in), r2(2, err);
  EXPECT_EQ(*terminal_prompt("1? "), "first");
  EXPECT_EQ(*terminal_prompt("2? "), "second");
  EXPECT_EQ(*terminal_prompt("3? "), std::nullopt);
  EXPECT_EQ(contents("err"), "1? 2? 3? \n");
}

// A line is read no further than one byte past its bound, so an input with
// no line feed ends the question at once instead of filling memory.
TEST_F(TerminalPromptTest, ALineEndsAtItsBound) {
  // An answer of exactly the bound plus LF is accepted, and the line after it is still read
  // normally.
  const std::string longest(kAnswerLineBytes, 'a');
  const int at_bound = open_file("at", longest + "\nnext\n");
  const int over = open_file("over", longest + "b\n");
  // /dev/zero never yields a line feed, so only the bound can end this read.
  const int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  fds_.push_back(zero);
  const int err = open_file("err", "");
  {
    Redirect r0(0, at_bound), r2(2, err);
    EXPECT_EQ(*terminal_prompt("? "), longest);
    EXPECT_EQ(*terminal_prompt("? "), "next");
  }
  // Both inputs fail on length. The context names the input's kind "(a file)" for a regular file
  // and adds no kind for /dev/zero.
  for (int in : {over, zero}) {
    Result<std::optional<std::string>> answer = [&] {
      Redirect r0(0, in), r2(2, err);
      return terminal_prompt("? ");
    }();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().chain(),
              (std::vector<std::string>{in == over ? "read answer from standard input (a file)"
                                                   : "read answer from standard input",
                                        "input is longer than 65536 bytes"}));
  }
}

// Each case breaks exactly one step. Invalid input bytes fail the decode, a directory fails the
// read itself, and /dev/full fails the write of the question.
TEST_F(TerminalPromptTest, Failures) {
  const int not_utf8 = open_file("bad", "\xff\n");
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  const int dir = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  fds_.push_back(full);
  fds_.push_back(dir);
  const int err = open_file("err", "");
  // A well-formed answer, so in the /dev/full case only the write can fail.
  const int in = open_file("in", "y\n");
  struct Case {
    const char* name;
    int stdin_fd, stderr_fd;
    std::vector<std::string> chain;
  };
  const Case cases[] = {
      {"answer not UTF-8", not_utf8, err,
       {"read answer from standard input (a file)", "stream did not contain valid UTF-8"}},
      {"read fails", dir, err, {"read answer from standard input (a directory)", "Is a directory (os error 21)"}},
      {"question cannot be written", in, full,
       {"write prompt", "No space left on device (os error 28)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::optional<std::string>> answer = [&] {
      Redirect r0(0, c.stdin_fd), r2(2, c.stderr_fd);
      return terminal_prompt("? ");
    }();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().chain(), c.chain);
  }
}

// A pseudo-terminal pair gives a real terminal. /dev/null stands in for any descriptor that is not
// one.
TEST(OsTerminal, AsksWhenStdinAndStderrAreTerminalsWhateverStdout) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  // The slave side is the terminal the process sees; `O_NOCTTY` keeps it from becoming the
  // controlling terminal.
  const int tty = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(tty, 0);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  struct Case {
    const char* name;
    int in, out, err;
    bool expected;
  };
  const Case cases[] = {
      {"all on the terminal", tty, tty, tty, true},
      {"stdout redirected", tty, null, tty, true},
      {"stdin from a file", null, tty, tty, false},
      {"stderr redirected", tty, tty, null, false},
  };
  // The cases show that stdout is ignored, while stdin and stderr must both be terminals.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool is_terminal = [&] {
      Redirect r0(0, c.in), r1(1, c.out), r2(2, c.err);
      return os_terminal().is_terminal();
    }();
    EXPECT_EQ(is_terminal, c.expected);
  }
  ::close(null);
  ::close(tty);
  ::close(master);
}

}  // namespace
}  // namespace orvel
