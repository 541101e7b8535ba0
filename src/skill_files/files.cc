/*
 * Opens a skill or hook directory one component at a time, holding a descriptor for each level.
 * All reads, writes and removals then act relative to the last descriptor, so a link swapped in
 * later cannot redirect them. `open` must succeed before any other member is used, and the
 * destructor closes every descriptor the walk holds. Small helpers recognise the program's own
 * hook and word paths and link refusals for messages.
 */
#include "src/skill_files/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "lib/base/atomic_file.h"
#include "lib/base/fd_io.h"
#include "lib/base/utf8.h"
#include "src/skill_files/builtin.h"
#include "src/sys/fs.h"

namespace orvel::skills {

namespace {

// Retried on EINTR; `O_NOFOLLOW` keeps a link in the last component from being opened as the
// directory.
int open_dir_at(int dir_fd, const char* name) {
  int fd;
  do {
    fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Checks the entry itself without following it, so a link to a directory still counts as a link.
bool is_link_at(int dir_fd, const char* name) {
  struct stat st;
  return ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

// "#!/bin/sh\n# orvel-agents post-commit hook\n" is ours. A file with no newline after its first
// line, or with the marker on any other line, is not.
bool is_own_hook(std::string_view bytes) {
  const std::size_t first_end = bytes.find('\n');
  if (!bytes.starts_with("#!") || first_end == std::string_view::npos) return false;
  std::string_view second = bytes.substr(first_end + 1);
  // Without a further newline the second line runs to the end of the bytes.
  second = second.substr(0, second.find('\n'));
  return second.starts_with("# ") && second.substr(2) == HOOK_MARKER;
}

std::string shown(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

Error link_refusal(const std::filesystem::path& link) {
  return Error("refusing to write through the symbolic link " + shown(link));
}

Result<SkillDirWalk> SkillDirWalk::open(const std::filesystem::path& root, const std::filesystem::path& below,
                                        bool create) {
  // A NUL inside a name would cut it short when passed as a C string.
  if (root.native().find('\0') != std::string::npos || below.native().find('\0') != std::string::npos)
    return Error("file name contained an unexpected NUL byte");
  SkillDirWalk walk;
  if (create) {
    // The root may be new (`--project` naming a directory to make); the
    // open below reports any failure.
    std::error_code ec;
    // Failure is ignored here; the open just below reports it.
    std::filesystem::create_directories(root, ec);
  }
  int fd;
  do {
    // The root is opened following links, and an empty root means the current directory.
    fd = ::open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A missing root is a `kMissing` stop only when not creating; with `create`, the root should
    // exist by now.
    if (errno != ENOENT || create) return Error::last_os_error();
    walk.stop_ = Stop::kMissing;
    walk.at_ = root;
    return walk;
  }
  walk.fds_.push_back(fd);
  std::filesystem::path at = root;
  // For example, ".claude/skills/x" opens ".claude", then "skills", then "x", each inside the one
  // before.
  for (const std::filesystem::path& part : below) {
    const std::string name = part.native();
    at /= part;
    walk.names_.push_back(name);
    fd = open_dir_at(walk.dir(), name.c_str());
    if (fd < 0 && errno == ENOENT && create) {
      // Another process may make it first; the open below decides either way.
      if (::mkdirat(walk.dir(), name.c_str(), 0777) != 0 && errno != EEXIST) return Error::last_os_error();
      fd = open_dir_at(walk.dir(), name.c_str());
    }
    if (fd < 0) {
      // O_NOFOLLOW on a link fails with ELOOP, or ENOTDIR next to
      // O_DIRECTORY; which one is the kernel's choice, so look.
      if ((errno == ELOOP || errno == ENOTDIR) && is_link_at(walk.dir(), name.c_str())) {
        walk.stop_ = Stop::kLink;
      } else if (errno == ENOENT && !create) {
        walk.stop_ = Stop::kMissing;
      } else {
        return Error::last_os_error();
      }
      walk.at_ = at;
      return walk;
    }
    walk.fds_.push_back(fd);
  }
  walk.at_ = at;
  return walk;
}

// Clearing the other's descriptors keeps its destructor from closing the ones now held here.
SkillDirWalk::SkillDirWalk(SkillDirWalk&& other) noexcept
    : stop_(other.stop_), at_(std::move(other.at_)), names_(std::move(other.names_)), fds_(std::move(other.fds_)) {
  other.fds_.clear();
}

SkillDirWalk::~SkillDirWalk() {
  for (int fd : fds_) ::close(fd);
}

Result<std::optional<RegularFileRead>> SkillDirWalk::read(const std::string& name) const {
  // Non-blocking: a FIFO planted under the name must not hold the command.
  int fd;
  do {
    fd = ::openat(dir(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A missing file is an empty result, not an error.
    if (errno == ENOENT) return std::optional<RegularFileRead>();
    // A socket cannot be opened; it is as special as a FIFO.
    if (errno == ENXIO) return std::optional<RegularFileRead>(RegularFileRead{{}, FileRefusal::kNotRegular});
    return Error::last_os_error();
  }
  // The descriptor is closed on both outcomes before the read's result is checked.
  Result<RegularFileRead> read = read_regular_file(fd, kFoundFileLimit);
  ::close(fd);
  if (!read) return std::move(read).error();
  return std::optional<RegularFileRead>(std::move(*read));
}

Result<StagedFile> SkillDirWalk::stage(const std::string& name, std::string_view bytes, mode_t bits,
                                       bool exact) const {
  // `OnSignal::Removed` makes a signal that ends the process delete the temporary, so the old file
  // or the new one remains.
  return StagedFile::write_at(dir(), name, bytes, FileMode{bits, exact, false}, StagedFile::OnSignal::Removed);
}

Status SkillDirWalk::write(const std::string& name, std::string_view bytes, mode_t bits, bool exact) const {
  ORVEL_ASSIGN_OR_RETURN(StagedFile staged, stage(name, bytes, bits, exact));
  return staged.commit();
}

void SkillDirWalk::remove_leftovers(const std::string& name) const { remove_abandoned_temporaries_at(dir(), name); }

Status SkillDirWalk::remove(const std::string& name) const {
  if (::unlinkat(dir(), name.c_str(), 0) != 0) return Error::last_os_error();
  return {};
}

// With three names and `levels` 2, this removes `names_[2]` inside `fds_[2]`, then `names_[1]`
// inside `fds_[1]`.
void SkillDirWalk::remove_empty_dirs(std::size_t levels) const {
  // fds_[i + 1] is names_[i] opened inside fds_[i].
  for (std::size_t i = names_.size(); levels > 0 && i > 0; --levels, --i) {
    // Fails on a directory that is not empty, which ends the climb.
    if (::unlinkat(fds_[i - 1], names_[i - 1].c_str(), AT_REMOVEDIR) != 0) return;
  }
}

}  // namespace orvel::skills
