#include "lib/plexa-source-client/git/attached_git_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include "lib/plexa-source-client/git/git_open_guard.h"

namespace orvel::source_client {
namespace {

int open_in_git_root(int dirfd, const char* path, int flags) {
  int fd;
  do {
    fd = ::openat(dirfd, path, flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

/// The directory a `.git` file open as `fd` names ("gitdir: <path>", a
/// relative path from the root), opened from `root_fd`.
Result<int> open_pointed_dir(int root_fd, int fd) {
  std::string text(kMaxGitPointerFileBytes + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::last_os_error();
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxGitPointerFileBytes) return Error::os(EFBIG);
  text.resize(got);
  const std::optional<std::string> target = git_pointer_target(text);
  if (!target) return Error::os(ENOTDIR);
  const int dir = open_in_git_root(root_fd, target->c_str(), O_PATH | O_DIRECTORY);
  if (dir < 0) return Error::last_os_error();
  return dir;
}

/// The Git directory of the root held as `root_fd`, as `.git` stands now.
Result<int> find_git_dir(int root_fd) {
  // Without waiting on a special file; a link is followed, as Git does.
  const int fd = open_in_git_root(root_fd, ".git", O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno != ENOENT) return Error::last_os_error();
    const int root = open_in_git_root(root_fd, ".", O_PATH | O_DIRECTORY);
    if (root < 0) return Error::last_os_error();
    return root;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const Error error = Error::last_os_error();
    ::close(fd);
    return error;
  }
  if (S_ISDIR(st.st_mode)) return fd;
  Result<int> pointed = S_ISREG(st.st_mode) ? open_pointed_dir(root_fd, fd) : Result<int>(Error::os(ENXIO));
  ::close(fd);
  return pointed;
}

std::string git_dir_open_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

/// The held directories by open path; an entry goes before its descriptor
/// closes.
struct AttachedGitDirs {
  std::mutex mu;
  std::map<std::string, std::weak_ptr<const AttachedGitDir>, std::less<>> held;
};

AttachedGitDirs& attached_git_dirs() {
  // Never destroyed: a handle may close on a thread still running while the
  // process exits.
  static auto* held = new AttachedGitDirs;
  return *held;
}

struct GitOpenAnchor {
  std::shared_ptr<const AttachedGitDir> dir;
  std::string prefix;
};

thread_local GitOpenAnchor git_open_anchor;

}  // namespace

std::optional<std::string> git_pointer_target(std::string_view text) {
  constexpr std::string_view kPrefix = "gitdir: ";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  std::string_view target = text.substr(kPrefix.size());
  target = target.substr(0, target.find('\n'));
  while (!target.empty() && (target.back() == '\r' || target.back() == ' ')) target.remove_suffix(1);
  if (target.empty() || target.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(target);
}

AttachedGitDir::AttachedGitDir(int fd, std::filesystem::path shown_root, dev_t dev, ino_t ino)
    : fd_(fd), open_path_(git_dir_open_path(fd)), shown_root_(std::move(shown_root)), dev_(dev), ino_(ino) {}

AttachedGitDir::~AttachedGitDir() {
  {
    AttachedGitDirs& held = attached_git_dirs();
    const std::lock_guard lock(held.mu);
    held.held.erase(open_path_);
  }
  ::close(fd_);
}

Result<std::shared_ptr<const AttachedGitDir>> AttachedGitDir::attach(int root_fd, std::filesystem::path shown_root) {
  Result<int> fd = find_git_dir(root_fd);
  if (!fd) return std::move(fd).error();
  struct stat st;
  if (::fstat(*fd, &st) != 0) {
    const Error error = Error::last_os_error();
    ::close(*fd);
    return error;
  }
  std::shared_ptr<const AttachedGitDir> dir(new AttachedGitDir(*fd, std::move(shown_root), st.st_dev, st.st_ino));
  AttachedGitDirs& held = attached_git_dirs();
  const std::lock_guard lock(held.mu);
  held.held.insert_or_assign(dir->open_path(), dir);
  return dir;
}

RootStanding AttachedGitDir::standing_from(int root_fd) const {
  Result<int> fd = find_git_dir(root_fd);
  if (!fd) return RootStanding::Gone;
  struct stat st;
  const bool same = ::fstat(*fd, &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
  ::close(*fd);
  return same ? RootStanding::Held : RootStanding::Changed;
}

std::shared_ptr<const AttachedGitDir> find_attached_git_dir(std::string_view open_path) {
  AttachedGitDirs& held = attached_git_dirs();
  const std::lock_guard lock(held.mu);
  const auto found = held.held.find(open_path);
  return found == held.held.end() ? nullptr : found->second.lock();
}

bool names_attached_git_dir(std::string_view path) { return path.starts_with("/proc/self/fd/"); }

void anchor_git_opens(std::shared_ptr<const AttachedGitDir> dir, std::string prefix) {
  git_open_anchor = GitOpenAnchor{std::move(dir), std::move(prefix)};
}

GitFilePlace place_of_git_file(const char* path) {
  const GitOpenAnchor& at = git_open_anchor;
  if (at.dir && !at.prefix.empty()) {
    const std::string_view name(path);
    if (name == std::string_view(at.prefix).substr(0, at.prefix.size() - 1)) return {at.dir, "."};
    if (name.starts_with(at.prefix)) return {at.dir, std::string(name.substr(at.prefix.size()))};
  }
  return {nullptr, path};
}

int stat_git_file(const GitFilePlace& place, struct stat* status) {
  if (place.dir) return ::fstatat(place.dir->descriptor(), place.name.c_str(), status, 0);
  return ::stat(place.name.c_str(), status);
}

int open_git_file_at(const GitFilePlace& place, int flags) {
  if (place.dir) return ::openat(place.dir->descriptor(), place.name.c_str(), flags);
  return ::open(place.name.c_str(), flags);
}

int open_git_file(const char* path, int flags, mode_t mode) {
  const GitOpenAnchor& at = git_open_anchor;
  if (at.dir && !at.prefix.empty()) {
    const std::string_view name(path);
    const int fd = at.dir->descriptor();
    if (name == std::string_view(at.prefix).substr(0, at.prefix.size() - 1)) return ::openat(fd, ".", flags, mode);
    if (name.starts_with(at.prefix)) return ::openat(fd, path + at.prefix.size(), flags, mode);
  }
  return ::open(path, flags, mode);
}

}  // namespace orvel::source_client
