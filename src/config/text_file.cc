/*
 * Reads whole files as UTF-8 text, either found by the program through `os_fs` or named by the
 * user up to a size limit, and creates a file's parent directory and renders paths for messages.
 */
#include "src/config/text_file.h"

#include <system_error>

#include "lib/base/fd_io.h"
#include "lib/base/utf8.h"
#include "src/sys/fs.h"

namespace orvel {

Result<std::string> read_text_file(const std::filesystem::path& path) {
  ORVEL_ASSIGN_OR_RETURN(std::string text, os_fs().read(path));
  if (!is_valid_utf8(text)) return Error("stream did not contain valid UTF-8");
  return text;
}

Result<std::string> read_named_text_file(const std::filesystem::path& path, std::size_t limit) {
  ORVEL_ASSIGN_OR_RETURN(std::string text, read_named_file(path, limit));
  // Checked before the bytes: a cut at the limit may split a character.
  if (text.size() > limit) return file_refusal_error(FileRefusal::kTooLarge, display_path(path), limit);
  if (!is_valid_utf8(text)) return Error("stream did not contain valid UTF-8");
  return text;
}

Status create_parent_dir(const std::filesystem::path& file, std::string_view what) {
  const std::filesystem::path parent = file.parent_path();
  // A bare file name has no parent directory, so there is nothing to create.
  if (parent.empty()) return {};
  std::error_code ec;
  // Succeeds without error when the directory already exists.
  std::filesystem::create_directories(parent, ec);
  if (ec) {
    return Error::os(ec.value()).context("create " + std::string(what) + " " + display_path(parent));
  }
  return {};
}

// Decodes the native path bytes leniently so that any path can appear in a message.
std::string display_path(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace orvel
