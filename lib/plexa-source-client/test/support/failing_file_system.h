#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/plexa-source-client/ports/file_system.h"

namespace orvel::source_client::testing {

/// The operations of `FileSystem`, to name the one a test makes fail.
enum class FsOp {
  symlink_metadata,
  metadata,
  canonicalize,
  open_read,
  read_dir,
  write_file,
  rename,
  remove_file,
  create_dir_all,
  remove_dir_all,
  open_read_beneath,
  read_dir_beneath,
};

/// The real file system, except that chosen operations fail with a chosen
/// operating-system error. Tests may run as root, where permission bits
/// make nothing unreadable; this makes any failure reachable anyway. It
/// also records the paths each operation was called with.
class FailingFileSystem final : public FileSystem {
 public:
  /// From now on `op` fails with `errnum` for paths that end with
  /// `path_suffix` (every path when it is empty). For `rename` the source
  /// path is matched; for the two confined operations the logical path.
  void fail(FsOp op, int errnum, std::string path_suffix = "");
  /// The paths `op` was called with so far, in order.
  std::vector<std::filesystem::path> calls(FsOp op) const;

  std::string debug_text() const override { return "FailingFileSystem"; }
  Result<FileMetadata> symlink_metadata(const std::filesystem::path& path) const override;
  Result<FileMetadata> metadata(const std::filesystem::path& path) const override;
  Result<std::filesystem::path> canonicalize(const std::filesystem::path& path) const override;
  Result<std::unique_ptr<ByteReader>> open_read(const std::filesystem::path& path) const override;
  Result<std::vector<DirEntry>> read_dir(const std::filesystem::path& dir) const override;
  Status write_file(const std::filesystem::path& path, std::string_view bytes) const override;
  Status rename(const std::filesystem::path& from, const std::filesystem::path& to) const override;
  Status remove_file(const std::filesystem::path& path) const override;
  Status create_dir_all(const std::filesystem::path& path) const override;
  Status remove_dir_all(const std::filesystem::path& path) const override;
  Result<std::unique_ptr<ByteReader>> open_read_beneath(const std::filesystem::path& root,
                                                        std::string_view logical_path) const override;
  Result<std::vector<DirEntry>> read_dir_beneath(const std::filesystem::path& root,
                                                 std::string_view logical_path) const override;

 private:
  struct Rule {
    FsOp op;
    int errnum;
    std::string suffix;
  };
  /// The error this call is to fail with, after recording it.
  std::optional<Error> check(FsOp op, const std::filesystem::path& path) const;

  OsFileSystem os_;
  mutable std::mutex mu_;
  std::vector<Rule> rules_;
  mutable std::vector<std::pair<FsOp, std::filesystem::path>> calls_;
};

}  // namespace orvel::source_client::testing
