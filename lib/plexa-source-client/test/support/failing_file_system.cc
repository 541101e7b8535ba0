/*
 * Wraps the real OsFileSystem so that each operation first goes through check(), which logs the
 * call and looks for a matching rule; on a match the operation returns that OS error and never
 * reaches the disk. Otherwise it forwards its arguments unchanged. fail() and calls() share one
 * mutex with check(), so tests may add rules and read the log while other threads use the file
 * system. Rules are only ever added, so one stays in force for the life of the object.
 */
#include "lib/plexa-source-client/test/support/failing_file_system.h"

namespace orvel::source_client::testing {

// Rules are appended and never removed. When several match, the earliest added decides the errnum.
void FailingFileSystem::fail(FsOp op, int errnum, std::string path_suffix) {
  std::lock_guard lock(mu_);
  rules_.push_back({op, errnum, std::move(path_suffix)});
}

// Returns a filtered copy, so calls made after it returns do not show up in the vector.
std::vector<std::filesystem::path> FailingFileSystem::calls(FsOp op) const {
  std::lock_guard lock(mu_);
  std::vector<std::filesystem::path> out;
  for (const auto& [o, p] : calls_) {
    if (o == op) out.push_back(p);
  }
  return out;
}

std::optional<Error> FailingFileSystem::check(FsOp op, const std::filesystem::path& path) const {
  std::lock_guard lock(mu_);
  // The call is logged before any rule is checked, so calls() also lists calls that were made to
  // fail.
  calls_.emplace_back(op, path);
  // Matching is on the raw path string, not on whole components: suffix "a.txt" matches
  // "/x/data.txt". An empty suffix matches every path.
  const std::string& text = path.native();
  for (const Rule& r : rules_) {
    if (r.op == op && text.ends_with(r.suffix)) return Error::os(r.errnum);
  }
  return std::nullopt;
}

Result<FileMetadata> FailingFileSystem::symlink_metadata(const std::filesystem::path& path) const {
  // On a match the real file system is not touched, so no partial effect is left behind.
  if (auto e = check(FsOp::symlink_metadata, path)) return *e;
  return os_.symlink_metadata(path);
}

Result<FileMetadata> FailingFileSystem::metadata(const std::filesystem::path& path) const {
  if (auto e = check(FsOp::metadata, path)) return *e;
  return os_.metadata(path);
}

Result<std::filesystem::path> FailingFileSystem::canonicalize(const std::filesystem::path& path) const {
  if (auto e = check(FsOp::canonicalize, path)) return *e;
  return os_.canonicalize(path);
}

Result<std::unique_ptr<ByteReader>> FailingFileSystem::open_read(const std::filesystem::path& path) const {
  if (auto e = check(FsOp::open_read, path)) return *e;
  return os_.open_read(path);
}

Result<std::vector<DirEntry>> FailingFileSystem::read_dir(const std::filesystem::path& dir) const {
  if (auto e = check(FsOp::read_dir, dir)) return *e;
  return os_.read_dir(dir);
}

Status FailingFileSystem::write_file(const std::filesystem::path& path, std::string_view bytes) const {
  if (auto e = check(FsOp::write_file, path)) return *e;
  return os_.write_file(path, bytes);
}

Status FailingFileSystem::rename(const std::filesystem::path& from, const std::filesystem::path& to) const {
  // Only the source path is matched and logged, so calls(FsOp::rename) shows no destinations.
  if (auto e = check(FsOp::rename, from)) return *e;
  return os_.rename(from, to);
}

Status FailingFileSystem::remove_file(const std::filesystem::path& path) const {
  if (auto e = check(FsOp::remove_file, path)) return *e;
  return os_.remove_file(path);
}

Status FailingFileSystem::create_dir_all(const std::filesystem::path& path) const {
  if (auto e = check(FsOp::create_dir_all, path)) return *e;
  return os_.create_dir_all(path);
}

Status FailingFileSystem::remove_dir_all(const std::filesystem::path& path) const {
  if (auto e = check(FsOp::remove_dir_all, path)) return *e;
  return os_.remove_dir_all(path);
}

Result<std::unique_ptr<ByteReader>> FailingFileSystem::open_read_beneath(const std::filesystem::path& root,
                                                                         std::string_view logical_path) const {
  // Only the logical path is matched and logged. The root is ignored, so a rule cannot tell two
  // roots apart.
  if (auto e = check(FsOp::open_read_beneath, std::filesystem::path(logical_path))) return *e;
  return os_.open_read_beneath(root, logical_path);
}

Result<std::vector<DirEntry>> FailingFileSystem::read_dir_beneath(const std::filesystem::path& root,
                                                                  std::string_view logical_path) const {
  if (auto e = check(FsOp::read_dir_beneath, std::filesystem::path(logical_path))) return *e;
  return os_.read_dir_beneath(root, logical_path);
}

}  // namespace orvel::source_client::testing
