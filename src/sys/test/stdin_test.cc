#include "src/sys/stdin.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "test/support/stdin_from.h"

namespace orvel {
namespace {

using testing::StdinFrom;

struct StdinCase {
  const char* name;
  std::string input;
  std::optional<std::size_t> max_bytes;
  std::optional<std::string> text;  // absent when reading fails
  std::string error;
};

class ReadStdinTest : public ::testing::TestWithParam<StdinCase> {};

TEST_P(ReadStdinTest, ReadsToTheEndWithinTheBound) {
  const StdinCase& c = GetParam();
  StdinFrom stdin_from(c.input);
  Result<std::string> read = read_stdin(c.max_bytes);
  if (c.text) {
    ASSERT_TRUE(read.ok()) << read.error().report();
    EXPECT_EQ(*read, *c.text);
  } else {
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().chain(), std::vector<std::string>{c.error});
  }
}

// Longer than one read of the loop, so that pieces are joined.
const std::string kLong = std::string(200000, 'x') + "\xC3\xA9";

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadStdinTest,
    ::testing::Values(
        StdinCase{"Empty", "", std::nullopt, "", ""},
        StdinCase{"KeepsEveryByte", " a\r\n\n\tb ", std::nullopt, " a\r\n\n\tb ", ""},
        StdinCase{"ManyReads", kLong, std::nullopt, kLong, ""},
        StdinCase{"InvalidUtf8", "ok\xFF", std::nullopt, std::nullopt,
                  "stream did not contain valid UTF-8"},
        StdinCase{"CutSequenceAtTheEnd", "caf\xC3", std::nullopt, std::nullopt,
                  "stream did not contain valid UTF-8"},
        StdinCase{"ExactlyAtTheBound", "abcd", 4, "abcd", ""},
        StdinCase{"OneOverTheBound", "abcde", 4, std::nullopt, "input is longer than 4 bytes"},
        StdinCase{"BoundBeyondOneRead", kLong, kLong.size(), kLong, ""},
        StdinCase{"LongOverTheBound", kLong, 100000, std::nullopt,
                  "input is longer than 100000 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadStdinBound, AnEndlessStreamStopsAtTheBound) {
  // Without the bound this would never return.
  const int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(zero, 0);
  Result<std::string> read = [&] {
    StdinFrom from_zero(zero);
    return read_stdin(1000);
  }();
  ::close(zero);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), "input is longer than 1000 bytes");
}

TEST(ReadStdinFailure, AnUnreadableStdinIsTheOsError) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // The write end cannot be read: EBADF.
  Result<std::string> read = [&] {
    StdinFrom write_end(pipe_fds[1]);
    return read_stdin();
  }();
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(read.error().os_code().has_value());
}

}  // namespace
}  // namespace orvel
