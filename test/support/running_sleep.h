#pragma once

// Whether a `sleep` that a test's child started is still running, read from
// /proc: nothing is signalled, and an id taken by another program since
// counts as gone.

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace orvel::testing {

inline bool sleep_runs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string id, name, state;
  if (!(in >> id >> name >> state)) return false;
  return name == "(sleep)" && state != "Z";
}

/// A process killed outside the test's own children is reaped by another
/// parent: its end is waited for within a bound that only catches a hang.
inline bool sleep_ends(pid_t pid) {
  for (int i = 0; i < 1500 && sleep_runs(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !sleep_runs(pid);
}

}  // namespace orvel::testing
