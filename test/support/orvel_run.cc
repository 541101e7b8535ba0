#include "test/support/orvel_run.h"

#include <stdlib.h>

#include <system_error>

#include "lib/base/subprocess.h"

namespace orvel::testing {

Sandbox::Sandbox() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvel-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category());
  root_ = pattern;
  for (const char* dir : {"home", "config", "cache", "orvel-home"})
    std::filesystem::create_directories(root_ / dir);
  env_ = {
      {"HOME", (root_ / "home").string()},
      {"XDG_CONFIG_HOME", (root_ / "config").string()},
      {"XDG_CACHE_HOME", (root_ / "cache").string()},
      {"ORVEL_HOME", (root_ / "orvel-home").string()},
      {"ORVEL_TOKEN", std::nullopt},
      {"ORVEL_AGENT", std::nullopt},
      {"ORVEL_NO_UPDATE_CHECK", "1"},
  };
}

Sandbox::~Sandbox() {
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

void Sandbox::set_env(std::string name, std::optional<std::string> value) {
  for (auto& [n, v] : env_) {
    if (n == name) {
      v = std::move(value);
      return;
    }
  }
  env_.emplace_back(std::move(name), std::move(value));
}

OrvelRun run_orvel(const Sandbox& sandbox, const std::vector<std::string>& args,
                   const std::string& input) {
  ProcessSpec spec;
  spec.argv.push_back(ORVEL_BINARY);
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = sandbox.env();
  spec.cwd = sandbox.root().string();
  spec.stdin_mode = StdinMode::Bytes;
  spec.stdin_bytes = input;
  spec.stdout_mode = OutputMode::Capture;
  spec.stderr_mode = OutputMode::Capture;
  OrvelRun run;
  auto result = run_process(spec);
  if (!result) {
    run.err = result.error().report();
    return run;
  }
  run.status = result->exit_code.value_or(-1);
  run.out = std::move(result->out);
  run.err = std::move(result->err);
  return run;
}

}  // namespace orvel::testing
