/*
 * Delegates every FileSystem operation to an OsFileSystem, and only the two confined operations
 * run hooks. The hooks are public std::function fields that a test assigns before the calls it
 * wants to watch, and an empty one is skipped. on_open and on_list run before the real call, so a
 * hook that blocks holds the call back before anything is opened or listed. on_read is attached by
 * wrapping the reader that a successful confined open returns.
 */
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/plexa-source-client/ports/file_system.h"

namespace orvel::source_client::testing {

/// The real file system, with hooks run on the blocking thread before each
/// confined open of a file and each confined listing of a directory, where
/// a test stalls a call, moves the clock, counts walks or makes one fail.
class HookedFileSystem final : public FileSystem {
 public:
  // Runs with the logical path before the open, even when the open then fails.
  std::function<void(std::string_view logical_path)> on_open;
  // Runs with the logical path before the listing, even when the listing then fails.
  std::function<void(std::string_view logical_path)> on_list;
  /// After each read of a file opened beneath the root, with what it read.
  std::function<void(std::string_view logical_path, std::size_t bytes)> on_read;

  std::string debug_text() const override { return "HookedFileSystem"; }
  // These unconfined operations pass straight through with no hook.
  Result<FileMetadata> symlink_metadata(const std::filesystem::path& p) const override {
    return os_.symlink_metadata(p);
  }
  Result<FileMetadata> metadata(const std::filesystem::path& p) const override { return os_.metadata(p); }
  Result<std::filesystem::path> canonicalize(const std::filesystem::path& p) const override {
    return os_.canonicalize(p);
  }
  Result<std::unique_ptr<ByteReader>> open_read(const std::filesystem::path& p) const override {
    return os_.open_read(p);
  }
  Result<std::vector<DirEntry>> read_dir(const std::filesystem::path& p) const override { return os_.read_dir(p); }
  Status write_file(const std::filesystem::path& p, std::string_view bytes) const override {
    return os_.write_file(p, bytes);
  }
  Status rename(const std::filesystem::path& from, const std::filesystem::path& to) const override {
    return os_.rename(from, to);
  }
  Status remove_file(const std::filesystem::path& p) const override { return os_.remove_file(p); }
  Status create_dir_all(const std::filesystem::path& p) const override { return os_.create_dir_all(p); }
  Status remove_dir_all(const std::filesystem::path& p) const override { return os_.remove_dir_all(p); }
  Result<std::unique_ptr<ByteReader>> open_read_beneath(const std::filesystem::path& root,
                                                        std::string_view logical) const override {
    if (on_open) on_open(logical);
    auto reader = os_.open_read_beneath(root, logical);
    // A failed open, or no on_read hook, returns the real reader unwrapped.
    if (!reader || !on_read) return reader;
    // on_read is copied into the reader now, so assigning a new hook later does not change readers
    // already open. The logical path is copied because the view may not outlive this call.
    return std::unique_ptr<ByteReader>(std::make_unique<HookedReader>(std::move(*reader), std::string(logical), on_read));
  }
  Result<std::vector<DirEntry>> read_dir_beneath(const std::filesystem::path& root,
                                                 std::string_view logical) const override {
    if (on_list) on_list(logical);
    return os_.read_dir_beneath(root, logical);
  }

 private:
  // Forwards reads and size to the wrapped reader, reporting each successful read to the hook.
  class HookedReader final : public ByteReader {
   public:
    HookedReader(std::unique_ptr<ByteReader> reader, std::string logical,
                 std::function<void(std::string_view, std::size_t)> on_read)
        : reader_(std::move(reader)), logical_(std::move(logical)), on_read_(std::move(on_read)) {}
    Result<std::size_t> read(std::span<char> buf) override {
      auto n = reader_->read(buf);
      // The hook runs only when the read succeeds, and also when it returns zero bytes. A failed
      // read is returned without calling it.
      if (n) on_read_(logical_, *n);
      return n;
    }
    // Size is passed through untouched, so wrapping does not change what callers see.
    std::optional<std::uint64_t> size() const override { return reader_->size(); }

   private:
    std::unique_ptr<ByteReader> reader_;
    std::string logical_;
    std::function<void(std::string_view, std::size_t)> on_read_;
  };

  OsFileSystem os_;
};

}  // namespace orvel::source_client::testing
