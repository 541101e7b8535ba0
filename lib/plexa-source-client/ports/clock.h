#pragma once

#include <chrono>
#include <string>

namespace orvel::source_client {

/// A UTC instant to the nanosecond.
using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

/// Interface for the wall clock, so that expiry and transcript times can be
/// pinned in tests. The real implementation is `SystemClock`.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual UtcTime now() const = 0;

  /// `now` as 2026-03-01T09:05:00Z: whole seconds (the fraction dropped,
  /// not rounded), always `Z`.
  std::string now_rfc3339() const;
};

/// The system's wall clock. A clock set before 1970 stops the program.
class SystemClock final : public Clock {
 public:
  UtcTime now() const override;
};

/// `t` in the form of `Clock::now_rfc3339`.
std::string format_rfc3339_seconds(UtcTime t);
/// The same for whole seconds, whose range reaches the years 0000 to 9999
/// that the form can show (nanoseconds end in 2262).
std::string format_rfc3339_seconds(std::chrono::sys_seconds t);

}  // namespace orvel::source_client
