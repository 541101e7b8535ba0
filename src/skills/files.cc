#include "src/skills/files.h"

#include <cerrno>

#include "lib/base/utf8.h"
#include "src/skills/builtin.h"

namespace orvel::skills {

Result<std::optional<std::string>> read_if_exists(const FsPort& fs, const std::filesystem::path& path,
                                                  std::string_view label) {
  Result<std::string> bytes = fs.read(path);
  if (bytes) return std::optional<std::string>(std::move(bytes).value());
  if (bytes.error().os_code() == ENOENT) return std::optional<std::string>();
  return std::move(bytes).error().context("read " + std::string(label) + " " + shown(path));
}

bool is_own_hook(std::string_view bytes) {
  return utf8_lossy(bytes).find(HOOK_MARKER) != std::string::npos;
}

std::string shown(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace orvel::skills
