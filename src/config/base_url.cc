/*
 * Finds the base URL for each of four services. An environment variable takes precedence, then the
 * configuration file's field, then a built-in default. `normalize_base_url` is the only change
 * made to any value: surrounding white space and trailing slashes go. All four public functions
 * share one resolver and differ only in variable name, stored field and default.
 */
#include "src/config/base_url.h"

#include "lib/base/utf8.h"
#include "src/config/config_dir.h"
#include "src/sys/env.h"

namespace orvel {
namespace {

// The variable is read first, but its value is used only if locating the configuration path
// succeeds. The file itself is opened only when the variable does not decide.
Result<std::string> resolve(const char* variable, StoredUrlField field, std::string_view fallback) {
  std::optional<std::string> value = os_env().var_os(variable);
  ORVEL_ASSIGN_OR_RETURN(std::filesystem::path path, config_path());
  return resolve_url_setting(value, path, field, fallback);
}

}  // namespace

// For example, "  host/api// " becomes "host/api", and "///" becomes nothing.
std::optional<std::string> normalize_base_url(std::string_view text) {
  text = trim_white_space(text);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

Result<std::string> resolve_url_setting(const std::optional<std::string>& env_value,
                                        const std::filesystem::path& config_file,
                                        StoredUrlField field, std::string_view fallback) {
  // An empty or non-UTF-8 variable counts as unset, so the file is consulted next.
  if (env_value && !env_value->empty() && is_valid_utf8(*env_value)) {
    // A variable set to blanks still decides: it asks for the default, and
    // the file's value must not creep back in.
    return normalize_base_url(*env_value).value_or(std::string(fallback));
  }
  // A configuration file that fails to load fails the resolution, even though a fallback exists.
  ORVEL_ASSIGN_OR_RETURN(StoredConfig config, load_stored_config(config_file));
  if (auto stored = field(config)) {
    // A stored value that is all blanks and slashes is skipped in favour of the fallback.
    if (auto normalized = normalize_base_url(*stored)) return std::move(*normalized);
  }
  return std::string(fallback);
}

Result<std::string> resolve_base_url() {
  return resolve("ORVEL_BASE_URL", stored_base_url, kDefaultBaseUrl);
}

Result<std::string> resolve_auth_base_url() {
  return resolve("ORVEL_AUTH_BASE_URL", stored_auth_base_url, kDefaultAuthBaseUrl);
}

Result<std::string> resolve_tamsy_base_url() {
  return resolve("ORVEL_TAMSY_BASE_URL", stored_tamsy_base_url, kDefaultTamsyBaseUrl);
}

Result<std::string> resolve_quarin_base_url() {
  return resolve("ORVEL_QUARIN_BASE_URL", stored_quarin_base_url, kDefaultQuarinBaseUrl);
}

}  // namespace orvel
