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

#include "lib/base/ending.h"

namespace orvel {

namespace {

// One watched path. Read by the ending, which runs on a thread of its own: the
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

// The entries as getdents64(2) gives them, read through the folder's own
// descriptor: the folder is the one opened, whatever its path names now.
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
  take_ending_signals();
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
}

RemovedOnSignal::~RemovedOnSignal() {
  if (slot_ < 0) return;
  Watched& watched = g_watched[slot_];
  watched.dir_fd.store(-1);
  watched.state.store(Watched::kFree);
}

}  // namespace orvel
