// A signal at a chosen step of a file write, for tests of the real binary
// stopped mid-way without a race: loaded with LD_PRELOAD, it sends the
// signal numbered SIGNAL_AT_SIGNAL to its own process once, when the
// program first calls SIGNAL_AT_CALL ("fsync": the new bytes are written
// but not yet in place; "renameat": they are about to be) on a path that
// holds SIGNAL_AT_PATH. Every call goes on to the C library unchanged.

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::atomic<bool> g_sent{false};

// The path an open descriptor names; empty when it cannot be read.
std::string path_of(int fd) {
  char buffer[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

void signal_if_chosen(const char* call, const std::string& path) {
  const char* chosen_call = std::getenv("SIGNAL_AT_CALL");
  const char* chosen_path = std::getenv("SIGNAL_AT_PATH");
  const char* signal = std::getenv("SIGNAL_AT_SIGNAL");
  if (!chosen_call || !chosen_path || !signal || std::strcmp(call, chosen_call) != 0) return;
  if (path.find(chosen_path) == std::string::npos || g_sent.exchange(true)) return;
  ::kill(::getpid(), std::atoi(signal));
}

}  // namespace

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const Fsync real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
  signal_if_chosen("fsync", path_of(fd));
  return real(fd);
}

extern "C" int renameat(int old_dir, const char* old_name, int new_dir, const char* new_name) {
  using Renameat = int (*)(int, const char*, int, const char*);
  static const Renameat real = reinterpret_cast<Renameat>(dlsym(RTLD_NEXT, "renameat"));
  signal_if_chosen("renameat", path_of(new_dir) + "/" + new_name);
  return real(old_dir, old_name, new_dir, new_name);
}
