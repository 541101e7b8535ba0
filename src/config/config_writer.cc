#include "src/config/config_writer.h"

#include <sys/stat.h>

#include <string>
#include <system_error>

#include "lib/base/atomic_file.h"
#include "lib/base/utf8.h"
#include "src/config/stored_config.h"
#include "src/config/text_file.h"
#include "src/config/toml_edit.h"

namespace orvel {

Status remove_plaintext_token(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  // The record and the splice read the same text.
  ORVEL_ASSIGN_OR_RETURN(std::string text, read_text_file(path).context("read config " + display_path(path)));
  ORVEL_ASSIGN_OR_RETURN(StoredConfig config,
                         parse_stored_config(text).context("parse config " + display_path(path)));
  if (!config.token || trim_white_space(*config.token).empty()) return {};
  ORVEL_ASSIGN_OR_RETURN(std::string edited, toml_remove_root_key(text, "token").context(
                                                 "remove token from config " + display_path(path)));
  if (trim_white_space(edited).empty()) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) return Error::os(ec.value()).context("remove config " + display_path(path));
    return {};
  }
  return write_file_atomic(path, edited, FileMode{0666, false}).context("write config " + display_path(path));
}

}  // namespace orvel
