#include "lib/plexa-source-client/ports/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

#include "lib/base/fd_io.h"
#include "lib/base/utf8.h"
#include "lib/plexa-source-client/ports/open_beneath.h"
#include "lib/plexa-source-client/ports/os_failure.h"
#include "lib/plexa-source-client/ports/relative_logical_path.h"

namespace orvel::source_client {
namespace {

FileMetadata from_stat(const struct stat& st) {
  FileKind kind = FileKind::Other;
  if (S_ISREG(st.st_mode)) {
    kind = FileKind::File;
  } else if (S_ISDIR(st.st_mode)) {
    kind = FileKind::Directory;
  } else if (S_ISLNK(st.st_mode)) {
    kind = FileKind::Symlink;
  }
  return {static_cast<std::uint64_t>(st.st_size), kind};
}

int open_retrying(int dirfd, const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dirfd, path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

/// One read(2) of at most `size` bytes, retried after a signal.
Result<std::size_t> read_retrying(int fd, char* into, std::size_t size) {
  while (true) {
    const ssize_t n = ::read(fd, into, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Error::last_os_error();
  }
}

/// A file or directory opened without waiting on a special file, checked to
/// be of `kind` (see `keep_if_kind`).
Result<int> open_checked(int dirfd, const char* path, OpenedKind kind) {
  const int fd = open_retrying(dirfd, path, open_flags_for(kind));
  if (fd < 0) return Error::last_os_error();
  return keep_if_kind(fd, kind);
}

/// A file read through an 8 KiB buffer, so that line readers and hashers
/// above it make few system calls.
class BufferedFileReader final : public ByteReader {
 public:
  explicit BufferedFileReader(int fd, std::optional<std::uint64_t> size = std::nullopt) : fd_(fd), size_(size) {}
  ~BufferedFileReader() override { ::close(fd_); }

  Result<std::size_t> read(std::span<char> buf) override {
    if (buf.empty()) return std::size_t{0};
    // A request at least as large as the buffer bypasses it.
    if (pos_ == len_ && buf.size() >= buffer_.size()) return read_retrying(fd_, buf.data(), buf.size());
    if (pos_ == len_) {
      Result<std::size_t> n = read_retrying(fd_, buffer_.data(), buffer_.size());
      if (!n) return n;
      pos_ = 0;
      len_ = *n;
    }
    const std::size_t n = std::min(buf.size(), len_ - pos_);
    std::memcpy(buf.data(), buffer_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  std::optional<std::uint64_t> size() const override { return size_; }

 private:
  int fd_;
  std::optional<std::uint64_t> size_;
  std::array<char, 8192> buffer_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

/// Removes everything inside the directory open as `top_fd` (which it takes
/// over), one descriptor per level: a name is unlinked where it stands and
/// a directory is entered with `O_NOFOLLOW`, so a link is never followed.
Status remove_contents(int top_fd) {
  struct Level {
    DIR* dir;
    std::string name;  // in the parent; empty for the top
  };
  std::vector<Level> stack;
  const auto close_all = [&] {
    for (Level& l : stack) ::closedir(l.dir);
  };
  DIR* top = ::fdopendir(top_fd);
  if (top == nullptr) {
    const int err = errno;
    ::close(top_fd);
    return Error::os(err);
  }
  stack.push_back({top, ""});
  while (!stack.empty()) {
    DIR* dir = stack.back().dir;
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) {
        const int err = errno;
        close_all();
        return Error::os(err);
      }
      const std::string name = std::move(stack.back().name);
      ::closedir(dir);
      stack.pop_back();
      if (!stack.empty() && ::unlinkat(::dirfd(stack.back().dir), name.c_str(), AT_REMOVEDIR) != 0) {
        const int err = errno;
        close_all();
        return Error::os(err);
      }
      continue;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (::unlinkat(::dirfd(dir), e->d_name, 0) == 0) continue;
    if (errno != EISDIR) {
      const int err = errno;
      close_all();
      return Error::os(err);
    }
    const int child = open_retrying(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    DIR* child_dir = child < 0 ? nullptr : ::fdopendir(child);
    if (child_dir == nullptr) {
      const int err = errno;
      if (child >= 0) ::close(child);
      close_all();
      return Error::os(err);
    }
    stack.push_back({child_dir, std::string(name)});
  }
  return {};
}

FileKind kind_of_type(unsigned char type) {
  switch (type) {
    case DT_REG:
      return FileKind::File;
    case DT_DIR:
      return FileKind::Directory;
    case DT_LNK:
      return FileKind::Symlink;
    default:
      return FileKind::Other;
  }
}

/// The entries of the directory open as `fd`, which it takes over.
Result<std::vector<DirEntry>> list_directory(int fd, ListingDetail detail = ListingDetail::Status) {
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    const int err = errno;
    ::close(fd);
    return Error::os(err);
  }
  std::vector<DirEntry> entries;
  while (true) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      const int err = errno;
      ::closedir(d);
      if (err != 0) return Error::os(err);
      return entries;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == ".." || !is_valid_utf8(name)) continue;
    const bool status_needed = detail == ListingDetail::Status || e->d_type == DT_UNKNOWN ||
                               (detail == ListingDetail::FileSizes && e->d_type == DT_REG);
    if (!status_needed) {
      entries.push_back({std::string(name), {0, kind_of_type(e->d_type)}});
      continue;
    }
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int err = errno;
      ::closedir(d);
      return Error::os(err);
    }
    FileMetadata metadata = from_stat(st);
    if (detail == ListingDetail::Kinds || (detail == ListingDetail::FileSizes && metadata.kind != FileKind::File))
      metadata.len = 0;
    entries.push_back({std::string(name), metadata});
  }
}

/// A file read straight from its descriptor, for callers that read in
/// large pieces.
class DirectFileReader final : public ByteReader {
 public:
  DirectFileReader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~DirectFileReader() override { ::close(fd_); }

  Result<std::size_t> read(std::span<char> buf) override { return read_retrying(fd_, buf.data(), buf.size()); }
  std::optional<std::uint64_t> size() const override { return size_; }

 private:
  int fd_;
  std::uint64_t size_;
};

/// Where a joined path leads once `canonicalize` resolved it to `canonical`,
/// seen from the root's own canonical path. A target without a logical path
/// (a name that is not UTF-8) is refused as one outside the root.
Result<ReachedPath> reached_below(const std::filesystem::path& root, const std::filesystem::path& canonical,
                                  FileKind kind) {
  std::optional<std::string> logical = relative_logical_path(root, canonical);
  if (!logical) return Error::os(EXDEV);
  return ReachedPath{std::move(*logical), kind};
}

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return Error::last_os_error();
  std::filesystem::path out(real);
  std::free(real);
  return out;
}

/// The path the directory open as `fd` has now, wherever it was moved.
Result<std::filesystem::path> path_of_descriptor(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::array<char, 4096> target;
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n < 0) return Error::last_os_error();
  if (static_cast<std::size_t>(n) == target.size()) return Error::os(ENAMETOOLONG);
  return std::filesystem::path(std::string(target.data(), static_cast<std::size_t>(n)));
}

/// The root's descriptor, opened once for every operation below it, and the
/// identity of the directory it names, to tell when its path names another.
class OsHeldRoot final : public HeldRoot {
 public:
  OsHeldRoot(int fd, std::filesystem::path path, const struct stat& held)
      : fd_(fd), path_(std::move(path)), dev_(held.st_dev), ino_(held.st_ino) {}
  ~OsHeldRoot() override { ::close(fd_); }

