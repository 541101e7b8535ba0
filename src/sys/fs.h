#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace orvel {

/// The most `FsPort::read` takes: far above any settings, credentials or
/// skill file, far below what would strain memory.
inline constexpr std::size_t kFoundFileLimit = std::size_t{16} << 20;

/// Whole-file reads and writes and the path queries that command logic needs.
/// Abstract so that tests can substitute their own; the real one is `OsFs`.
/// Paths are handed to the system unchanged.
class FsPort {
 public:
  virtual ~FsPort() = default;
  /// A file the program found by itself (settings, credentials, a cache, a
  /// skill), which anyone who can write there may have replaced by a FIFO
  /// or a link to a device. It is opened without waiting and read only when
  /// the descriptor is a regular file of at most `kFoundFileLimit` bytes;
  /// anything else fails at once with "<path> is not a regular file" or
  /// "<path> is larger than 16 MiB". A missing file or a directory fails
  /// with the system's error (ENOENT, EISDIR), which callers test.
  virtual Result<std::string> read(const std::filesystem::path& path) const = 0;
  /// Replaces the file as a whole through a temporary file beside it, so a
  /// reader (Git running a hook) never sees half of it. A symbolic link at
  /// the path is replaced, never written through. A replaced file keeps its
  /// mode; a new one gets 0666 less the umask.
  virtual Status write(const std::filesystem::path& path, std::string_view bytes) const = 0;
  /// Whether stat, following symbolic links, succeeds. Never fails.
  virtual bool exists(const std::filesystem::path& path) const = 0;
  /// Whether stat, following symbolic links, finds a directory. Never fails.
  virtual bool is_dir(const std::filesystem::path& path) const = 0;
};

/// The real file system.
class OsFs final : public FsPort {
 public:
  Result<std::string> read(const std::filesystem::path& path) const override;
  Status write(const std::filesystem::path& path, std::string_view bytes) const override;
  bool exists(const std::filesystem::path& path) const override;
  bool is_dir(const std::filesystem::path& path) const override;
};

/// A file the user named on the command line (`--body-file`, `--notes-file`),
/// read to its end or to one byte past `limit`, whichever comes first; the
/// caller tells the two apart by the size and words the refusal. A pipe or
/// a process substitution `<(…)` is read as it comes: the user chose it. An
/// endless input (`/dev/zero`) or a huge file costs no more than `limit`. A
/// regular file is read whole or not at all (`WholeFileReader`): one that
/// changes length while it is read fails rather than being sent in part.
/// Failures are the system's error; the caller adds what it was reading.
Result<std::string> read_named_file(const std::filesystem::path& path, std::size_t limit);

/// The one shared instance; it holds no state and lives as long as the process.
const OsFs& os_fs();

}  // namespace orvel
