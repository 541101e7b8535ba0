#pragma once

// A sandboxed environment of this test process, for tests that call
// configuration or credential code in-process: a fresh temporary directory
// holding HOME, the XDG directories, TMPDIR and a bin directory that becomes
// the whole PATH, with no D-Bus session, so no test ever reads or writes the
// real user's files or reaches the real Secret Service. Tests that run the binary use `Sandbox` of orvel_run.h,
// which hands the same kind of home to the child alone.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvel::testing {

class EnvSandbox {
 public:
  EnvSandbox() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvel-sandbox-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    root_ = std::filesystem::canonical(tmpl);
    for (const char* dir : {"home", "bin", "tmp"}) std::filesystem::create_directories(root_ / dir);
    for (const char* name : kManaged) {
      const char* value = ::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
    set("HOME", (root_ / "home").string());
    set("XDG_CONFIG_HOME", (root_ / "xdg-config").string());
    set("XDG_CACHE_HOME", (root_ / "xdg-cache").string());
    set("PATH", (root_ / "bin").string());
    set("TMPDIR", (root_ / "tmp").string());
    set("GIT_CONFIG_NOSYSTEM", "1");
  }

  ~EnvSandbox() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  EnvSandbox(const EnvSandbox&) = delete;
  EnvSandbox& operator=(const EnvSandbox&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path bin() const { return root_ / "bin"; }
  /// The configuration directory under the sandbox's XDG_CONFIG_HOME.
  std::filesystem::path config_dir() const { return root_ / "xdg-config" / "orvel"; }

  static void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
  static void unset(const char* name) { ::unsetenv(name); }

  /// Writes `text` to `path`, creating its directories.
  static void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

 private:
  static constexpr const char* kManaged[] = {
      "HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "ORVEL_HOME", "PATH", "ORVEL_TOKEN",
      "ORVEL_AGENT", "ORVEL_BASE_URL", "ORVEL_AUTH_BASE_URL", "ORVEL_TAMSY_BASE_URL",
      "ORVEL_QUARIN_BASE_URL", "ORVEL_NO_UPDATE_CHECK", "SECRET_TOOL_STUB_DIR",
      "DBUS_SESSION_BUS_ADDRESS", "TMPDIR", "GIT_CONFIG_NOSYSTEM",
  };
  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace orvel::testing
