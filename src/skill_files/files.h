#pragma once

// What installing, uninstalling and refreshing share about the files they
// look at.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/fd_io.h"
#include "src/sys/fs.h"

namespace orvel::skills {

/// The file an installed skill is.
inline constexpr const char* kSkillFile = "SKILL.md";

/// The file's bytes, or nothing when it does not exist; any other failure is
/// "read <label> <path>" over the system's error.
Result<std::optional<std::string>> read_if_exists(const FsPort& fs, const std::filesystem::path& path,
                                                  std::string_view label);

/// Whether a hook file's bytes are ours to replace: they hold the marker,
/// read as text with bytes that are not UTF-8 replaced.
bool is_own_hook(std::string_view bytes);

/// A path as messages show it: bytes that are not UTF-8 replaced by U+FFFD.
std::string shown(const std::filesystem::path& path);

/// The refusal for a symbolic link met on the way to a skill.
Error link_refusal(const std::filesystem::path& link);

/// The directories from a root down to a skill directory, each open.
///
/// A project is cloned from someone else, so any directory in it may be a
/// link; following one would let the project steer a write or a delete
/// anywhere the user can reach. The walk therefore opens one component at a
/// time relative to the one before, never following a link, and the file
/// operations act on the open directories, not on paths: a link swapped in
/// after the walk cannot redirect them. The root itself (the project or the
/// home directory) is the user's own choice and is followed.
class SkillDirWalk {
 public:
  enum class Stop {
    /// Every directory is open; `dir()` is the last.
    kNone,
    /// `at()` does not exist (only when not creating).
    kMissing,
    /// `at()` is a symbolic link (or was swapped for one during the walk).
    kLink,
  };

  /// Walks from `root` through the components of `below`, creating missing
  /// directories when `create`. Other failures are the system's error.
  static Result<SkillDirWalk> open(const std::filesystem::path& root, const std::filesystem::path& below,
                                   bool create);

  SkillDirWalk(SkillDirWalk&& other) noexcept;
  SkillDirWalk& operator=(SkillDirWalk&&) = delete;
  SkillDirWalk(const SkillDirWalk&) = delete;
  ~SkillDirWalk();

  Stop stop() const { return stop_; }
  const std::filesystem::path& at() const { return at_; }

  /// The file `name` of the last directory, checked on its descriptor:
  /// nothing when it does not exist, else its bytes or why they were left
  /// unread (a FIFO or device planted there, more than `kFoundFileLimit`).
  /// A link there is not followed: reading it fails with ELOOP.
  Result<std::optional<RegularFileRead>> read(const std::string& name) const;
  /// Replaces the file `name` of the last directory through a temporary
  /// file beside it; a link there is replaced, not followed.
  Status write(const std::string& name, std::string_view bytes) const;
  /// Removes the file `name` of the last directory.
  Status remove(const std::string& name) const;
  /// Removes the last `levels` directories of the walk, deepest first, each
  /// only when empty; stops at the first that is not.
  void remove_empty_dirs(std::size_t levels) const;

 private:
  SkillDirWalk() = default;
  int dir() const { return fds_.back(); }

  Stop stop_ = Stop::kNone;
  std::filesystem::path at_;
  std::vector<std::string> names_;
  /// The root and every directory below it opened so far.
  std::vector<int> fds_;
};

}  // namespace orvel::skills
