#include "src/config/config_writer.h"

#include <cerrno>
#include <string_view>
#include <system_error>

#include "lib/base/atomic_file.h"
#include "lib/base/utf8.h"
#include "src/config/text_file.h"
#include "src/config/toml_text.h"

namespace orvel {
namespace {

Status append_pair(std::string& out, std::string_view key, std::string_view value) {
  if (!is_valid_utf8(key) || !is_valid_utf8(value)) {
    return Error("value of `" + utf8_lossy(key) + "` is not valid UTF-8");
  }
  out += toml_key(key);
  out += " = ";
  out += toml_basic_string(value);
  out += '\n';
  return {};
}

}  // namespace

Error serialize_config_context(Error cause) {
  return std::move(cause).context("serialize Orvel config");
}

Result<std::string> serialize_config(const StoredConfig& config) {
  std::string out;
  auto put = [&](std::string_view key, const std::optional<std::string>& value) -> Status {
    return value ? append_pair(out, key, *value) : Status{};
  };
  Status s = put("token", config.token);
  if (s) s = put("base_url", config.base_url);
  if (s) s = put("auth_base_url", config.auth_base_url);
  if (s) s = put("tamsy_base_url", config.tamsy_base_url);
  if (s) s = put("quarin_base_url", config.quarin_base_url);
  if (s && config.personas) {
    if (!out.empty()) out += '\n';
    const auto& email = config.personas->email;
    if (!email) {
      out += "[personas]\n";
    } else {
      out += "[personas.email]\n";
      if (email->template_) s = append_pair(out, "template", *email->template_);
      for (auto it = email->by_slug.begin(); s && it != email->by_slug.end(); ++it) {
        // `template` is the template's own key: an entry under that name
        // would read back as the template.
        if (it->first == "template") {
          s = Error("persona slug `template` clashes with the e-mail template key");
          break;
        }
        s = append_pair(out, it->first, it->second);
      }
    }
  }
  if (!s) return serialize_config_context(std::move(s).error());
  return out;
}

Status save_stored_config(const std::filesystem::path& path, const StoredConfig& config) {
  ORVEL_ASSIGN_OR_RETURN(std::string text, serialize_config(config));
  if (trim_white_space(text).empty()) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) return Error::os(ec.value()).context("remove config " + display_path(path));
    return {};
  }
  return write_file_atomic(path, text, FileMode{0666, false})
      .context("write config " + display_path(path));
}

}  // namespace orvel
