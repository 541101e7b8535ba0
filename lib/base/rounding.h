#pragma once

#include <cstdint>
#include <string>

// Rounding of figures that views print, on the exact binary value of the
// double (never on a decimal text of it), so that every view agrees.

namespace orvel {

/// `x` in fixed notation with `decimals` (0 to 20) digits after the point (none and no
/// point for 0), rounded on the exact binary value of `x`: a value exactly
/// half-way between two results goes to the one whose last digit is even,
/// and anything else to the nearer one. So 7.125 (exact in binary) gives
/// 7.12, while 2.345, stored a little above the half, gives 2.35. A negative
/// value that rounds to zero keeps its sign ("-0.00").
std::string round_to_decimals(double x, int decimals);

/// `x` rounded to a whole number; an exact half goes to the even neighbour
/// (2.5 → 2, 3.5 → 4).
double round_half_even(double x);

/// `x` rounded to a whole number; an exact half goes away from zero
/// (2.5 → 3, -2.5 → -3).
double round_half_away(double x);

/// The whole part of `x` as a signed 64-bit number, clamped to the range
/// (NaN is 0), for values from outside that may be any size.
std::int64_t saturating_i64(double x);

}  // namespace orvel
