#include "lib/base/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace orvel {
namespace {

TEST(ErrorReport, LaysOutTheCauseChain) {
  struct Case {
    Error error;
    const char* expected;
  };
  const Case cases[] = {
      {Error("moved"), "Error: moved\n"},
      {Error("root").context("read config /x"),
       "Error: read config /x\n\nCaused by:\n    root\n"},
      {Error("c").context("b").context("a").context("top"),
       "Error: top\n\nCaused by:\n    0: a\n    1: b\n    2: c\n"},
      // A block's lines stand under their message, where its text starts.
      {Error("line one", {"line two", "", "line three"}).context("top"),
       "Error: top\n\nCaused by:\n    line one\n    line two\n\n    line three\n"},
      {Error("deep", {"more"}).context("mid").context("top"),
       "Error: top\n\nCaused by:\n    0: mid\n    1: deep\n       more\n"},
      {Error("alone", {"under it"}), "Error: alone\n       under it\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.report(), c.expected);
}

// Messages carry values from outside; whatever they hold, each message and
// each line of a block is one line of the report, and no control reaches it.
TEST(ErrorReport, NothingInsideAMessageStartsALine) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    Error error;
    std::string expected;
  };
  const Case cases[] = {
      {Error("repeated x\nError: forged"), "Error: repeated x" + r + "Error: forged\n"},
      {Error("a\r\n\tb").context("top"), "Error: top\n\nCaused by:\n    a" + r + r + r + "b\n"},
      {Error("c").context("b\n\nCaused by:").context("top"),
       "Error: top\n\nCaused by:\n    0: b" + r + r + "Caused by:\n    1: c\n"},
      {Error("line", {"x\ny", "\x1b[2J\u202e\u0085"}),
       "Error: line\n       x" + r + "y\n       " + r + "[2J" + r + r + "\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.report(), c.expected);
}

// Another program's lines stand under the message that quotes them, each a
// line of the report; with nothing to quote the message stands alone.
TEST(ErrorReport, AnotherProgramsTextIsABlockUnderItsMessage) {
  EXPECT_EQ(Error::quoting("tool failed (exit status 1)", "first\n\tsecond\x1B[2J\n").context("do it").report(),
            "Error: do it\n\nCaused by:\n    tool failed (exit status 1):\n      first\n              second"
            "\xEF\xBF\xBD[2J\n");
  EXPECT_EQ(Error::quoting("tool failed (signal SIGTERM)", " \n").report(), "Error: tool failed (signal SIGTERM)\n");
}

// Ctrl-C's mark survives the context a caller adds, so the command's status
// can tell it.
TEST(Error, StoppedAtCtrlCOutlivesContext) {
  EXPECT_TRUE(Error::at_ctrl_c("stopped").context("a").context("b").stopped_at_ctrl_c());
  EXPECT_FALSE(Error("failed").context("a").stopped_at_ctrl_c());
}

TEST(ErrorReport, NumbersPastNineStayRightAligned) {
  Error e("cause 11");
  for (int i = 10; i >= 0; --i) e = std::move(e).context("cause " + std::to_string(i));
  e = std::move(e).context("top");
  const std::string report = e.report();
  EXPECT_NE(report.find("\n    9: cause 9\n   10: cause 10\n   11: cause 11\n"), std::string::npos);
}

TEST(Error, OsErrorCarriesMessageAndNumber) {
  Error e = Error::os(ENOENT);
  EXPECT_EQ(e.message(), "No such file or directory (os error 2)");
  EXPECT_EQ(e.os_code(), ENOENT);
  Error wrapped = std::move(e).context("read config /nope");
  EXPECT_EQ(wrapped.os_code(), ENOENT);
  EXPECT_EQ(wrapped.causes(), std::vector<std::string>{"No such file or directory (os error 2)"});
}

Result<int> half(int n) {
  if (n % 2 != 0) return Error("odd");
  return n / 2;
}

Result<int> quarter(int n) {
  ORVEL_ASSIGN_OR_RETURN(int h, half(n));
  ORVEL_ASSIGN_OR_RETURN(int q, half(h).context("halve again"));
  return q;
}

TEST(Result, PropagatesErrorsWithContext) {
  EXPECT_EQ(*quarter(8), 2);
  EXPECT_EQ(quarter(3).error().report(), "Error: odd\n");
  EXPECT_EQ(quarter(6).error().chain(), (std::vector<std::string>{"halve again", "odd"}));
  Status s = Error("x");
  EXPECT_FALSE(s.ok());
  EXPECT_TRUE(Status{}.ok());
}

}  // namespace
}  // namespace orvel
