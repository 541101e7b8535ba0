#pragma once

// A signal a test's process sends itself, as another process would send it
// (`kill`, not `raise`: the run's ending takes only what is sent to the
// whole process), once the run's ending has taken the signals.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "lib/base/ending.h"

namespace orvel::testing {

/// Sends `signal` and waits until the ending has taken it: what it set off
/// has begun.
inline void send_to_self(int signal) {
  const std::uint64_t before = ending_signals_taken();
  ::kill(::getpid(), signal);
  while (ending_signals_taken() == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace orvel::testing
