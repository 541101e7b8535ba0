#pragma once

// A sandbox for `auth git-cert` and the SSH wrapper run through the real
// binary: real `git` on a global configuration inside the sandbox, a fake
// auth host issuing certificates, and stand-ins for `ssh` and `ssh-keygen`.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

/// A certificate authority of the test's own, made with the real
/// `ssh-keygen`: the fake auth host signs with one, a user's own is another.
class TestAuthority {
 public:
  explicit TestAuthority(fs::path dir) : dir_(std::move(dir)) {
    fs::create_directories(dir_);
    EXPECT_TRUE(keygen({"-q", "-t", "ed25519", "-N", "", "-C", "ca", "-f", (dir_ / "ca").string()}));
  }

  /// A user certificate (or with `host`, a host certificate) for the public
  /// key `public_key` (a ".pub" line).
  std::string sign(const std::string& public_key, bool host = false) const {
    const fs::path pub = dir_ / "subject.pub";
    write_text(pub, public_key + "\n");
    fs::remove(dir_ / "subject-cert.pub");
    std::vector<std::string> args = {"-q", "-s", (dir_ / "ca").string(), "-I", "orvel", "-n", "git", pub.string()};
    if (host) args.insert(args.begin(), "-h");
    EXPECT_TRUE(keygen(args));
    return slurp(dir_ / "subject-cert.pub");
  }

  /// The authority's own public key line, itself a key to certify.
  std::string public_key() const {
    std::string line = slurp(dir_ / "ca.pub");
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }

  /// Answers every certificate request on `path` of `auth` with a
  /// certificate of this authority for the key that was sent.
  void issue_on(FakeService& auth, const std::string& path, long long expires_at = 1767225600) const {
    auth.on_request("POST", path, [this, expires_at](const RecordedRequest& request) {
      const std::string key = nlohmann::json::parse(request.body).at("public_key");
      return FakeReply::json(200, nlohmann::json{{"certificate", sign(key)}, {"expires_at", expires_at}}.dump());
    });
  }

 private:
  static bool keygen(std::vector<std::string> args) {
    ProcessRequest request;
    request.argv = {"ssh-keygen"};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.stdin_mode = StdinMode::Null;
    request.stdout_mode = OutputMode::Capture;
    request.stderr_mode = OutputMode::Capture;
    auto ran = run_process(request);
    return ran.ok() && ran->success();
  }

  fs::path dir_;
};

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

  /// The wrapper line that `auth git-cert` writes for `key`.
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
