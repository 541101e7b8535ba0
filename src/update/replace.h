#pragma once

// Putting a verified release in place of the running executable so that any
// failure leaves a working program under its name.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/removed_on_signal.h"
#include "lib/base/sha256.h"

namespace orvel {

/// The new release, written beside the executable while it downloads and
/// hashed on the way, so that it is never held whole in memory. It is only
/// a candidate until `replace_current_executable` has verified it and put it
/// in place: until then the file goes away with this object, or with the
/// process when a signal ends it.
///
/// A failed write is kept rather than returned at once: the download's own
/// failures and the digest come first, as when the release was written
/// after them.
class StagedRelease {
 public:
  /// ".orvel.update.<pid>" in `dir`, created new: never through a link
  /// that someone placed under the name, which is predictable in a
  /// directory that may be shared.
  explicit StagedRelease(const std::filesystem::path& dir);
  StagedRelease(const StagedRelease&) = delete;
  StagedRelease& operator=(const StagedRelease&) = delete;
  ~StagedRelease();

  const std::filesystem::path& path() const { return path_; }

  /// The next piece of the release; fails with "write <path>" over the
  /// system's error.
  Status write(std::string_view piece);
  /// Writes what is still buffered, after the last piece; the same failure.
  Status flush();
  /// The digest of every piece written.
  const Sha256Digest& digest();
  /// Makes the file whole on disk and executable (0755), or returns the
  /// first failure: "write <path>" or "chmod <path>". The file stays open
  /// for reading, to tell later whether its bytes are still these.
  Status finish();

 private:
  friend Status replace_current_executable(const std::filesystem::path&, StagedRelease&, std::string_view);

  /// Under the executable's name now: no longer this object's to remove.
  void installed();
  void write_through(std::string_view bytes);
  void fail_write();
  Status failed() const { return failure_ ? Status(*failure_) : Status(); }
  /// Whether the path still names the file written, with the bytes whose
  /// digest was taken: what ran for the check may have changed either.
  Status unchanged();

  std::filesystem::path path_;
  int fd_ = -1;
  // The written file, open for reading once it is finished: running it
  // needs every writable descriptor gone.
  int read_fd_ = -1;
  Sha256 hasher_;
  std::optional<Sha256Digest> digest_;
  std::string buffer_;
  std::size_t written_ = 0, synced_ = 0;
  std::optional<Error> failure_;
  bool installed_ = false;
  std::optional<RemovedOnSignal> on_signal_;
};

/// Runs the finished `staged` release with "--version" and, only when that
/// prints `expected_version` within a time limit, renames it over
/// `executable`: the program under that name is always the old one or a
/// verified new one, however the run ends. Otherwise `staged` stays a
/// candidate and the old program stays as it was.
Status replace_current_executable(const std::filesystem::path& executable, StagedRelease& staged,
                                  std::string_view expected_version);

/// The error of a failed link or rename: a reinstall hint when permission
/// was denied, else "replace <executable>" over `error`.
Error permission_denied_error(Error error, const std::filesystem::path& executable);

}  // namespace orvel
