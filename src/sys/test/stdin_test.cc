/*
 * Tests `read_stdin` and `read_counting` by pointing standard input, through `StdinFrom`, at given
 * bytes, a pipe, a sparse file and /dev/zero. A parameterized table checks that every byte is
 * kept, that input of exactly the bound succeeds and one byte more fails, and that input which is
 * not UTF-8 fails. Other tests check that an endless stream stops at the bound, that a file over
 * the bound is refused before any byte is read, and that a failed read keeps the system error
 * code.
 */
#include "src/sys/stdin.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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
  std::size_t max_bytes;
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
// More than any input below.
constexpr std::size_t kRoomy = std::size_t{1} << 20;

// 200,000 bytes and a closing multi-byte sequence, so that valid text spans several reads and must
// come back whole once the pieces are joined.
const std::string kLong = std::string(200000, 'x') + "\xC3\xA9";

// The bound counts bytes: "abcd" passes at 4 and "abcde" fails. BoundBeyondOneRead sets the bound
// to the whole input, which must still pass after several reads.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadStdinTest,
    ::testing::Values(
        StdinCase{"Empty", "", kRoomy, "", ""},
        StdinCase{"KeepsEveryByte", " a\r\n\n\tb ", kRoomy, " a\r\n\n\tb ", ""},
        StdinCase{"ManyReads", kLong, kRoomy, kLong, ""},
        StdinCase{"InvalidUtf8", "ok\xFF", kRoomy, std::nullopt,
                  "stream did not contain valid UTF-8"},
        StdinCase{"CutSequenceAtTheEnd", "caf\xC3", kRoomy, std::nullopt,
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

TEST(ReadStdinBound, AFileOverTheBoundIsRefusedBeforeItIsRead) {
  // Sparse: a huge size costs nothing on disk, and reading it would.
  FILE* file = ::tmpfile();
  ASSERT_NE(file, nullptr);
  // Sets the size to 2^36 bytes without writing any, so the file costs nothing on disk but would
  // take long to read.
  ASSERT_EQ(::ftruncate(::fileno(file), off_t{1} << 36), 0);
  off_t offset_after = -1;
  Result<std::string> read = [&] {
    StdinFrom from_file(::fileno(file));
    Result<std::string> r = read_stdin(1000);
    // An offset still at 0 after the call shows that not a byte was read: the size alone led to
    // the refusal.
    offset_after = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
    return r;
  }();
  std::fclose(file);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), "input is longer than 1000 bytes");
  EXPECT_EQ(offset_after, 0);
}

TEST(ReadCounting, KeepsTheHeadCountsTheRestAndStopsOnlyPastTheBound) {
  struct Case {
    const char* name;
    std::size_t input, keep;
    std::uint64_t max_count;
    std::size_t kept;
    std::uint64_t total;
    bool complete;
  } cases[] = {
      {"within", 10, 4, 10, 4, 10, true},
      {"one past", 11, 4, 10, 4, 11, false},
      {"far past, over several reads", 300'000, 4, 100'000, 4, 100'001, false},
      {"keeps all", 5, 100, 10, 5, 5, true},
  };
  // keep caps the bytes kept and max_count the bytes counted. A read stops once total passes
  // max_count by one, and complete is true only when the input ended first: 300,000 bytes with max
  // 100,000 give total 100,001.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char path[] = "/tmp/read-counting-XXXXXX";
    // The file is unlinked at once; the open descriptor keeps it readable, and nothing is left on
    // disk whatever the assertions do.
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::unlink(path);
    const std::string bytes(c.input, 'x');
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::lseek(fd, 0, SEEK_SET);
    Result<CountedInput> read = read_counting(fd, c.keep, c.max_count);
    ::close(fd);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->kept, std::string(c.kept, 'x'));
    EXPECT_EQ(read->total, c.total);
    EXPECT_EQ(read->complete, c.complete);
  }

  // A stream that never ends ends the count.
  const int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(zero, 0);
  Result<CountedInput> endless = read_counting(zero, 8, 1'000'000);
  ::close(zero);
  ASSERT_TRUE(endless.ok());
  EXPECT_EQ(endless->total, 1'000'001u);
  EXPECT_FALSE(endless->complete);
}

TEST(ReadStdinFailure, AnUnreadableStdinIsTheOsError) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // The write end cannot be read: EBADF.
  Result<std::string> read = [&] {
    StdinFrom write_end(pipe_fds[1]);
    return read_stdin(kRoomy);
  }();
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(read.error().os_code().has_value());
}

}  // namespace
}  // namespace orvel
