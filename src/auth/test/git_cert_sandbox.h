#pragma once

// A sandbox for `auth git-cert` and the SSH wrapper run through the real
// binary: real `git` on a global configuration inside the sandbox, a fake
// auth host issuing certificates, and stand-ins for `ssh` and `ssh-keygen`.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/base/subprocess.h"
#include "test/support/fake_service.h"
#include "test/support/file_state.h"
#include "test/support/orvel_run.h"

namespace orvel::testing {

namespace fs = std::filesystem;

/// Records each run as a line "CALL" followed by one line per argument,
/// copies the file named by a `CertificateFile=` option with its mode, then
/// ends as STUB_END says: an exit status, "kill" (SIGKILL), or "wait"
/// (announces itself in "<log>.ready" and sleeps until a signal ends it).
inline constexpr char kSshStub[] = R"(#!/bin/sh
log="$STUB_LOG"
printf 'CALL\n' >> "$log"
for a in "$@"; do
  printf '%s\n' "$a" >> "$log"
  case "$a" in
    CertificateFile=*)
      /bin/cp "${a#CertificateFile=}" "$log.cert"
      /usr/bin/stat -c %a "${a#CertificateFile=}" > "$log.mode" ;;
  esac
done
case "$STUB_END" in
  kill) kill -KILL $$ ;;
  wait) : > "$log.ready"; exec /bin/sleep 60 ;;
  *) exit "${STUB_END:-0}" ;;
esac
)";

inline void write_script(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, fs::perms::owner_all);
}

inline void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

/// The arguments of each recorded run of the `ssh` stand-in.
inline std::vector<std::vector<std::string>> stub_calls(const fs::path& log) {
  std::vector<std::vector<std::string>> calls;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line == "CALL")
      calls.emplace_back();
    else if (!calls.empty())
      calls.back().push_back(line);
  }
  return calls;
}

/// Every entry under `dir` with its kind and content, to show that a run
/// changed nothing there.
inline std::map<std::string, std::string> tree_state(const fs::path& dir) {
  std::map<std::string, std::string> state;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(entry.path(), dir).string();
    if (entry.is_symlink())
      state[name] = "link " + fs::read_symlink(entry.path()).string();
    else if (entry.is_directory())
      state[name] = "dir";
    else
      state[name] = "file " + slurp(entry.path());
  }
  return state;
}

class GitCertSandbox {
 public:
  GitCertSandbox() {
    sandbox.link_tool("git");
    sandbox.use_services(auth);
    sandbox.set_env("GIT_CONFIG_GLOBAL", (home() / ".gitconfig").string());
    sandbox.set_env("STUB_LOG", stub_log().string());
    fs::create_directories(keys());
  }

  fs::path home() const { return sandbox.root() / "home"; }
  fs::path keys() const { return sandbox.root() / "keys"; }
  fs::path stub_log() const { return sandbox.root() / "ssh.log"; }

  void use_real_keygen() { ASSERT_TRUE(sandbox.link_tool("ssh-keygen")); }
  void use_ssh_stub() { write_script(sandbox.bin() / "ssh", kSshStub); }

  /// Runs `git` with `args` in the sandbox's environment.
  ProcessOutput git(std::vector<std::string> args) const {
    ProcessRequest request;
    request.argv = {"git"};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.env = sandbox.env();
    request.cwd = sandbox.root().string();
    request.stdin_mode = StdinMode::Null;
    request.stdout_mode = OutputMode::Capture;
    request.stderr_mode = OutputMode::Capture;
    auto ran = run_process(request);
    EXPECT_TRUE(ran.ok());
    return ran.ok() ? *ran : ProcessOutput{};
  }

  /// Every global value of `key`, one per line as `git` lists them.
  std::vector<std::string> global(const std::string& key) const {
    std::vector<std::string> values;
    std::string out = git({"config", "--global", "--get-all", key}).out;
    for (std::size_t start = 0; start < out.size();) {
      std::size_t end = out.find('\n', start);
      values.push_back(out.substr(start, end - start));
      start = end + 1;
    }
    return values;
  }

  void set_global(const std::string& key, const std::string& value) const {
    ASSERT_TRUE(git({"config", "--global", "--add", key, value}).success()) << key;
  }

  /// The wrapper line that `auth git-cert` writes for `key` as typed.
  static std::string wrapper_line(const std::string& key, const std::string& quoted_fallback = "") {
    std::string line = "'" + fs::canonical(ORVEL_BINARY).string() + "' auth git-ssh --key-path '" +
                       key + "'";
    if (!quoted_fallback.empty()) line += " --fallback-command " + quoted_fallback;
    return line + " --";
  }

  Sandbox sandbox;
  FakeService auth;
};

}  // namespace orvel::testing
