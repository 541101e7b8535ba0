#pragma once

// The `secret-tool` stand-in (test/support/secret-tool) installed into a
// sandbox's PATH, with its log and stored items readable by the test.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "test/support/env_sandbox.h"

#ifndef ORVEL_SECRET_TOOL_STUB
#error "ORVEL_SECRET_TOOL_STUB must name test/support/secret-tool"
#endif

namespace orvel::testing {

class SecretToolStub {
 public:
  enum class Mode { Usable, Unusable, Locked };

  /// Puts the stub on the sandbox's PATH in `mode`.
  SecretToolStub(const EnvSandbox& sandbox, Mode mode) : SecretToolStub(sandbox.root(), sandbox.bin(), mode) {
    EnvSandbox::set("SECRET_TOOL_STUB_DIR", dir_.string());
  }
  /// Puts the stub into `bin` with its files under `root`; the program run
  /// must have SECRET_TOOL_STUB_DIR set to `dir()`.
  SecretToolStub(const std::filesystem::path& root, const std::filesystem::path& bin, Mode mode)
      : dir_(root / "secret-tool-stub") {
    std::filesystem::create_directories(dir_);
    std::filesystem::copy_file(ORVEL_SECRET_TOOL_STUB, bin / "secret-tool",
                               std::filesystem::copy_options::overwrite_existing);
    set_mode(mode);
  }
  const std::filesystem::path& dir() const { return dir_; }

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

  /// The next run of `verb` leaves, after its work, a process of its own
  /// (a `sleep`) that holds its outputs; `left_running` names it.
  void leave_running_after(const std::string& verb) const {
    std::filesystem::remove(dir_ / "left");
    std::ofstream(dir_ / "leave") << verb << "\n";
  }
  /// The process a run left, or 0 when none did.
  pid_t left_running() const {
    std::ifstream in(dir_ / "left");
    pid_t pid = 0;
    return in >> pid ? pid : 0;
  }

  /// The next run of `verb` (for `account` only, when given) lingers after
  /// its work until `wait_lingering` has seen it. It then exits after
  /// `seconds`, unless a signal ends it first; what its group was sent, a
  /// `SignalWitness` in that group tells.
  void linger_next(const std::string& verb, const std::string& account = "", int seconds = 2) const {
    std::filesystem::remove(dir_ / "waiting");
    std::ofstream(dir_ / "slow-seconds") << seconds << "\n";
    std::ofstream(dir_ / "slow") << verb << " " << account << "\n";
  }
  /// The pid of a lingering run once it has done its work and waits to
  /// exit (0 when none came in time); it leads a group of its own.
  pid_t wait_lingering() const {
    for (int i = 0; i < 3000; ++i) {
      std::ifstream in(dir_ / "waiting");
      pid_t pid = 0;
      if (in >> pid && pid > 0) return pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }
  /// Every run of `verb` ends by `signal` ("TERM") before or after its work.
  void end_by_signal(const std::string& verb, bool after_work, const std::string& signal) const {
    std::ofstream(dir_ / "killed") << verb << (after_work ? " after " : " before ") << signal << "\n";
  }
  void stop_ending_by_signal() const { std::filesystem::remove(dir_ / "killed"); }

  /// How a held run waits: as the real tool would, deaf to the ending
  /// signals, or reading the terminal first.
  enum class Hold { Plain, Deaf, Tty };
  /// The next run of `verb` for `account` waits before its work until
  /// `release`; `held` gives its pid once it waits.
  void hold_next(const std::string& verb, const std::string& account, Hold how = Hold::Plain) const {
    std::filesystem::remove(dir_ / "held");
    std::filesystem::remove(dir_ / "release");
    ::mkfifo((dir_ / "release").c_str(), 0600);
    std::ofstream(dir_ / "hold") << verb << " " << account << " "
                                 << (how == Hold::Deaf ? "deaf" : how == Hold::Tty ? "tty" : "plain") << "\n";
  }
  /// The pid of the held run once it waits (0 when none came in time).
  pid_t held() const {
    for (int i = 0; i < 3000; ++i) {
      std::ifstream in(dir_ / "held");
      pid_t pid = 0;
      if (in >> pid && pid > 0) return pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }
  /// Lets the held run go on: false when no run waits for it (it was ended).
  bool release() const {
    const int fd = ::open((dir_ / "release").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, "\n", 1) == 1;
    ::close(fd);
    return written;
  }

  /// Puts a secret straight into the stub's store, as another program would.
  void put_item(const std::string& service, const std::string& account, const std::string& secret) const {
    std::filesystem::create_directories(dir_ / "items");
    std::ofstream(dir_ / "items" / item_name(service, account), std::ios::binary) << secret;
  }
  /// Whether any stored secret holds `text`.
  bool holds(const std::string& text) const {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir_ / "items", ec), end; !ec && it != end; it.increment(ec)) {
      std::ifstream in(it->path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      if (ss.str().find(text) != std::string::npos) return true;
    }
    return false;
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
