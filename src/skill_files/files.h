#pragma once

// What installing, uninstalling and refreshing share about the files they
// look at.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/atomic_file.h"
#include "lib/base/error.h"
#include "lib/base/fd_io.h"

namespace orvel::skills {

/// The file an installed skill is.
inline constexpr const char* kSkillFile = "SKILL.md";
/// The hook's file in its directory.
inline constexpr const char* kHookFile = "post-commit";

/// Whether a hook file's bytes are ours to replace: the marker stands where
/// the program writes it, as the comment line right after the interpreter
/// line. A hook that only mentions it elsewhere (one of the user's that
/// calls ours) is the user's.
bool is_own_hook(std::string_view bytes);

/// Where the post-commit hook lives, below the root it is reached from:
/// `.git/hooks` of a project, `.config/orvel/hooks` of the home directory.
/// A link anywhere below the root is refused, as for skills: `.git/hooks`
/// linked elsewhere must not steer the hook there.
struct HookPlace {
  std::filesystem::path root, below;
  std::filesystem::path dir() const { return root / below; }
  std::filesystem::path file() const { return dir() / kHookFile; }
};

inline HookPlace project_hook_place(const std::filesystem::path& root) { return {root, ".git/hooks"}; }
inline HookPlace user_hook_place(const std::filesystem::path& home) { return {home, ".config/orvel/hooks"}; }

/// The mode the hook is written with, whatever it had.
inline constexpr mode_t kHookMode = 0755;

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
  /// A replacement of the file `name` of the last directory, written in
  /// full in a temporary file beside it, put in place by its `commit`; a
  /// link there is replaced, not followed. A new file gets `bits` less the
  /// file-creation mask, an existing one keeps its mode, unless `exact`.
  /// A signal that ends the process first removes the temporary: the
  /// project is left with the old file or the new one, and nothing else.
  Result<StagedFile> stage(const std::string& name, std::string_view bytes, mode_t bits = 0666,
                           bool exact = false) const;
  /// `stage` and `commit` at once.
  Status write(const std::string& name, std::string_view bytes, mode_t bits = 0666, bool exact = false) const;
  /// Removes the temporaries of `name` that earlier writers left there
  /// (`remove_abandoned_temporaries`): a run killed outright (SIGKILL)
  /// cannot remove its own.
  void remove_leftovers(const std::string& name) const;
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
