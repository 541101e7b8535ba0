#pragma once

// The `secret-tool` stand-in (test/support/secret-tool) installed into a
// sandbox's PATH, with its log and stored items readable by the test.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "test/support/env_sandbox.h"

#ifndef ORVEL_SECRET_TOOL_STUB
#error "ORVEL_SECRET_TOOL_STUB must name test/support/secret-tool"
#endif

namespace orvel::testing {

class SecretToolStub {
 public:
  enum class Mode { Usable, Unusable, Locked };

  /// Puts the stub on the sandbox's PATH in `mode`.
  SecretToolStub(const EnvSandbox& sandbox, Mode mode) : dir_(sandbox.root() / "secret-tool-stub") {
    std::filesystem::create_directories(dir_);
    std::filesystem::copy_file(ORVEL_SECRET_TOOL_STUB, sandbox.bin() / "secret-tool",
                               std::filesystem::copy_options::overwrite_existing);
    EnvSandbox::set("SECRET_TOOL_STUB_DIR", dir_.string());
    set_mode(mode);
  }

  void set_mode(Mode mode) {
    std::ofstream(dir_ / "mode") << (mode == Mode::Usable ? "usable" : mode == Mode::Locked ? "locked" : "unusable");
  }

  /// Every run so far: "argv: [a] [b]" lines, and "stdin: ..." after a store.
  std::string log() const {
    std::ifstream in(dir_ / "log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void clear_log() const { std::filesystem::remove(dir_ / "log"); }

  /// Puts a secret straight into the stub's store, as another program would.
  void put_item(const std::string& service, const std::string& account, const std::string& secret) const {
    std::filesystem::create_directories(dir_ / "items");
    std::ofstream(dir_ / "items" / item_name(service, account), std::ios::binary) << secret;
  }
  bool has_item(const std::string& service, const std::string& account) const {
    return std::filesystem::exists(dir_ / "items" / item_name(service, account));
  }

 private:
  static std::string item_name(const std::string& service, const std::string& account) {
    std::string key = service + "\n" + account, out;
    static const char* hex = "0123456789abcdef";
    for (unsigned char c : key) {
      out += hex[c >> 4];
      out += hex[c & 15];
    }
    return out;
  }
  std::filesystem::path dir_;
};

}  // namespace orvel::testing
