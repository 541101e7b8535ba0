#pragma once

#include <chrono>
#include <cstddef>

#include "lib/base/error.h"

namespace orvel::async {

/// How a `Runtime` is built. Every command uses the defaults; the fields exist
/// for tests.
struct RuntimeOptions {
  std::size_t max_blocking_threads = 512;
  /// How long an idle blocking thread waits for more work before it ends.
  std::chrono::milliseconds blocking_keep_alive = std::chrono::seconds(10);
  /// Test seam: called while the runtime is built, before its drivers; an
  /// error stands for the operating system refusing them.
  Status (*inject_build_failure)() = nullptr;
};

}  // namespace orvel::async
