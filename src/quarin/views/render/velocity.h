#pragma once

// `orvel quarin velocity`: how fast effort ships and where it goes. The board
// sends its means and per-day history; the view derives the thread means,
// each workstream's pace and arrival, and how the effort split over the
// horizons. Sums saturate at the ends of the 64-bit range, so a hostile
// reading prints a clamped figure instead of overflowing.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "src/quarin/views/record.h"

namespace orvel::quarin {

/// The whole view of a reading.
void render_velocity(std::string& out, const Json& reading);

/// "  " + the value right-aligned in 6 + "  " + the label.
void write_metric_line(std::string& out, std::string_view value, std::string_view label);

/// The horizon's nickname when it has one, else its label.
std::string_view horizon_label(const Json& horizon);

/// The effort of the horizon's slugs that no horizon before it claimed;
/// claims them in `seen`.
std::int64_t horizon_effort(std::set<std::string, std::less<>>& seen,
                            const std::map<std::string, std::int64_t, std::less<>>& totals, const Json& horizon);

}  // namespace orvel::quarin
