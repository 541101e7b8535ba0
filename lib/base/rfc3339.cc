/*
 * Parses RFC 3339 timestamps into whole seconds and formats an instant as a UTC date and minute.
 * The parser moves one cursor through the text with digits and take, checking the field shapes by
 * hand. It then passes year, month and day to the date library and applies the offset. Fractional
 * seconds are checked for shape only and never reach the result.
 */
#include "lib/base/rfc3339.h"

#include <cstdio>

#include <date/date.h>

namespace orvel {

namespace {

/// Reads `count` decimal digits at `at`, moving past them.
std::optional<int> digits(std::string_view text, std::size_t& at, std::size_t count) {
  // The cursor never passes text.size(), so this subtraction cannot wrap. A field cut short by the
  // end of the text fails here.
  if (text.size() - at < count) return std::nullopt;
  int value = 0;
  for (std::size_t end = at + count; at < end; ++at) {
    if (text[at] < '0' || text[at] > '9') return std::nullopt;
    // At most four digits are read, so value stays at or below 9999.
    value = value * 10 + (text[at] - '0');
  }
  return value;
}

bool take(std::string_view text, std::size_t& at, char lower, char upper) {
  if (at >= text.size() || (text[at] != lower && text[at] != upper)) return false;
  ++at;
  return true;
}

}  // namespace

std::optional<std::chrono::sys_seconds> parse_rfc3339(std::string_view text) {
  // The shape is read by hand: the date library's own parser accepts
  // narrower fields ("2024-3-5") and has no single pattern for "Z" or an
  // offset. The library does the calendar.
  std::size_t at = 0;
  auto year = digits(text, at, 4);
  if (!year || !take(text, at, '-', '-')) return std::nullopt;
  auto month = digits(text, at, 2);
  if (!month || !take(text, at, '-', '-')) return std::nullopt;
  auto day = digits(text, at, 2);
  // The grammar's letters are case-insensitive.
  if (!day || !take(text, at, 't', 'T')) return std::nullopt;
  auto hour = digits(text, at, 2);
  if (!hour || !take(text, at, ':', ':')) return std::nullopt;
  auto minute = digits(text, at, 2);
  if (!minute || !take(text, at, ':', ':')) return std::nullopt;
  auto second = digits(text, at, 2);
  if (!second) return std::nullopt;
  // Any number of fraction digits is accepted, but at least one must follow the dot.
  if (take(text, at, '.', '.')) {
    const std::size_t first = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == first) return std::nullopt;
  }
  int offset_minutes = 0;
  if (!take(text, at, 'z', 'Z')) {
    int sign = 0;
    if (take(text, at, '+', '+')) sign = 1;
    else if (take(text, at, '-', '-')) sign = -1;
    else return std::nullopt;
    auto offset_hour = digits(text, at, 2);
    if (!offset_hour || !take(text, at, ':', ':')) return std::nullopt;
    auto offset_minute = digits(text, at, 2);
    if (!offset_minute || *offset_hour > 23 || *offset_minute > 59) return std::nullopt;
    // For "+05:30" this gives 330. Subtracting it from the local time gives UTC, so 12:00+05:30
    // becomes 06:30Z.
    offset_minutes = sign * (*offset_hour * 60 + *offset_minute);
  }
  // Any text after the zone rejects the whole timestamp.
  if (at != text.size()) return std::nullopt;

  const date::year_month_day ymd{date::year{*year}, date::month{static_cast<unsigned>(*month)},
                                 date::day{static_cast<unsigned>(*day)}};
  // ymd.ok() rejects impossible dates such as 2023-02-29. A second of 60 passes for a leap second.
  if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  // A leap second belongs to the minute it ends; the second itself is dropped.
  const int seconds = *second == 60 ? 59 : *second;
  // Negative minutes carry back through chrono arithmetic. For example, 2024-03-05T00:10+01:00
  // gives 2024-03-04 23:10 UTC.
  return std::chrono::sys_seconds{date::sys_days{ymd}} + std::chrono::hours{*hour} +
         std::chrono::minutes{*minute - offset_minutes} + std::chrono::seconds{seconds};
}

std::optional<std::string> format_utc_minute(std::chrono::sys_seconds instant) {
  const auto day = date::floor<date::days>(instant);
  const date::year_month_day ymd{day};
  const int year = static_cast<int>(ymd.year());
  // Only years that fit four digits are formatted, with a leading minus for negative years.
  if (year < -9999 || year > 9999) return std::nullopt;
  // This is the number of minutes since midnight, so 754 prints as 12:34.
  const auto time = std::chrono::duration_cast<std::chrono::minutes>(instant - day).count();
  // The longest output, "-9999-12-31 23:59Z", is 18 characters plus the terminator.
  char text[24];
  std::snprintf(text, sizeof text, "%s%04d-%02u-%02u %02d:%02dZ", year < 0 ? "-" : "",
                year < 0 ? -year : year, static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<int>(time / 60),
                static_cast<int>(time % 60));
  return std::string(text);
}

}  // namespace orvel
