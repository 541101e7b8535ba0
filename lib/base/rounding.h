#pragma once

#include <cstdint>

// Rounding of figures that views print, on the exact binary value of the
// double (never on a decimal text of it), so that every view agrees.

namespace orvel {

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
