// A signal at a chosen step of a file write, for tests of the real binary
// stopped mid-way without a race: loaded with LD_PRELOAD, it sends the
// signal numbered SIGNAL_AT_SIGNAL to its own process once, when the
// program first calls SIGNAL_AT_CALL ("fsync": the new bytes are written
// but not yet in place; "renameat": they are about to be) on a path that
// holds SIGNAL_AT_PATH, and goes on only once the program's ending, which
// takes the signal on a thread of its own, has begun (that thread is then
// named "orvel-ending"). Every call goes on to the C library unchanged.

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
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

// Whether a thread of this process is named as the one that ends the run.
bool ending_begun() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return false;
  bool found = false;
  while (const dirent* task = ::readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    char name[32] = {};
    const std::string comm = std::string("/proc/self/task/") + task->d_name + "/comm";
    const int fd = ::open(comm.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const ssize_t n = ::read(fd, name, sizeof name - 1);
    ::close(fd);
    if (n > 0 && std::strncmp(name, "orvel-ending", 12) == 0) found = true;
  }
  ::closedir(tasks);
  return found;
}

void signal_if_chosen(const char* call, const std::string& path) {
  const char* chosen_call = std::getenv("SIGNAL_AT_CALL");
  const char* chosen_path = std::getenv("SIGNAL_AT_PATH");
  const char* signal = std::getenv("SIGNAL_AT_SIGNAL");
  if (!chosen_call || !chosen_path || !signal || std::strcmp(call, chosen_call) != 0) return;
  if (path.find(chosen_path) == std::string::npos || g_sent.exchange(true)) return;
  ::kill(::getpid(), std::atoi(signal));
  // Bounded only to catch a hang: a signal that starts no ending goes on.
  for (int i = 0; i < 10000 && !ending_begun(); ++i) ::usleep(1000);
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
