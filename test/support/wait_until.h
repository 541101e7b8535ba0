#pragma once

#include <chrono>
#include <thread>

namespace orvel::testing {

/// Checks `condition` every few milliseconds until it holds, at most `limit`
/// (a bound for a failing test, never a delay a passing one depends on);
/// whether it held.
template <class Condition>
bool wait_until(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace orvel::testing
