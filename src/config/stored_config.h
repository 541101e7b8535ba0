#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace orvel {

/// E-mail addresses for agent personas, the table `personas.email`.
struct PersonaEmailConfig {
  /// An address template; "{slug}" stands for the persona's slug.
  std::optional<std::string> template_;
  /// Every other key: a persona slug and that persona's address. Keys are
  /// compared byte for byte.
  std::map<std::string, std::string> by_slug;

  bool operator==(const PersonaEmailConfig&) const = default;
};

/// The table `personas`; keys other than `email` are ignored.
struct PersonasConfig {
  std::optional<PersonaEmailConfig> email;

  bool operator==(const PersonasConfig&) const = default;
};

/// The configuration file `config`. Every key is optional and kept exactly
/// as written; trimming and normalisation happen where a value is used.
/// Unknown keys are ignored.
struct StoredConfig {
  /// A plaintext token is never used: it is only tolerated when blank.
  std::optional<std::string> token;
  std::optional<std::string> base_url;
  std::optional<std::string> auth_base_url;
  std::optional<std::string> tamsy_base_url;
  std::optional<std::string> quarin_base_url;
  std::optional<PersonasConfig> personas;

  bool operator==(const StoredConfig&) const = default;
};

/// Reads the configuration file at `path`. A file whose status cannot be
/// queried (most often: missing) is the default record. Fails with
/// "read config <path>" or "parse config <path>", the latter with the TOML
/// diagnostic ("TOML parse error at line L, column C", the source line with
/// a caret, the problem) as its cause.
Result<StoredConfig> load_stored_config(const std::filesystem::path& path);

/// Reads the record from the text of a configuration file. The error is the
/// TOML diagnostic alone; `load_stored_config` adds the path.
Result<StoredConfig> parse_stored_config(std::string_view text);

/// The field accessors that base-URL resolution is given.
std::optional<std::string_view> stored_base_url(const StoredConfig& config);
std::optional<std::string_view> stored_auth_base_url(const StoredConfig& config);
std::optional<std::string_view> stored_tamsy_base_url(const StoredConfig& config);
std::optional<std::string_view> stored_quarin_base_url(const StoredConfig& config);

/// `personas.email` of the configuration file, or none when either table
/// is absent.
Result<std::optional<PersonaEmailConfig>> load_personas_config();

/// The address the settings give `slug`: its own non-blank entry (trimmed),
/// else the non-blank template with every "{slug}" replaced, else none.
std::optional<std::string> persona_email(const PersonaEmailConfig& config, std::string_view slug);

}  // namespace orvel
