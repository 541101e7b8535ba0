#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace orvel {

/// Whole-file reads and writes and the path queries that command logic needs.
/// Abstract so that tests can substitute their own; the real one is `OsFs`.
/// Paths are handed to the system unchanged.
class FsPort {
 public:
  virtual ~FsPort() = default;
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
  /// Sets the mode to exactly 0755, clearing every other bit.
  virtual Status make_executable(const std::filesystem::path& path) const = 0;
};

/// The real file system.
class OsFs final : public FsPort {
 public:
  Result<std::string> read(const std::filesystem::path& path) const override;
  Status write(const std::filesystem::path& path, std::string_view bytes) const override;
  bool exists(const std::filesystem::path& path) const override;
  bool is_dir(const std::filesystem::path& path) const override;
  Status make_executable(const std::filesystem::path& path) const override;
};

/// The one shared instance; it holds no state and lives as long as the process.
const OsFs& os_fs();

}  // namespace orvel
