#pragma once

// An environment of the test's own, for code that reads variables through
// `EnvPort`: nothing of the test process's environment leaks in.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "src/sys/env.h"

namespace orvel::testing {

class MapEnv final : public EnvPort {
 public:
  MapEnv() = default;
  MapEnv(std::initializer_list<std::pair<const std::string, std::string>> vars) : vars_(vars) {}

  void set(const std::string& name, std::string value) { vars_[name] = std::move(value); }
  void unset(const std::string& name) { vars_.erase(name); }

  std::optional<std::string> var_os(std::string_view name) const override {
    auto it = vars_.find(std::string(name));
    if (it == vars_.end()) return std::nullopt;
    return it->second;
  }
  Result<std::string> current_dir() const override { return std::string("/"); }

 private:
  std::map<std::string, std::string> vars_;
};

}  // namespace orvel::testing
