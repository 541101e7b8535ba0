#include "lib/plexa-source-client/git/attached_git_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "lib/plexa-source-client/git/git_open_guard.h"
#include "lib/plexa-source-client/ports/os_failure.h"

namespace orvel::source_client {
namespace {

int open_in_git_root(int dirfd, const char* path, int flags) {
  int fd;
  do {
    fd = ::openat(dirfd, path, flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

/// The text of a `.git` file open as `fd`, within the bound of one; EFBIG
/// past it.
Result<std::string> read_pointer_file(int fd) {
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
  return text;
}

/// The directory a `.git` file open as `fd` names ("gitdir: <path>", a
/// relative path from the root), opened from `root_fd`; `target` receives
/// the path as written.
Result<int> open_pointed_dir(int root_fd, int fd, std::string& target_out) {
  Result<std::string> text = read_pointer_file(fd);
  if (!text) return std::move(text).error();
  const std::optional<std::string> target = git_pointer_target(*text);
  if (!target) return Error::os(ENOTDIR);
  const int dir = open_in_git_root(root_fd, target->c_str(), O_PATH | O_DIRECTORY);
  if (dir < 0) return Error::last_os_error();
  target_out = *target;
  return dir;
}

/// Where a root's Git directory was found.
enum class GitDirAt {
  /// `.git`, a directory or a pointer file.
  DotGit,
  /// The root itself: no `.git` there.
  Root,
};

struct FoundGitDir {
  int fd;
  GitDirAt at;
  /// The pointer file's target as written; empty unless `.git` is one.
  std::string pointed;
};

/// The Git directory of the root held as `root_fd`, as `.git` stands now.
Result<FoundGitDir> find_git_dir(int root_fd) {
  // Without waiting on a special file; a link is followed, as Git does.
  const int fd = open_in_git_root(root_fd, ".git", O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno != ENOENT) return Error::last_os_error();
    const int root = open_in_git_root(root_fd, ".", O_PATH | O_DIRECTORY);
    if (root < 0) return Error::last_os_error();
    return FoundGitDir{root, GitDirAt::Root, {}};
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const Error error = Error::last_os_error();
    ::close(fd);
    return error;
  }
  if (S_ISDIR(st.st_mode)) return FoundGitDir{fd, GitDirAt::DotGit, {}};
  std::string pointed;
  Result<int> dir = S_ISREG(st.st_mode) ? open_pointed_dir(root_fd, fd, pointed) : Result<int>(Error::os(ENXIO));
  ::close(fd);
  if (!dir) return std::move(dir).error();
  return FoundGitDir{*dir, GitDirAt::DotGit, std::move(pointed)};
}

constexpr std::string_view kThroughProc = "/proc/self/fd/";

bool same_file(const struct stat& a, dev_t dev, ino_t ino) { return a.st_dev == dev && a.st_ino == ino; }

/// The path the library opens the Git directory held as `fd` by: the
/// descriptor's own entry in /proc, which names it wherever it is moved;
/// where /proc is not mounted (a chroot, a build sandbox), the directory's
/// path below the root as found, if that path names the held directory
/// now. Nothing when neither does.
std::optional<std::string> git_dir_open_path(int fd, const struct stat& held, const std::filesystem::path& root,
                                             const FoundGitDir& found) {
  std::string through_proc = std::string(kThroughProc) + std::to_string(fd);
  struct stat st;
  if (::stat(through_proc.c_str(), &st) == 0 && same_file(st, held.st_dev, held.st_ino)) return through_proc;
  std::filesystem::path by_path = root;
  if (found.at == GitDirAt::DotGit) by_path = found.pointed.empty() ? root / ".git" : root / found.pointed;
  char* real = ::realpath(by_path.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  std::string path(real);
  std::free(real);
  if (::stat(path.c_str(), &st) != 0 || !same_file(st, held.st_dev, held.st_ino)) return std::nullopt;
  return path;
}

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

AttachedGitDir::AttachedGitDir(int fd, std::string open_path, std::filesystem::path shown_root, dev_t dev, ino_t ino)
    : fd_(fd), open_path_(std::move(open_path)), shown_root_(std::move(shown_root)), dev_(dev), ino_(ino) {}

AttachedGitDir::~AttachedGitDir() {
  {
    AttachedGitDirs& held = attached_git_dirs();
    const std::lock_guard lock(held.mu);
    // Only this directory's own entry, which no longer locks: a path
    // entry may have passed to a directory attached since.
    const auto found = held.held.find(open_path_);
    if (found != held.held.end() && found->second.expired()) held.held.erase(found);
  }
  ::close(fd_);
}

Result<std::shared_ptr<const AttachedGitDir>> AttachedGitDir::attach(int root_fd, std::filesystem::path shown_root) {
  Result<FoundGitDir> found = find_git_dir(root_fd);
  if (!found) return std::move(found).error();
  struct stat st;
  if (::fstat(found->fd, &st) != 0) {
    const Error error = Error::last_os_error();
    ::close(found->fd);
    return error;
  }
  std::optional<std::string> open_path = git_dir_open_path(found->fd, st, shown_root, *found);
  if (!open_path) {
    ::close(found->fd);
    return Error("the Git directory has no path the repository can be opened by");
  }
  AttachedGitDirs& held = attached_git_dirs();
  const std::lock_guard lock(held.mu);
  // Attached by its path, a directory another source holds already is that
  // source's: one entry a path.
  if (const auto existing = held.held.find(*open_path); existing != held.held.end()) {
    if (std::shared_ptr<const AttachedGitDir> same = existing->second.lock();
        same && same->dev_ == st.st_dev && same->ino_ == st.st_ino) {
      ::close(found->fd);
      return same;
    }
  }
  std::shared_ptr<const AttachedGitDir> dir(
      new AttachedGitDir(found->fd, std::move(*open_path), std::move(shown_root), st.st_dev, st.st_ino));
  held.held.insert_or_assign(dir->open_path(), dir);
  return dir;
}

Result<RootStanding> AttachedGitDir::standing_from(int root_fd) const {
  // Looked at without opening where a look will do: a call that checks its
  // source must not fail for want of a descriptor, nor take one for a loss.
  const auto at = [&](const char* path, struct stat& st) -> Result<bool> {
    if (::fstatat(root_fd, path, &st, 0) == 0) return true;
    if (names_nothing(errno)) return false;
    return Error::last_os_error();
  };
  struct stat st;
  Result<bool> dot_git = at(".git", st);
  if (!dot_git) return std::move(dot_git).error();
  if (!*dot_git) {
    // A root whose `.git` went is no repository any more, not another one:
    // only a bare repository is its own Git directory, and that one was
    // held.
    if (::fstat(root_fd, &st) != 0) return Error::last_os_error();
    return same_file(st, dev_, ino_) ? RootStanding::Held : RootStanding::Gone;
  }
  if (S_ISDIR(st.st_mode)) return same_file(st, dev_, ino_) ? RootStanding::Held : RootStanding::Changed;
  if (!S_ISREG(st.st_mode)) return RootStanding::Gone;
  const int fd = open_in_git_root(root_fd, ".git", O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (names_nothing(errno)) return RootStanding::Gone;
    return Error::last_os_error();
  }
  Result<std::string> text = read_pointer_file(fd);
  ::close(fd);
  if (!text) {
    if (text.error().os_code() == EFBIG) return RootStanding::Gone;
    return std::move(text).error();
  }
  const std::optional<std::string> target = git_pointer_target(*text);
  if (!target) return RootStanding::Gone;
  Result<bool> pointed = at(target->c_str(), st);
  if (!pointed) return std::move(pointed).error();
  if (!*pointed || !S_ISDIR(st.st_mode)) return RootStanding::Gone;
  return same_file(st, dev_, ino_) ? RootStanding::Held : RootStanding::Changed;
}

Status AttachedGitDir::look_inside() const {
  struct stat st;
  if (::fstatat(fd_, "HEAD", &st, 0) == 0 || names_nothing(errno)) return {};
  return Error::last_os_error();
}

bool AttachedGitDir::named_by_open_path() const {
  struct stat st;
  return ::stat(open_path_.c_str(), &st) == 0 && same_file(st, dev_, ino_);
}

std::shared_ptr<const AttachedGitDir> find_attached_git_dir(std::string_view open_path) {
  std::shared_ptr<const AttachedGitDir> dir;
  {
    AttachedGitDirs& held = attached_git_dirs();
    const std::lock_guard lock(held.mu);
    const auto found = held.held.find(open_path);
    if (found != held.held.end()) dir = found->second.lock();
  }
  // A path of the file system (not the descriptor's own) may name another
  // directory now; the library opens the held one only while it names that.
  if (dir && !open_path.starts_with(kThroughProc) && !dir->named_by_open_path()) return nullptr;
  return dir;
}

bool names_attached_git_dir(std::string_view path) {
  if (path.starts_with(kThroughProc)) return true;
  AttachedGitDirs& held = attached_git_dirs();
  const std::lock_guard lock(held.mu);
  return held.held.contains(path);
}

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
