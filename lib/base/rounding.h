#pragma once

#include <string>

namespace orvel {

/// `x` in fixed notation with `decimals` (0 to 20) digits after the point (none and no
/// point for 0), rounded on the exact binary value of `x`: a value exactly
/// half-way between two results goes to the one whose last digit is even,
/// and anything else to the nearer one. So 7.125 (exact in binary) gives
/// 7.12, while 2.345, stored a little above the half, gives 2.35. A negative
/// value that rounds to zero keeps its sign ("-0.00").
std::string round_to_decimals(double x, int decimals);

}  // namespace orvel
