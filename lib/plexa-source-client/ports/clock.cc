/*
 * Formats UTC instants as RFC 3339 text to whole seconds and reads the system clock. The
 * nanosecond overload floors to seconds first, dropping any fraction. The seconds overload splits
 * the instant into a civil date and a time of day for snprintf.
 */
#include "lib/plexa-source-client/ports/clock.h"

#include <cstdio>

#include "lib/base/error.h"
#include "lib/plexa-source-client/ports/source_ports.h"

namespace orvel::source_client {

std::string format_rfc3339_seconds(UtcTime t) {
  return format_rfc3339_seconds(std::chrono::floor<std::chrono::seconds>(t));
}

std::string format_rfc3339_seconds(std::chrono::sys_seconds secs) {
  using namespace std::chrono;
  const sys_days day = floor<days>(secs);
  const year_month_day ymd(day);
  // Flooring to days rounds toward the past, so the time of day stays within a day even before
  // 1970: one second before the epoch gives 23:59:59.
  const hh_mm_ss hms(secs - day);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

std::string Clock::now_rfc3339() const { return format_rfc3339_seconds(now()); }

UtcTime SystemClock::now() const {
  const auto t = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  // A time before the epoch goes to port_failure and is never returned.
  if (t.time_since_epoch().count() < 0) port_failure("system time before Unix epoch", Error("the clock is set before 1970"));
  return t;
}

}  // namespace orvel::source_client
