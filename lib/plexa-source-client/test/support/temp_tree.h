#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orvel::source_client::testing {

/// A directory tree of a test's own under the temporary directory, removed
/// with everything in it when the test ends. Its root is canonical, as a
/// registered root is once resolved.
class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path path(std::string_view relative) const { return root_ / relative; }

  /// Writes a file, creating its parent directories.
  std::filesystem::path write(std::string_view relative, std::string_view bytes) const;
  std::filesystem::path mkdir(std::string_view relative) const;
  /// A symbolic link at `relative` whose content is `target`, as given.
  std::filesystem::path symlink(const std::filesystem::path& target, std::string_view relative) const;

 private:
  std::filesystem::path root_;
};

/// A named pipe at `path`, its parents made. Nothing in a test opens it for
/// writing, so a reader that waited for a writer would hang the test.
void make_fifo(const std::filesystem::path& path);
/// A Unix socket file at `path`, bound and closed again.
void make_unix_socket(const std::filesystem::path& path);

}  // namespace orvel::source_client::testing
