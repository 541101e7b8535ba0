#pragma once

#include <filesystem>
#include <string>

#include "lib/base/error.h"
#include "src/config/stored_config.h"

namespace orvel {

/// The record as the TOML text of `config`: root keys in the order `token`,
/// `base_url`, `auth_base_url`, `tamsy_base_url`, `quarin_base_url`, then the
/// `[personas.email]` table (`template` first, then the slugs); unset fields
/// are left out. Only the record's keys are written: keys the reader ignores
/// and comments do not survive a rewrite. Fails with "serialize Orvel config".
Result<std::string> serialize_config(const StoredConfig& config);

/// Wraps a failed serialization of the record.
Error serialize_config_context(Error cause);

/// Replaces the configuration file with the record, keeping the file's mode;
/// a record that serializes to blank text removes the file instead of leaving
/// an empty one. Fails with "serialize Orvel config", "remove config <path>"
/// or "write config <path>".
Status save_stored_config(const std::filesystem::path& path, const StoredConfig& config);

}  // namespace orvel
