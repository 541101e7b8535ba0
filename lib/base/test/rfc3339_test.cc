#include "lib/base/rfc3339.h"

#include <gtest/gtest.h>

#include <string>

namespace orvel {
namespace {

/// What a table shows for `text`: its UTC minute, or which step gave nothing.
std::string shown(const std::string& text) {
  auto instant = parse_rfc3339(text);
  if (!instant) return "unparsed";
  auto minute = format_utc_minute(*instant);
  return minute ? *minute : "out of range";
}

TEST(Rfc3339, DateTimesBecomeTheirUtcMinute) {
  struct Case {
    std::string text, minute;
  } cases[] = {
      {"2024-03-05T23:30:45.123-02:00", "2024-03-06 01:30Z"},
      {"2024-03-06T01:30:59Z", "2024-03-06 01:30Z"},
      {"2024-03-06t01:30:00z", "2024-03-06 01:30Z"},
      {"2024-03-06T01:30:00.000000000001+00:00", "2024-03-06 01:30Z"},
      // An offset moves the day, the month and the year.
      {"2024-01-01T00:10:00+05:45", "2023-12-31 18:25Z"},
      {"2023-12-31T23:00:00-23:59", "2024-01-01 22:59Z"},
      {"2024-02-29T12:00:00Z", "2024-02-29 12:00Z"},
      // A leap second stays in the minute it ends.
      {"2016-12-31T23:59:60Z", "2016-12-31 23:59Z"},
      // Four digits hold years 0000 to 9999; an offset can step one beyond.
      {"0000-01-01T00:30:00+01:00", "-0001-12-31 23:30Z"},
      {"9999-12-31T23:59:59Z", "9999-12-31 23:59Z"},
      {"9999-12-31T23:00:00-01:00", "out of range"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(c.text), c.minute) << c.text;
}

TEST(Rfc3339, TextOutsideTheGrammarOrTheCalendarIsNotADateTime) {
  for (const char* text : {
           "", "yesterday", "2024-03-06", "2024-03-06T01:30Z", "2024-03-06T01:30:00",
           "2024-03-06 01:30:00Z", "2024-3-06T01:30:00Z", "24-03-06T01:30:00Z",
           "2024-03-06T01:30:00.Z", "2024-03-06T01:30:00+0100", "2024-03-06T01:30:00+01",
           "2024-03-06T01:30:00Zjunk", "+2024-03-06T01:30:00Z", "2024-03-06T01:30:00 Z",
           "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z", "2024-00-01T00:00:00Z",
           "2024-04-31T00:00:00Z", "2024-03-06T24:00:00Z", "2024-03-06T23:60:00Z",
           "2024-03-06T23:59:61Z", "2024-03-06T01:30:00+24:00", "2024-03-06T01:30:00+01:60",
           "2024-03-06T01:30:00\xef\xbc\x9a" "00Z",
       }) {
    EXPECT_FALSE(parse_rfc3339(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace orvel
