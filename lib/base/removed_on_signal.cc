#include "lib/base/removed_on_signal.h"

#include <limits.h>
#include <sys/syscall.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <string>

#include "lib/base/ending_signals.h"
#include "lib/base/subprocess.h"

namespace orvel {

namespace {


// One watched path. Read by the handler, which may run on any thread: the
// path is complete before `state` says so, and no longer read once it is
// cleared.
struct Watched {
  static constexpr int kFree = 0, kFilling = 1, kArmed = 2;
  std::atomic<int> state{kFree};
  // The directory's descriptor when the path is a directory; -1 for a file.
  std::atomic<int> dir_fd{-1};
  char path[PATH_MAX];
};

// A store stages two files at most at a time; room to spare for the rest.
Watched g_watched[8];

// The signals are taken while anything is watched.
std::mutex g_install_mutex;
int g_watchers = 0;
struct sigaction g_saved[std::size(kEndingSignals)];
bool g_installed[std::size(kEndingSignals)];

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
  // The programs first: one let finish (a key being generated) may still
  // write into a folder watched here.
  end_children(signal);
  remove_files_kept_from_signals();
  // SA_RESETHAND has put the default action back: raised again, the signal
  // ends the process once this handler returns and unblocks it.
  (void)::raise(signal);
}

void install_handlers() {
  struct sigaction action {};
  action.sa_handler = remove_then_end;
  sigemptyset(&action.sa_mask);
  for (int signal : kEndingSignals) (void)sigaddset(&action.sa_mask, signal);
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    struct sigaction current {};
    g_installed[i] = false;
    if (::sigaction(kEndingSignals[i], nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    g_installed[i] = ::sigaction(kEndingSignals[i], &action, &g_saved[i]) == 0;
  }
}

void restore_handlers() {
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (!g_installed[i]) continue;
    g_installed[i] = false;
    // A handler another part of the program put in since is its to give back.
    struct sigaction current {};
    if (::sigaction(kEndingSignals[i], nullptr, &current) == 0 && current.sa_handler == remove_then_end)
      (void)::sigaction(kEndingSignals[i], &g_saved[i], nullptr);
  }
}

}  // namespace

void remove_files_kept_from_signals() {
  const int saved_errno = errno;
  for (Watched& watched : g_watched) {
    if (watched.state.load() != Watched::kArmed) continue;
    if (const int dir_fd = watched.dir_fd.load(); dir_fd >= 0) {
      remove_directory_files(dir_fd);
      (void)::rmdir(watched.path);
    } else {
      (void)::unlink(watched.path);
    }
  }
  errno = saved_errno;
}

RemovedOnSignal::RemovedOnSignal(const std::filesystem::path& path) { watch(path, -1); }

RemovedOnSignal::RemovedOnSignal(const std::filesystem::path& dir, int dir_fd) {
  if (dir_fd >= 0) watch(dir, dir_fd);
}

void RemovedOnSignal::watch(const std::filesystem::path& path, int dir_fd) {
  const std::string& text = path.native();
  // A path too long to keep cannot be removed here, nor one beyond the
  // room kept; the run still goes on.
  if (text.size() >= PATH_MAX) return;
  for (std::size_t i = 0; i < std::size(g_watched) && slot_ < 0; ++i) {
    int free = Watched::kFree;
    if (g_watched[i].state.compare_exchange_strong(free, Watched::kFilling)) slot_ = static_cast<int>(i);
  }
  if (slot_ < 0) return;
  Watched& watched = g_watched[slot_];
  ::memcpy(watched.path, text.c_str(), text.size() + 1);
  watched.dir_fd.store(dir_fd);
  watched.state.store(Watched::kArmed);
  std::lock_guard<std::mutex> guard(g_install_mutex);
  if (g_watchers++ == 0) install_handlers();
}

RemovedOnSignal::~RemovedOnSignal() {
  if (slot_ < 0) return;
  Watched& watched = g_watched[slot_];
  watched.dir_fd.store(-1);
  watched.state.store(Watched::kFree);
  std::lock_guard<std::mutex> guard(g_install_mutex);
  if (--g_watchers == 0) restore_handlers();
}

}  // namespace orvel