  Result<std::unique_ptr<ByteReader>> open_read(std::string_view logical_path) const override {
    struct stat st;
    Result<int> fd = open_beneath(fd_, logical_path, OpenedKind::RegularFile, &st);
    if (!fd) return std::move(fd).error();
    return std::unique_ptr<ByteReader>(std::make_unique<DirectFileReader>(*fd, static_cast<std::uint64_t>(st.st_size)));
  }

  Result<std::vector<DirEntry>> read_dir(std::string_view logical_path, ListingDetail detail) const override {
    Result<int> fd = open_beneath(fd_, logical_path.empty() ? "." : logical_path, OpenedKind::Directory);
    if (!fd) return std::move(fd).error();
    return list_directory(*fd, detail);
  }

  // Resolved from where the held directory is now, never from the path it
  // was held by, which may name another directory meanwhile. Links that
  // stay inside are followed (an absolute one too) so that admission can
  // judge the file they reach; reads then open that file confined below the
  // descriptor.
  Result<ReachedPath> reach(std::string_view logical_path) const override {
    // Most paths hold no link: then what they reach is themselves, told by
    // one confined open without resolving the root's path at all.
    if (std::optional<ReachedPath> plain = reach_without_links(logical_path)) return std::move(*plain);
    Result<std::filesystem::path> root = path_of_descriptor(fd_);
    const bool by_proc = root.ok();
    if (!by_proc) root = held_path();
    if (!root) return std::move(root).error();
    std::filesystem::path joined = *root;
    if (!logical_path.empty()) joined /= std::filesystem::path(std::string(logical_path));
    Result<std::filesystem::path> canonical = canonical_path(joined);
    if (!canonical) return std::move(canonical).error();
    struct stat st;
    if (::lstat(canonical->c_str(), &st) != 0) return Error::last_os_error();
    // Resolved by a path that named the held directory before: it must
    // still, or the links were followed in another one.
    if (!by_proc && !held_path()) return Error::os(ENOENT);
    return reached_below(*root, *canonical, from_stat(st).kind);
  }

