#include "lib/base/removed_on_signal.h"

#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>
#include <string>

namespace orvel {

namespace {

constexpr int kSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

// Read by the handler, which may run on any thread: the path is complete
// before `g_armed` says so, and no longer read once it is cleared.
char g_path[PATH_MAX];
std::atomic<bool> g_armed{false};

extern "C" void remove_then_end(int signal) {
  const int saved_errno = errno;
  if (g_armed.load()) (void)::unlink(g_path);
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
  g_armed.store(true);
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
}

}  // namespace orvel
