#include "lib/base/rounding.h"

#include <array>
#include <charconv>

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

}  // namespace orvel
