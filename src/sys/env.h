#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace orvel {

/// The process environment and working directory as command logic sees them.
/// Abstract so that tests can substitute their own; the real one is `OsEnv`.
/// Values are the bytes as set: not trimmed, not required to be UTF-8.
class EnvPort {
 public:
  virtual ~EnvPort() = default;
  /// The value exactly as set; absent when unset or when `name` holds NUL.
  virtual std::optional<std::string> var_os(std::string_view name) const = 0;
  /// The working directory, or the system's error unchanged.
  virtual Result<std::string> current_dir() const = 0;
  /// Like `var_os`, but an empty value counts as absent.
  virtual std::optional<std::string> var_non_empty(std::string_view name) const {
    std::optional<std::string> value = var_os(name);
    if (value && value->empty()) return std::nullopt;
    return value;
  }
};

/// An XDG base directory variable (`XDG_CONFIG_HOME`, `XDG_CACHE_HOME`): its
/// value when it is an absolute path. Unset, empty or relative counts as
/// unset, as the base-directory convention says: a relative one would put
/// the program's files wherever a command happens to run.
std::optional<std::string> xdg_base_dir(const EnvPort& env, std::string_view name);

/// The real process environment.
class OsEnv final : public EnvPort {
 public:
  std::optional<std::string> var_os(std::string_view name) const override;
  Result<std::string> current_dir() const override;
};

/// The one shared instance; it holds no state and lives as long as the process.
const OsEnv& os_env();

}  // namespace orvel
