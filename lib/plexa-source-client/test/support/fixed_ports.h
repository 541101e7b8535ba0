#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "lib/plexa-source-client/ports/clock.h"
#include "lib/plexa-source-client/ports/random_source.h"

namespace orvel::source_client::testing {

/// A clock that says what the test sets.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(UtcTime t) : t_(t) {}
  UtcTime now() const override {
    std::lock_guard lock(mu_);
    return t_;
  }
  void set(UtcTime t) {
    std::lock_guard lock(mu_);
    t_ = t;
  }
  void advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    t_ += d;
  }

 private:
  mutable std::mutex mu_;
  UtcTime t_;
};

/// Random bytes that are not: the given bytes over and over, continuing
/// where the previous fill stopped (0, 1, 2, … by default).
class FixedRandomSource final : public RandomSource {
 public:
  FixedRandomSource() {
    for (int i = 0; i < 256; ++i) pattern_.push_back(static_cast<std::uint8_t>(i));
  }
  explicit FixedRandomSource(std::vector<std::uint8_t> pattern) : pattern_(std::move(pattern)) {}

  void fill_bytes(std::span<std::uint8_t> buf) const override {
    std::lock_guard lock(mu_);
    for (std::uint8_t& b : buf) b = pattern_[next_++ % pattern_.size()];
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::uint8_t> pattern_;
  mutable std::size_t next_ = 0;
};

}  // namespace orvel::source_client::testing
