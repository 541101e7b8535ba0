#include "lib/base/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "lib/base/ending.h"
#include "lib/base/fd_io.h"
#include "lib/base/line_text.h"
#include "lib/base/removed_on_signal.h"

namespace orvel {
namespace {

int open_retrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The link's target is replaced instead of the link, so a configuration
// file kept elsewhere (dotfile repositories) stays where the user put it.
std::filesystem::path resolve_links(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return path;
  auto target = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : target;
}

std::string temp_prefix(std::string_view name) { return "." + std::string(name) + ".tmp-"; }

std::string temp_name(std::string_view name) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
  return temp_prefix(name) + std::to_string(::getpid()) + "-" + suffix;
}

// The writer's process id in a name made by `temp_name` after `prefix`;
// nothing for any other name, however alike.
std::optional<pid_t> writer_of(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  const std::size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || name.size() - dash - 1 != 16) return std::nullopt;
  if (name.substr(dash + 1).find_first_not_of("0123456789abcdef") != std::string_view::npos) return std::nullopt;
  if (name[0] == '0') return std::nullopt;
  pid_t pid = 0;
  for (char c : name.substr(0, dash)) {
    if (c < '0' || c > '9' || pid > 100'000'000) return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

// Past any write: a temporary this old is no longer being written, whoever
// made it. Its writer's name and lock decide sooner.
constexpr std::chrono::minutes kAbandonedAfter{10};

// Whether the temporary `entry` of `dir_fd`, named for `writer`, is left by a
// writer that is gone; removed when it is. Every writer holds an exclusive
// lock on its temporary from before its first byte until the rename, and
// the kernel keeps that lock for every process it runs, whatever pid
// namespace it is in: a held lock is a live writer, and a process id alone
// (which another namespace may use for another process, or not show at
// all) never decides. A free lock with its writer still shown here is a
// process id used anew or a writer of a build that took no lock: left
// until the file is past any write. Where the file system keeps no locks,
// both must hold. Only a regular file goes, never a link or what it names.
void remove_if_abandoned(int dir_fd, const char* entry, pid_t writer) {
  struct stat named;
  if (::fstatat(dir_fd, entry, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) return;
  int fd;
  do {
    fd = ::openat(dir_fd, entry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  struct stat opened;
  if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_dev == named.st_dev &&
      opened.st_ino == named.st_ino) {
    const bool unlocked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    const bool no_locks = !unlocked && errno != EWOULDBLOCK && errno != EINTR;
    const bool writer_gone = ::kill(writer, 0) != 0 && errno == ESRCH;
    const auto written = std::chrono::system_clock::from_time_t(opened.st_mtim.tv_sec);
    const bool old = std::chrono::system_clock::now() - written > kAbandonedAfter;
    const bool abandoned = unlocked ? (writer_gone || old) : (no_locks && writer_gone && old);
    // The name still names the file judged (the lock is held meanwhile, so
    // no writer of ours can be on it).
    struct stat now;
    if (abandoned && ::fstatat(dir_fd, entry, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == opened.st_dev &&
        now.st_ino == opened.st_ino)
      ::unlinkat(dir_fd, entry, 0);
  }
  ::close(fd);
}

void remove_abandoned_at(int dir_fd, std::string_view name) {
  const std::string prefix = temp_prefix(name);
  const int listed = ::dup(dir_fd);
  if (listed < 0) return;
  DIR* dir = ::fdopendir(listed);
  if (!dir) {
    ::close(listed);
    return;
  }
  // The copy shares the position of `dir_fd`, which an earlier listing may
  // have left at the end.
  ::rewinddir(dir);
  while (const dirent* entry = ::readdir(dir)) {
    std::optional<pid_t> writer = writer_of(entry->d_name, prefix);
    // This process's own are in its hands.
    if (!writer || *writer == ::getpid()) continue;
    remove_if_abandoned(dir_fd, entry->d_name, *writer);
  }
  ::closedir(dir);
}

int open_dir(const std::filesystem::path& dir) {
  return open_retrying(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY, 0);
}

// A temporary file written in full, not yet in place.
struct Temporary {
  std::string name;
  // Holds the writer's lock on the file until it is renamed or removed
  // (`remove_if_abandoned`); -1 where it could not be locked.
  int lock_fd = -1;
};

void release(Temporary& temp) {
  if (temp.lock_fd >= 0) ::close(temp.lock_fd);
  temp.lock_fd = -1;
}

// The bytes in a new temporary file beside `name`, flushed to disk.
// `creating` is told each name before a file of that name is made.
Result<Temporary> write_temporary(int dir_fd, const std::string& name, std::string_view bytes, FileMode mode,
                                  const std::function<void(const std::string&)>& creating = {}) {
  std::optional<mode_t> final_bits;
  if (mode.exact) {
    final_bits = mode.bits;
  } else {
    // A link that is replaced lends the new file nothing, not even its
    // target's mode: the file is new.
    struct stat st;
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      final_bits = st.st_mode & 07777;
  }

  Temporary temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp.name = temp_name(name);
    if (creating) creating(temp.name);
    // Created with the final bits (or narrower, by the umask), so a secret
    // is never readable by others, not even for an instant.
    do {
      fd = ::openat(dir_fd, temp.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode.bits);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && (errno != EEXIST || attempt >= 16)) return Error::last_os_error();
  }
  // Locked before its first byte, on a copy of the descriptor that stays
  // open past the close below, whose error is still the write's. Never
  // waited for: a lock already on a file this new is another process
  // judging it this instant, and the name and age judge it then.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) temp.lock_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);

  auto fail = [&](Error e) -> Error {
    ::close(fd);
    ::unlinkat(dir_fd, temp.name.c_str(), 0);
    release(temp);
    return e;
  };
  if (final_bits && ::fchmod(fd, *final_bits) != 0) return fail(Error::last_os_error());
  if (Status s = write_all(fd, bytes); !s) return fail(std::move(s).error());
  if (::fsync(fd) != 0) return fail(Error::last_os_error());
  if (::close(fd) != 0) {
    int err = errno;
    ::unlinkat(dir_fd, temp.name.c_str(), 0);
    release(temp);
    return Error::os(err);
  }
  return temp;
}

Status put_in_place(int dir_fd, Temporary& temp, const std::string& name) {
  const int renamed = ::renameat(dir_fd, temp.name.c_str(), dir_fd, name.c_str());
  const int err = errno;
  if (renamed != 0) ::unlinkat(dir_fd, temp.name.c_str(), 0);
  release(temp);
  if (renamed != 0) return Error::os(err);
  // The rename itself is durable only once the directory is flushed; a
  // failure here leaves a complete file in place, so it is not reported.
  ::fsync(dir_fd);
  remove_abandoned_at(dir_fd, name);
  return {};
}

}  // namespace

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, FileMode mode) {
  ORVEL_ASSIGN_OR_RETURN(StagedFile staged, StagedFile::write(path, bytes, mode));
  return staged.commit();
}

Status write_file_atomic_at(int dir_fd, const std::string& name, std::string_view bytes, FileMode mode) {
  ORVEL_ASSIGN_OR_RETURN(Temporary temp, write_temporary(dir_fd, name, bytes, mode));
  return put_in_place(dir_fd, temp, name);
}

Result<StagedFile> StagedFile::write(const std::filesystem::path& requested, std::string_view bytes,
                                     FileMode mode, OnSignal on_signal) {
  std::filesystem::path path = mode.follow_link ? resolve_links(requested) : requested;
  const std::filesystem::path dir = path.parent_path();
  const int dir_fd = open_dir(dir);
  if (dir_fd < 0) return Error::last_os_error();
  std::unique_ptr<RemovedOnSignal> removed;
  std::function<void(const std::string&)> creating;
  if (on_signal == OnSignal::Removed) {
    creating = [&removed, &dir](const std::string& temp) {
      removed.reset();
      removed = std::make_unique<RemovedOnSignal>(dir / temp);
    };
  }
  Result<Temporary> temp = write_temporary(dir_fd, path.filename().native(), bytes, mode, creating);
  if (!temp) {
    ::close(dir_fd);
    // Most often a directory the user cannot write to, which need not be
    // the one named: a link may lead elsewhere.
    return std::move(temp).error().context("create a file in " + (dir.empty() ? std::string(".") : dir.string()));
  }
  return StagedFile(std::move(path), dir_fd, std::move(temp->name), temp->lock_fd, std::move(removed));
}

Result<StagedFile> StagedFile::write_at(int dir_fd, const std::string& name, std::string_view bytes,
                                        FileMode mode, OnSignal on_signal) {
  const int own_fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (own_fd < 0) return Error::last_os_error();
  // Through the open directory, whatever path leads there now: a
  // directory renamed or swapped for a link since it was reached must not
  // move the removal.
  const std::filesystem::path through = "/proc/self/fd/" + std::to_string(own_fd);
  std::unique_ptr<RemovedOnSignal> removed;
  std::function<void(const std::string&)> creating;
  if (on_signal == OnSignal::Removed) {
    creating = [&removed, &through](const std::string& temp) {
      removed.reset();
      removed = std::make_unique<RemovedOnSignal>(through / temp);
    };
  }
  Result<Temporary> temp = write_temporary(own_fd, name, bytes, mode, creating);
  if (!temp) {
    ::close(own_fd);
    return std::move(temp).error();
  }
  return StagedFile(name, own_fd, std::move(temp->name), temp->lock_fd, std::move(removed));
}

StagedFile::StagedFile(std::filesystem::path path, int dir_fd, std::string temp, int temp_lock_fd,
                       std::unique_ptr<RemovedOnSignal> on_signal)
    : path_(std::move(path)),
      dir_fd_(dir_fd),
      temp_(std::move(temp)),
      temp_lock_fd_(temp_lock_fd),
      on_signal_(std::move(on_signal)) {}

Status StagedFile::commit() {
  Temporary temp{std::move(temp_), std::exchange(temp_lock_fd_, -1)};
  Status placed = put_in_place(dir_fd_, temp, path_.filename().native());
  temp_.clear();
  on_signal_.reset();
  return placed;
}

void StagedFile::leave_on_signal() { on_signal_.reset(); }

void StagedFile::discard() {
  if (dir_fd_ < 0) return;
  if (!temp_.empty()) ::unlinkat(dir_fd_, temp_.c_str(), 0);
  if (temp_lock_fd_ >= 0) ::close(std::exchange(temp_lock_fd_, -1));
  on_signal_.reset();
  ::close(dir_fd_);
  dir_fd_ = -1;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : path_(std::move(other.path_)),
      dir_fd_(std::exchange(other.dir_fd_, -1)),
      temp_(std::move(other.temp_)),
      temp_lock_fd_(std::exchange(other.temp_lock_fd_, -1)),
      on_signal_(std::move(other.on_signal_)) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::move(other.path_);
    dir_fd_ = std::exchange(other.dir_fd_, -1);
    temp_ = std::move(other.temp_);
    temp_lock_fd_ = std::exchange(other.temp_lock_fd_, -1);
    on_signal_ = std::move(other.on_signal_);
  }
  return *this;
}

StagedFile::~StagedFile() { discard(); }

void remove_abandoned_temporaries(const std::filesystem::path& requested) {
  const std::filesystem::path path = resolve_links(requested);
  const int dir_fd = open_dir(path.parent_path());
  if (dir_fd < 0) return;
  remove_abandoned_at(dir_fd, path.filename().native());
  ::close(dir_fd);
}

void remove_abandoned_temporaries_at(int dir_fd, const std::string& name) { remove_abandoned_at(dir_fd, name); }

namespace {

// Ctrl-C while a lock is waited for is the wait's: it stops waiting.
class InterruptCatcher {
 public:
  InterruptCatcher() : taken_([this] {
    interrupted_.store(true);
    return false;
  }) {}
  InterruptCatcher(const InterruptCatcher&) = delete;
  InterruptCatcher& operator=(const InterruptCatcher&) = delete;

