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

/// The real process environment.
class OsEnv final : public EnvPort {
 public:
  std::optional<std::string> var_os(std::string_view name) const override;
  Result<std::string> current_dir() const override;
};

/// The one shared instance; it holds no state and lives as long as the process.
const OsEnv& os_env();

}  // namespace orvel
