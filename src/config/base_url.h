#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "src/config/stored_config.h"
#include "src/program/deployment.h"

namespace orvel {

/// `text` without surrounding white space and without every trailing "/";
/// none when nothing remains. Nothing else is checked or changed.
std::optional<std::string> normalize_base_url(std::string_view text);

/// Reads one of the four base-URL settings out of a configuration record.
using StoredUrlField = std::optional<std::string_view> (*)(const StoredConfig&);

/// One base-URL setting: the environment value when it is present, UTF-8 and
/// non-empty (the default when it normalises to nothing; the file is then not
/// read); else the file's value when it normalises to something; else
/// `fallback`.
Result<std::string> resolve_url_setting(const std::optional<std::string>& env_value,
                                        const std::filesystem::path& config_file,
                                        StoredUrlField field, std::string_view fallback);

/// The code-review API (`ORVEL_BASE_URL`, `base_url`). The configuration
/// file is located first, so a missing HOME fails even when the variable is set.
Result<std::string> resolve_base_url();
/// The auth host (`ORVEL_AUTH_BASE_URL`, `auth_base_url`).
Result<std::string> resolve_auth_base_url();
/// The Tamsy service (`ORVEL_TAMSY_BASE_URL`, `tamsy_base_url`).
Result<std::string> resolve_tamsy_base_url();
/// The Quarin service (`ORVEL_QUARIN_BASE_URL`, `quarin_base_url`).
Result<std::string> resolve_quarin_base_url();

}  // namespace orvel
