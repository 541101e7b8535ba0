#include "lib/base/removed_on_signal.h"

#include <limits.h>
#include <sys/syscall.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <string>

#include "lib/base/subprocess.h"

namespace orvel {

namespace {

constexpr int kSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

// Read by the handler, which may run on any thread: the path is complete
// before `g_armed` says so, and no longer read once it is cleared.
char g_path[PATH_MAX];
std::atomic<bool> g_armed{false};
// The directory's descriptor when the path is a directory; -1 for a file.
std::atomic<int> g_dir_fd{-1};

// The entries as getdents64(2) gives them; readdir(3) is not safe in a
// signal handler, the system call is.
struct LinuxDirent64 {
  std::uint64_t d_ino;
  std::int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

void remove_directory_files(int dir_fd) {
  alignas(LinuxDirent64) char buffer[4096];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dir_fd, buffer, sizeof buffer);
    if (n <= 0) return;
    for (long at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + at);
      const char* name = entry->d_name;
      if (!(name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))))
        (void)::unlinkat(dir_fd, name, 0);
      at += entry->d_reclen;
    }
  }
}

extern "C" void remove_then_end(int signal) {
  const int saved_errno = errno;
  if (g_armed.load()) {
    if (const int dir_fd = g_dir_fd.load(); dir_fd >= 0) {
      remove_directory_files(dir_fd);
      (void)::rmdir(g_path);
    } else {
      (void)::unlink(g_path);
    }
  }
  end_child_groups(signal);
  errno = saved_errno;
  // SA_RESETHAND has put the default action back: raised again, the signal
  // ends the process once this handler returns and unblocks it.
  (void)::raise(signal);
}

}  // namespace

RemovedOnSignal::RemovedOnSignal(const std::filesystem::path& path) {
  const std::string& text = path.native();
  // A path too long to keep cannot be removed here; the run still goes on.
  if (text.size() >= sizeof g_path) return;
  ::memcpy(g_path, text.c_str(), text.size() + 1);
  g_dir_fd.store(-1);
  g_armed.store(true);
  install();
}

RemovedOnSignal::RemovedOnSignal(const std::filesystem::path& dir, int dir_fd) {
  const std::string& text = dir.native();
  if (text.size() >= sizeof g_path || dir_fd < 0) return;
  ::memcpy(g_path, text.c_str(), text.size() + 1);
  g_dir_fd.store(dir_fd);
  g_armed.store(true);
  install();
}

void RemovedOnSignal::install() {
  struct sigaction action {};
  action.sa_handler = remove_then_end;
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals) (void)sigaddset(&action.sa_mask, signal);
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    struct sigaction current {};
    if (::sigaction(kSignals[i], nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    installed_[i] = ::sigaction(kSignals[i], &action, &saved_[i]) == 0;
  }
}

RemovedOnSignal::~RemovedOnSignal() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i)
    if (installed_[i]) (void)::sigaction(kSignals[i], &saved_[i], nullptr);
  g_armed.store(false);
  g_dir_fd.store(-1);
}

}  // namespace orvel
