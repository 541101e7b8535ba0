#include "src/config/text_file.h"

#include "lib/base/utf8.h"
#include "src/sys/fs.h"

namespace orvel {

Result<std::string> read_text_file(const std::filesystem::path& path) {
  ORVEL_ASSIGN_OR_RETURN(std::string text, os_fs().read(path));
  if (!is_valid_utf8(text)) return Error("stream did not contain valid UTF-8");
  return text;
}

std::string display_path(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace orvel