  Result<RootStanding> standing() const override {
    struct stat held;
    if (::fstat(fd_, &held) != 0) return Error::last_os_error();
    if (held.st_nlink == 0) return RootStanding::Gone;
    struct stat named;
    if (::stat(path_.c_str(), &named) != 0) {
      if (names_nothing(errno)) return RootStanding::Gone;
      return Error::last_os_error();
    }
    return named.st_dev == dev_ && named.st_ino == ino_ ? RootStanding::Held : RootStanding::Changed;
  }

  std::optional<int> descriptor() const override { return fd_; }

 private:
  /// What `logical_path` is when no component of it is a link; nothing when
  /// one is, or the open fails otherwise (the full resolution then tells).
  std::optional<ReachedPath> reach_without_links(std::string_view logical_path) const {
    const std::string name = logical_path.empty() ? std::string(".") : std::string(logical_path);
    open_how how{};
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    long fd;
    do {
      fd = ::syscall(SYS_openat2, fd_, name.c_str(), &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    struct stat st;
    const bool known = ::fstat(static_cast<int>(fd), &st) == 0;
    ::close(static_cast<int>(fd));
    // O_NOFOLLOW with O_PATH opens a final link itself.
    if (!known || S_ISLNK(st.st_mode)) return std::nullopt;
    return ReachedPath{std::string(logical_path), from_stat(st).kind};
  }

  /// Where /proc is not mounted: the canonical path the root was held by,
  /// while it names the held directory.
  Result<std::filesystem::path> held_path() const {
    Result<std::filesystem::path> canonical = canonical_path(path_);
    if (!canonical) return std::move(canonical).error();
    struct stat named;
    if (::stat(canonical->c_str(), &named) != 0) return Error::last_os_error();
    if (named.st_dev != dev_ || named.st_ino != ino_) return Error::os(ENOENT);
    return canonical;
  }

  int fd_;
  std::filesystem::path path_;
  dev_t dev_;
  ino_t ino_;
};

/// Every operation through the file system's own confined calls.
class DelegatingHeldRoot final : public HeldRoot {
 public:
  DelegatingHeldRoot(const FileSystem& fs, std::filesystem::path root) : fs_(fs), root_(std::move(root)) {}

  Result<std::unique_ptr<ByteReader>> open_read(std::string_view logical_path) const override {
    return fs_.open_read_beneath(root_, logical_path);
  }
  Result<std::vector<DirEntry>> read_dir(std::string_view logical_path, ListingDetail) const override {
    return fs_.read_dir_beneath(root_, logical_path);
  }
  Result<ReachedPath> reach(std::string_view logical_path) const override {
    Result<std::filesystem::path> root = fs_.canonicalize(root_);
    if (!root) return std::move(root).error();
    std::filesystem::path joined = *root;
    if (!logical_path.empty()) joined /= std::filesystem::path(std::string(logical_path));
    Result<std::filesystem::path> canonical = fs_.canonicalize(joined);
    if (!canonical) return std::move(canonical).error();
    Result<FileMetadata> status = fs_.metadata(*canonical);
    if (!status) return std::move(status).error();
    return reached_below(*root, *canonical, status->kind);
  }
  Result<RootStanding> standing() const override {
    Result<FileMetadata> status = fs_.metadata(root_);
    if (status) return RootStanding::Held;
    if (status.error().os_code() && names_nothing(*status.error().os_code())) return RootStanding::Gone;
    return std::move(status).error();
  }

 private:
  const FileSystem& fs_;
  std::filesystem::path root_;
};

}  // namespace

Result<LimitedRead> read_up_to(ByteReader& reader, std::uint64_t limit) {
  const std::uint64_t wanted = limit == std::numeric_limits<std::uint64_t>::max() ? limit : limit + 1;
  LimitedRead out;
  std::array<char, 8192> chunk;
  while (out.bytes.size() < wanted) {
    const std::uint64_t room = wanted - out.bytes.size();
    const std::size_t ask = room < chunk.size() ? static_cast<std::size_t>(room) : chunk.size();
    Result<std::size_t> n = reader.read(std::span(chunk.data(), ask));
    if (!n) return std::move(n).error();
    if (*n == 0) break;
    out.bytes.append(chunk.data(), *n);
  }
  if (out.bytes.size() > limit) {
    out.bytes.resize(static_cast<std::size_t>(limit));
    out.truncated = true;
  }
  return out;
}

std::unique_ptr<HeldRoot> FileSystem::hold_root(const std::filesystem::path& root) const {
  return std::make_unique<DelegatingHeldRoot>(*this, root);
}

Result<LimitedRead> FileSystem::read_limited(const std::filesystem::path& path, std::uint64_t limit) const {
  Result<std::unique_ptr<ByteReader>> reader = open_read(path);
  if (!reader) return std::move(reader).error();
  return read_up_to(**reader, limit);
}

Result<FileMetadata> OsFileSystem::symlink_metadata(const std::filesystem::path& path) const {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Error::last_os_error();
  return from_stat(st);
}

Result<FileMetadata> OsFileSystem::metadata(const std::filesystem::path& path) const {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Error::last_os_error();
  return from_stat(st);
}

Result<std::filesystem::path> OsFileSystem::canonicalize(const std::filesystem::path& path) const {
  return canonical_path(path);
}

Result<std::unique_ptr<ByteReader>> OsFileSystem::open_read(const std::filesystem::path& path) const {
  Result<int> fd = open_checked(AT_FDCWD, path.c_str(), OpenedKind::RegularFile);
  if (!fd) return std::move(fd).error();
  return std::unique_ptr<ByteReader>(std::make_unique<BufferedFileReader>(*fd));
}

Result<std::vector<DirEntry>> OsFileSystem::read_dir(const std::filesystem::path& dir) const {
  Result<int> fd = open_checked(AT_FDCWD, dir.c_str(), OpenedKind::Directory);
  if (!fd) return std::move(fd).error();
  return list_directory(*fd);
}

Status OsFileSystem::write_file(const std::filesystem::path& path, std::string_view bytes) const {
  const int fd = open_retrying(AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return Error::last_os_error();
  Status s = write_all(fd, bytes);
  if (s && ::fsync(fd) != 0) s = Error::last_os_error();
  if (::close(fd) != 0 && s) s = Error::last_os_error();
  return s;
}

Status OsFileSystem::rename(const std::filesystem::path& from, const std::filesystem::path& to) const {
  if (::rename(from.c_str(), to.c_str()) != 0) return Error::last_os_error();
  return {};
}

Status OsFileSystem::remove_file(const std::filesystem::path& path) const {
  if (::unlink(path.c_str()) != 0) return Error::last_os_error();
  return {};
}

Status OsFileSystem::create_dir_all(const std::filesystem::path& path) const {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return Error::os(ec.value());
  return {};
}

Status OsFileSystem::remove_dir_all(const std::filesystem::path& path) const {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Error::last_os_error();
  if (!S_ISDIR(st.st_mode)) {
    // A link in the place of the directory goes, its target stays.
    if (!S_ISLNK(st.st_mode)) return Error::os(ENOTDIR);
    return remove_file(path);
  }
  const int fd = open_retrying(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) return Error::last_os_error();
  ORVEL_TRY(remove_contents(fd));
  if (::rmdir(path.c_str()) != 0) return Error::last_os_error();
  return {};
}

Result<std::unique_ptr<ByteReader>> OsFileSystem::open_read_beneath(const std::filesystem::path& root,
                                                                    std::string_view logical_path) const {
  const int root_fd = open_retrying(AT_FDCWD, root.c_str(), O_PATH | O_DIRECTORY);
  if (root_fd < 0) return Error::last_os_error();
  struct stat st;
  Result<int> fd = open_beneath(root_fd, logical_path, OpenedKind::RegularFile, &st);
  ::close(root_fd);
  if (!fd) return std::move(fd).error();
  return std::unique_ptr<ByteReader>(
      std::make_unique<BufferedFileReader>(*fd, static_cast<std::uint64_t>(st.st_size)));
}

Result<std::vector<DirEntry>> OsFileSystem::read_dir_beneath(const std::filesystem::path& root,
                                                             std::string_view logical_path) const {
  const int root_fd = open_retrying(AT_FDCWD, root.c_str(), O_PATH | O_DIRECTORY);
  if (root_fd < 0) return Error::last_os_error();
  Result<int> fd = open_beneath(root_fd, logical_path.empty() ? "." : logical_path, OpenedKind::Directory);
  ::close(root_fd);
  if (!fd) return std::move(fd).error();
  return list_directory(*fd);
}

std::unique_ptr<HeldRoot> OsFileSystem::hold_root(const std::filesystem::path& root) const {
  Result<std::unique_ptr<HeldRoot>> held = try_hold_root(root);
  if (!held) return FileSystem::hold_root(root);
  return std::move(held).value();
}

Result<std::unique_ptr<HeldRoot>> OsFileSystem::try_hold_root(const std::filesystem::path& root) const {
  const int fd = open_retrying(AT_FDCWD, root.c_str(), O_PATH | O_DIRECTORY);
  if (fd < 0) return Error::last_os_error();
  struct stat held;
  if (::fstat(fd, &held) != 0) {
    const Error error = Error::last_os_error();
    ::close(fd);
    return error;
  }
  return std::unique_ptr<HeldRoot>(std::make_unique<OsHeldRoot>(fd, root, held));
}

}  // namespace orvel::source_client