  bool interrupted() const { return interrupted_.load(); }

 private:
  std::atomic<bool> interrupted_{false};
  CtrlCTaken taken_;
};

// The process that holds the flock of `fd`, as /proc/locks shows it:
// "<n>: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF", with
// "->" before FLOCK for a process that waits. Nothing when it is not shown.
std::optional<pid_t> lock_holder(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  char device[64];
  std::snprintf(device, sizeof device, "%02x:%02x:%llu", ::major(st.st_dev), ::minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::FILE* locks = std::fopen("/proc/locks", "re");
  if (!locks) return std::nullopt;
  std::optional<pid_t> holder;
  char line[256];
  while (!holder && std::fgets(line, sizeof line, locks)) {
    char kind[16], mode[16], access[16], where[64];
    long pid = 0;
    if (std::sscanf(line, "%*[^:]: %15s %15s %15s %ld %63s", kind, mode, access, &pid, where) != 5) continue;
    if (std::string_view(kind) == "FLOCK" && std::string_view(where) == device && pid > 0)
      holder = static_cast<pid_t>(pid);
  }
  std::fclose(locks);
  return holder;
}

// " by process 123 (orvel)", or nothing when the holder is not shown.
std::string held_by(int fd) {
  std::optional<pid_t> pid = lock_holder(fd);
  if (!pid) return "";
  std::string text = " by process " + std::to_string(*pid);
  std::FILE* comm = std::fopen(("/proc/" + std::to_string(*pid) + "/comm").c_str(), "re");
  if (!comm) return text;
  char name[64] = {};
  if (std::fgets(name, sizeof name, comm)) {
    std::string_view shown(name);
    while (!shown.empty() && shown.back() == '\n') shown.remove_suffix(1);
    if (!shown.empty()) text += " (" + one_line(shown) + ")";
  }
  std::fclose(comm);
  return text;
}

std::string seconds_text(std::chrono::milliseconds span) {
  return std::to_string((span.count() + 999) / 1000) + " s";
}

}  // namespace

Status lock_waiting(int fd, const std::filesystem::path& path, const LockWait& wait) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
  if (errno != EWOULDBLOCK && errno != EINTR) return Error::last_os_error();

