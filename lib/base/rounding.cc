#include "lib/base/rounding.h"

#include <array>
#include <cfenv>
#include <charconv>
#include <cmath>
#include <limits>

namespace orvel {

std::string round_to_decimals(double x, int decimals) {
  // `to_chars` with a precision is exact: it works on the binary value, not
  // on a shortest decimal form that could sit on the other side of a half,
  // and breaks exact ties to even. A double's fixed form needs at most 309
  // integer digits, a sign and the point.
  std::array<char, 400> buf;
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return {};
  return std::string(buf.data(), end);
}

double round_half_even(double x) {
  // nearbyint follows the rounding mode; the program never changes it, but
  // say which one is meant rather than rely on it.
  const int mode = std::fegetround();
  std::fesetround(FE_TONEAREST);
  const double r = std::nearbyint(x);
  std::fesetround(mode);
  return r;
}

double round_half_away(double x) { return std::round(x); }

std::int64_t saturating_i64(double x) {
  using Limits = std::numeric_limits<std::int64_t>;
  if (std::isnan(x)) return 0;
  // 2^63 is exact as a double; anything at or above it does not fit.
  if (x >= 9223372036854775808.0) return Limits::max();
  if (x <= static_cast<double>(Limits::min())) return Limits::min();
  return static_cast<std::int64_t>(x);
}

}  // namespace orvel
