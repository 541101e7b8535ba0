#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace orvel::source_client {

/// What a directory entry is, from the file-type bits of its mode.
enum class FileKind : std::uint8_t { File, Directory, Symlink, Other };

/// The part of a file's status that the source client looks at. `len` is the
/// operating system's size, also for directories and links.
struct FileMetadata {
  std::uint64_t len = 0;
  FileKind kind = FileKind::File;
  bool operator==(const FileMetadata&) const = default;
};

/// One entry of a directory listing: its own name (not a path) and its
/// status with a final link not followed.
struct DirEntry {
  std::string name;
  FileMetadata metadata;
};

/// The first bytes of a file, and whether it held more.
struct LimitedRead {
  std::string bytes;
  bool truncated = false;
};

/// A stream of one open file's bytes; closes the file when destroyed.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  /// Up to `buf.size()` bytes; 0 at the end of the file.
  virtual Result<std::size_t> read(std::span<char> buf) = 0;
  /// The file's size when it was opened, where the reader knows it: a file
  /// past a bound is refused from it before a byte is read.
  virtual std::optional<std::uint64_t> size() const { return std::nullopt; }
};

/// What a listing learns of each entry beyond its name. The kind comes from
/// the directory itself where the file system records it; asking the status
/// of every entry is a system call each, which a walk over a large tree
/// pays for only where it uses the answer.
enum class ListingDetail {
  /// The status of every entry: its kind and size.
  Status,
  /// The kind of every entry, the size of regular files only (0 for the
  /// rest).
  FileSizes,
  /// The kind of every entry; every size 0.
  Kinds,
};

/// Whether a held root is still the directory that its path named when it
/// was held.
enum class RootStanding {
  Held,
  /// The directory was deleted, or its path names nothing now.
  Gone,
  /// Its path names another directory now (a rename, a link put in its
  /// place).
  Changed,
};

/// What a path below a held root reaches, links inside the root followed.
struct ReachedPath {
  /// The logical path of what it reaches (empty for the root itself).
  std::string target_logical_path;
  FileKind kind = FileKind::File;
};

/// A source root held open, for a session or a walk, a digest or a search
/// that lists and reads many entries below it, so that each confined open
/// resolves from the held descriptor instead of opening the root anew: a
/// path that comes to name another directory is never followed. Confined
/// exactly as `FileSystem::open_read_beneath` and `read_dir_beneath`.
class HeldRoot {
 public:
  virtual ~HeldRoot() = default;
  /// Where `logical_path` leads below the held directory, following links
  /// that stay inside it; fails when it names nothing or leads out.
  virtual Result<ReachedPath> reach(std::string_view logical_path) const = 0;
  /// Whether the path it was held from still names the held directory:
  /// `Gone` only when the directory was deleted or the path names nothing
  /// (ENOENT, ENOTDIR), `Changed` only on another device and inode. Any
  /// other failure of the check (no descriptor or memory left, EACCES, EIO)
  /// proves neither and is the error.
  virtual Result<RootStanding> standing() const = 0;
  /// The held directory's descriptor, where it is one.
  virtual std::optional<int> descriptor() const { return std::nullopt; }
  /// The file at `logical_path`, read straight from its descriptor: ask in
  /// large pieces.
  virtual Result<std::unique_ptr<ByteReader>> open_read(std::string_view logical_path) const = 0;
  /// The directory at `logical_path` (the root itself when empty).
  virtual Result<std::vector<DirEntry>> read_dir(std::string_view logical_path, ListingDetail detail) const = 0;
};

/// At most `limit` bytes from `reader`. One byte past the limit is read to
/// tell a file of exactly `limit` bytes from a longer one; never more.
Result<LimitedRead> read_up_to(ByteReader& reader, std::uint64_t limit);

