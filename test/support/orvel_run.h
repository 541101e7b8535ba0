#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvel::testing {

/// A temporary home for one test: HOME, the XDG directories and ORVEL_HOME
/// point into it, and the variables that choose an identity are unset, so a
/// test never reads or writes the real user's files.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& root() const { return root_; }
  /// Sets (or, with no value, unsets) a variable for every run in this sandbox.
  void set_env(std::string name, std::optional<std::string> value);
  const std::vector<std::pair<std::string, std::optional<std::string>>>& env() const { return env_; }

 private:
  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> env_;
};

struct OrvelRun {
  int status = -1;  // exit status, or -1 when a signal ended it
  std::string out, err;
};

/// Runs the built `orvel` with `args` in `sandbox`, standard input from `input`.
OrvelRun run_orvel(const Sandbox& sandbox, const std::vector<std::string>& args,
                   const std::string& input = "");

}  // namespace orvel::testing
