#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orvel::testing {

/// An answer a loopback fake holds until the test lets it go: the run that
/// sent the request stays exactly there (a mint between the service and the
/// store, a renewal holding the store's locks) while the test acts.
class HeldAnswer {
 public:
  /// On the fake's thread: says the request is here, then waits.
  void hold() {
    std::unique_lock lock(mutex_);
    arrived_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  bool wait_arrived() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return arrived_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  ~HeldAnswer() { open(); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool arrived_ = false;
  bool open_ = false;
};

}  // namespace orvel::testing