/// Interface for the file system as the source client sees it, so that path
/// resolution, the path map and the tools can be run against substitutes.
/// The real implementation is `OsFileSystem`. Every operation reports the
/// operating system's error unchanged (`Error::os_code` tells "not found"
/// from the rest); shared by many threads at once, so implementations keep
/// no mutable state of their own.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual std::string debug_text() const = 0;
  /// Status of the path itself: a final link is `Symlink`.
  virtual Result<FileMetadata> symlink_metadata(const std::filesystem::path& path) const = 0;
  /// Status with links followed.
  virtual Result<FileMetadata> metadata(const std::filesystem::path& path) const = 0;
  /// Absolute, every link resolved, no `.` or `..`; fails when a part is missing.
  virtual Result<std::filesystem::path> canonicalize(const std::filesystem::path& path) const = 0;
  /// A buffered reader of the file.
  virtual Result<std::unique_ptr<ByteReader>> open_read(const std::filesystem::path& path) const = 0;
  /// The entries in the system's order, without `.` and `..`; names that are
  /// not UTF-8 are left out.
  virtual Result<std::vector<DirEntry>> read_dir(const std::filesystem::path& dir) const = 0;
  /// Creates or truncates the file (0666 before the umask) and writes every
  /// byte, flushed to disk before it returns so that a rename after it
  /// cannot publish an empty file.
  virtual Status write_file(const std::filesystem::path& path, std::string_view bytes) const = 0;
  virtual Status rename(const std::filesystem::path& from, const std::filesystem::path& to) const = 0;
  virtual Status remove_file(const std::filesystem::path& path) const = 0;
  /// The directory and every missing parent (0777 before the umask); an
  /// existing directory is success.
  virtual Status create_dir_all(const std::filesystem::path& path) const = 0;
  /// The directory and everything below it. A link, at the top or inside,
  /// is removed itself and never followed.
  virtual Status remove_dir_all(const std::filesystem::path& path) const = 0;
  /// A reader of the file at `logical_path` below `root`, opened so that no
  /// component may be a symbolic link or leave the root. Admission checks a
  /// path and its link target first; this open makes sure that a file
  /// swapped for a link since then cannot hand out what lies elsewhere.
  virtual Result<std::unique_ptr<ByteReader>> open_read_beneath(const std::filesystem::path& root,
                                                                std::string_view logical_path) const = 0;
  /// The entries of the directory at `logical_path` below `root` (the root
  /// itself when empty), opened with the same confinement as
  /// `open_read_beneath`: a walk that listed a directory and then enters it
  /// never follows a link that replaced it in between.
  virtual Result<std::vector<DirEntry>> read_dir_beneath(const std::filesystem::path& root,
                                                         std::string_view logical_path) const = 0;

  /// `root` held for many confined operations below it. By default each
  /// goes through `open_read_beneath` and `read_dir_beneath` (with the full
  /// status), so that a substitute sees every call; so does a root that
  /// cannot be opened now, whose operations then fail as those calls do.
  virtual std::unique_ptr<HeldRoot> hold_root(const std::filesystem::path& root) const;
  /// `root` held as `hold_root` holds it, or the error that kept it from
  /// being held (no descriptor left, say), for a caller that serves only
  /// what it holds. By default `hold_root`'s, which never fails.
  virtual Result<std::unique_ptr<HeldRoot>> try_hold_root(const std::filesystem::path& root) const {
    return hold_root(root);
  }

  /// At most `limit` bytes of the file, through `open_read`.
  Result<LimitedRead> read_limited(const std::filesystem::path& path, std::uint64_t limit) const;
};

/// The file system of the operating system.
class OsFileSystem final : public FileSystem {
 public:
  std::string debug_text() const override { return "OsFileSystem"; }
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
  std::unique_ptr<HeldRoot> hold_root(const std::filesystem::path& root) const override;
  Result<std::unique_ptr<HeldRoot>> try_hold_root(const std::filesystem::path& root) const override;
};

}  // namespace orvel::source_client