  const InterruptCatcher catcher;
  const auto start = std::chrono::steady_clock::now();
  std::chrono::milliseconds pause{1};
  bool told = false;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
    if (errno != EWOULDBLOCK && errno != EINTR) return Error::last_os_error();
    // The caller's context names the lock, as it names its other failures.
    if (catcher.interrupted()) return Error::at_ctrl_c("stopped waiting at Ctrl-C; nothing was stored");
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (waited >= wait.give_up_after) {
      return Error("gave up after " + seconds_text(wait.give_up_after) + ": the lock is still held" + held_by(fd) +
                   "; nothing was stored");
    }
    if (!told && waited >= wait.notice_after) {
      told = true;
      const std::string line = "waiting for the lock " + one_line(path.string()) + ", held" + held_by(fd) +
                               " (at most " + seconds_text(wait.give_up_after) + "; Ctrl-C stops waiting)";
      if (wait.tell) {
        wait.tell(line);
      } else {
        (void)write_all(STDERR_FILENO, line + "\n");
      }
    }
    // Polled rather than blocked on: a blocking flock cannot be given a
    // limit, and a signal handler that returns does not end it. Short
    // pauses at first, for the holder that is about to finish.
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

Result<LockFile> LockFile::acquire(const std::filesystem::path& path, mode_t bits, const LockWait& wait) {
  ORVEL_ASSIGN_OR_RETURN(LockFile file, open(path, bits));
  ORVEL_TRY(file.lock(wait));
  return file;
}

Result<LockFile> LockFile::open(const std::filesystem::path& path, mode_t bits) {
  // No O_TRUNC: the file may be another process's lock, and it holds nothing.
  int fd = open_retrying(path.c_str(), O_RDWR | O_CREAT, bits);
  if (fd < 0) return Error::last_os_error();
  return LockFile(fd, path, bits);
}

Status LockFile::lock(const LockWait& wait) {
  for (;;) {
    ORVEL_TRY(lock_waiting(fd_, path_, wait));
    // A lock file removed (and made again) while it was waited for: the
    // lock taken is on a file the path no longer names, and keeps out
    // nobody who opens the path now. The lock is then waited for again on
    // the file the path names.
    struct stat held, named;
    if (::fstat(fd_, &held) != 0) return Error::last_os_error();
    if (::stat(path_.c_str(), &named) == 0) {
      if (named.st_dev == held.st_dev && named.st_ino == held.st_ino) return {};
    } else if (errno != ENOENT) {
      return Error::last_os_error();
    }
    const int fd = open_retrying(path_.c_str(), O_RDWR | O_CREAT, bits_);
    if (fd < 0) return Error::last_os_error();
    ::close(std::exchange(fd_, fd));
  }
}

LockFile::LockFile(LockFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), bits_(other.bits_) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    bits_ = other.bits_;
  }
  return *this;
}

LockFile::~LockFile() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace orvel
