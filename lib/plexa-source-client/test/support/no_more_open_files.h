#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace orvel::source_client::testing {

/// Lowers the calling process's limit of open files so that the next open
/// fails with EMFILE, until it ends.
class NoMoreOpenFiles {
 public:
  NoMoreOpenFiles() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    // An open takes the lowest free descriptor: this one.
    const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(lowest_free);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(lowest_free);
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~NoMoreOpenFiles() { setrlimit(RLIMIT_NOFILE, &saved_); }
  NoMoreOpenFiles(const NoMoreOpenFiles&) = delete;
  NoMoreOpenFiles& operator=(const NoMoreOpenFiles&) = delete;

 private:
  rlimit saved_{};
};

}  // namespace orvel::source_client::testing
