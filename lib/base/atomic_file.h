#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "lib/base/error.h"

namespace orvel {

class RemovedOnSignal;

/// How the mode of a file replaced by `write_file_atomic` is chosen.
struct FileMode {
  /// The permission bits the file is created with.
  mode_t bits = 0666;
  /// Exact: the file ends with exactly `bits`, also when it existed with
  /// another mode, and is never visible with wider bits (secrets).
  /// Otherwise an existing file keeps its mode and a new one gets `bits`
  /// reduced by the process's file-creation mask.
  bool exact = false;
  /// Whether a symbolic link at the path is followed (its target is
  /// replaced, the link stays) or replaced itself by the new file. Follow for
  /// the user's own files; replace where the directory comes from elsewhere
  /// (a cloned project) and a link there must not steer the write.
  bool follow_link = true;
};

/// Replaces the content of `path` with `bytes` so that a reader, or a crash,
/// sees either the old file or the new one, never a part of either: the text
/// goes to a temporary file in the same directory, is flushed to disk and is
/// renamed over `path`. A symbolic link at `path` is followed or replaced as
/// `mode.follow_link` says. The error is the operating system's;
/// the caller adds what it was writing.
/// After the rename, temporary files of `path` left by writers that are gone
/// (killed mid-write) are removed (`remove_abandoned_temporaries`).
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, FileMode mode);

/// `write_file_atomic` of the file `name` in the open directory `dir_fd`,
/// for a caller that reached the directory itself (one component at a time,
/// refusing links): no path is looked up again, so nothing swapped in since
/// can steer the write. A link at `name` is replaced, never followed.
Status write_file_atomic_at(int dir_fd, const std::string& name, std::string_view bytes, FileMode mode);

/// A replacement of a file, written in full beside it and put in place only
/// by `commit`: a caller that must do something else first (store a secret)
/// learns before it whether the file can be written at all. A replacement
/// that is never committed is removed with this object.
class StagedFile {
 public:
  /// What a signal that ends the process does with the replacement.
  enum class OnSignal {
    Left,     // left for a later run to find
    Removed,  // removed first (`RemovedOnSignal`): a copy of secrets
  };

  /// Writes `bytes` to a temporary file in the directory of `path` (links
  /// at `path` followed or not as `mode` says). A failure to create it is
  /// the operating system's error in the context "create a file in <dir>",
  /// naming the directory that refused; others are the bare error.
  /// `on_signal` holds from before the file is created.
  static Result<StagedFile> write(const std::filesystem::path& path, std::string_view bytes, FileMode mode,
                                  OnSignal on_signal = OnSignal::Left);
  /// The same for the file `name` of the open directory `dir_fd`, as
  /// `write_file_atomic_at` writes it (a link at `name` is replaced, never
  /// followed); `path()` is then `name`. A failure is the bare error.
  static Result<StagedFile> write_at(int dir_fd, const std::string& name, std::string_view bytes, FileMode mode,
                                     OnSignal on_signal = OnSignal::Left);

  /// From now on a signal leaves the replacement for a later run, which
  /// then knows what this one had done when it was cut.
  void leave_on_signal();

  /// Renames the replacement over the file; the error is the operating
  /// system's. Once only.
  Status commit();

  /// The file the replacement is for, links resolved as `write` resolved them.
  const std::filesystem::path& path() const { return path_; }

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

 private:
  StagedFile(std::filesystem::path path, int dir_fd, std::string temp, int temp_lock_fd,
             std::unique_ptr<RemovedOnSignal> on_signal);
  void discard();

  std::filesystem::path path_;
  int dir_fd_ = -1;
  std::string temp_;
  // Holds the writer's lock on the replacement until it is in place.
  int temp_lock_fd_ = -1;
  std::unique_ptr<RemovedOnSignal> on_signal_;
};

/// Removes the temporary files of `path` that their writers left: a regular
/// file named exactly as a writer names it, that no writer holds (every
/// writer locks its temporary until the rename) and whose writer, named by
/// the process id in the name, is not running, or that is past any write.
/// Anything else, a link or a file of a similar name, stays. Failures are
/// ignored: a leftover is found again by the next call.
void remove_abandoned_temporaries(const std::filesystem::path& path);
/// The same for the file `name` of the open directory `dir_fd`.
void remove_abandoned_temporaries_at(int dir_fd, const std::string& name);

/// How a lock that another process holds is waited for. Every lock the
/// program takes is waited for this way: a hung or stopped holder (a run
/// suspended with Ctrl-Z) must never freeze a later run without a word.
struct LockWait {
  /// Quiet this long (most holders finish within it), then `tell` is
  /// given one line naming the lock and, where the system shows it, the
  /// process that holds it.
  std::chrono::milliseconds notice_after{1000};
  /// The wait ends with an error after this long.
  std::chrono::milliseconds give_up_after{60'000};
  /// Where the line goes; standard error when empty. The wait happens
  /// below any command's output, in every command that stores something,
  /// and standard error is where a person watching the run looks.
  std::function<void(const std::string&)> tell;
};

/// Takes the exclusive `flock` of the open `fd`, waiting as `wait` says.
/// Ctrl-C (SIGINT) during the wait ends it with an error (`at_ctrl_c`) and
/// nothing else done, unless the process ignores SIGINT. `path` names the
/// lock in the line; the errors say how the wait ended and that nothing was
/// stored, and leave naming the lock to the caller's context. A file system
/// that does not lock is the error of `flock`.
Status lock_waiting(int fd, const std::filesystem::path& path, const LockWait& wait = {});

/// An exclusive lock held on a lock file for as long as this object lives,
/// to serialise read-modify-write cycles of a file between processes.
/// The lock file is opened without truncation and never removed: removing it
/// would let two processes lock two different files under one name.
class LockFile {
 public:
  /// Waits (as `lock_waiting`) until the lock on `path` (created with `bits`
  /// when missing) is ours.
  static Result<LockFile> acquire(const std::filesystem::path& path, mode_t bits = 0600,
                                  const LockWait& wait = {});
  /// The two halves of `acquire`, for a caller that words their failures
  /// apart: `open` creates and opens the file without locking it; `lock`
  /// waits until the lock is ours, on the file the path names when the
  /// wait ends (a file removed or replaced meanwhile is opened again and
  /// waited for anew).
  static Result<LockFile> open(const std::filesystem::path& path, mode_t bits = 0600);
  Status lock(const LockWait& wait = {});

  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile();

 private:
  LockFile(int fd, std::filesystem::path path, mode_t bits) : fd_(fd), path_(std::move(path)), bits_(bits) {}
  int fd_ = -1;
  std::filesystem::path path_;
  mode_t bits_ = 0600;
};

}  // namespace orvel
