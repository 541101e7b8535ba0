#include "lib/base/rounding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace orvel {
namespace {

TEST(Rounding, HalvesGoToTheEvenNeighbourOrAwayFromZero) {
  struct Case {
    double x, even, away;
  };
  const Case cases[] = {
      {2.5, 2, 3},   {3.5, 4, 4},    {0.5, 0, 1},     {-2.5, -2, -3},
      {47.4, 47, 47}, {47.6, 48, 48}, {2.4999999, 2, 2},
      // 0.5 + 2^-53 is the double above the half: not a tie.
      {0.50000000000000011, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(round_half_even(c.x), c.even);
    EXPECT_EQ(round_half_away(c.x), c.away);
  }
}

TEST(Rounding, WholeNumbersSaturateAtTheEndsOfTheRange) {
  using Limits = std::numeric_limits<std::int64_t>;
  struct Case {
    double x;
    std::int64_t whole;
  };
  const Case cases[] = {
      {-7.9, -7},
      {9007199254740993.0, 9007199254740992},
      {9223372036854775808.0, Limits::max()},
      {1e300, Limits::max()},
      {-1e300, Limits::min()},
      {std::numeric_limits<double>::infinity(), Limits::max()},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(saturating_i64(c.x), c.whole);
  }
}

}  // namespace
}  // namespace orvel
