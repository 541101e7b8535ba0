/*
 * Tests three kinds of rounding from a double. round_to_decimals formats to a fixed number of
 * decimals, deciding on the exact stored binary value and sending exact ties to the even digit.
 * round_half_even and round_half_away give a whole double and differ only on exact halves.
 * saturating_i64 clamps to the int64 range and maps NaN to 0.
 */
#include "lib/base/rounding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string_view>

namespace orvel {
namespace {

TEST(Rounding, RoundsTheExactBinaryValueWithTiesToEven) {
  struct Case {
    double x;
    int decimals;
    std::string_view text;
  };
  const Case cases[] = {
      // Exact ties in binary go to the even digit.
      {0.5, 0, "0"},
      {1.5, 0, "2"},
      {2.5, 0, "2"},
      {-2.5, 0, "-2"},
      {0.25, 1, "0.2"},
      {0.75, 1, "0.8"},
      {7.125, 2, "7.12"},
      {7.375, 2, "7.38"},
      // Written as a tie but stored off it: the stored value decides.
      {2.675, 2, "2.67"},  // 2.67499999...
      {1.005, 2, "1.00"},  // 1.00499999...
      {0.15, 1, "0.1"},    // 0.1499999...
      {0.35, 1, "0.3"},    // 0.34999...
      {2.345, 2, "2.35"},  // 2.34500000000000019...: above the half
      {-0.004, 2, "-0.00"},
      {-0.0, 0, "-0"},
      {3.14159, 2, "3.14"},
      {2.999, 2, "3.00"},
      {1e20, 0, "100000000000000000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(round_to_decimals(c.x, c.decimals), c.text) << c.x;
}

TEST(Rounding, HalvesGoToTheEvenNeighbourOrAwayFromZero) {
  struct Case {
    double x, even, away;
  };
  // Both functions see every input, so rows where even and away match show that non-ties round to
  // nearest either way.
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
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the literal is already 2^53.
  // 9223372036854775808.0 is 2^63, one past the int64 maximum, so it saturates.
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
