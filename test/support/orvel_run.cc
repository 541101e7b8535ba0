/*
 * Builds a throwaway test home and runs the program inside it. The Sandbox constructor makes a
 * fresh temporary root with its own home, config, cache, bin and tmp directories, plus an
 * environment list that points each location into that root and each service URL at loopback.
 * set_env, use_services, use_install_site and trust_only then rewrite that list or the chosen
 * binary before a run. Every run_orvel variant goes through run_with, which copies the binary,
 * environment and working directory into a ProcessRequest, always captures standard output, and
 * maps the result into an OrvelRun. The terminal variants put this process's own standard error or
 * input on a pseudo-terminal for the length of one run, because the child inherits it.
 */
#include "test/support/orvel_run.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string_view>
#include <system_error>

#include "lib/base/subprocess.h"
#include "test/support/fake_service.h"
#include "test/support/pty.h"

namespace orvel::testing {

Sandbox::Sandbox() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvel-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable buffer; on
  // failure the half-built sandbox is never created.
  if (mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category());
  root_ = pattern;
  for (const char* dir : {"home", "config", "cache", "orvel-home", "bin", "tmp"})
    std::filesystem::create_directories(root_ / dir);
  // Entries with no value stand for variables to unset; set_env later replaces an entry by name,
  // so each name stays in the list once.
  env_ = {
      {"HOME", (root_ / "home").string()},
      {"XDG_CONFIG_HOME", (root_ / "config").string()},
      {"XDG_CACHE_HOME", (root_ / "cache").string()},
      {"ORVEL_HOME", (root_ / "orvel-home").string()},
      {"TMPDIR", (root_ / "tmp").string()},
      {"PATH", bin().string()},
      // No Secret Service but the one a test starts itself.
      {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
      {"GIT_CONFIG_NOSYSTEM", "1"},
      {"ORVEL_TOKEN", std::nullopt},
      {"ORVEL_AGENT", std::nullopt},
      {"ORVEL_NO_UPDATE_CHECK", "1"},
      // Port 9 (discard) on loopback: a request that a test did not script
      // fails at once instead of reaching a real service.
      {"ORVEL_BASE_URL", "http://127.0.0.1:9"},
      {"ORVEL_AUTH_BASE_URL", "http://127.0.0.1:9"},
      {"ORVEL_TAMSY_BASE_URL", "http://127.0.0.1:9"},
      {"ORVEL_QUARIN_BASE_URL", "http://127.0.0.1:9"},
      {"ORVEL_INSTALL_BASE_URL", "http://127.0.0.1:9"},
  };
  for (const char* proxy : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    env_.emplace_back(proxy, std::nullopt);
}

bool Sandbox::link_tool(const std::string& name) const {
  const char* path = std::getenv("PATH");
  return link_tool(name, path ? path : "");
}

// Tries the directories in order and links only the first absolute, executable match, so a
// relative or empty entry (as in "a::/bin") is skipped. If creating that link fails, for example
// because bin already holds the name, it returns false without trying later directories.
bool Sandbox::link_tool(const std::string& name, std::string_view dirs) const {
  while (!dirs.empty()) {
    std::size_t end = dirs.find(':');
    std::filesystem::path candidate = std::filesystem::path(dirs.substr(0, end)) / name;
    // With no colon left, end is npos, so the candidate above took the whole remainder and dirs
    // now empties, ending the loop.
    dirs = end == std::string_view::npos ? std::string_view() : dirs.substr(end + 1);
    if (!candidate.is_absolute() || ::access(candidate.c_str(), X_OK) != 0) continue;
    std::error_code ec;
    std::filesystem::create_symlink(candidate, bin() / name, ec);
    return !ec;
  }
  return false;
}

void Sandbox::use_services(const FakeService& fake) {
  for (const char* name :
       {"ORVEL_BASE_URL", "ORVEL_AUTH_BASE_URL", "ORVEL_TAMSY_BASE_URL", "ORVEL_QUARIN_BASE_URL"})
    set_env(name, fake.base_url());
}

void Sandbox::use_install_site(const FakeService& fake) { set_env("ORVEL_INSTALL_BASE_URL", fake.base_url()); }

// Overwrites credentials.json with this one persona entry under the key "persona:" plus the slug,
// then narrows the file to owner read and write.
void Sandbox::store_persona_credential(const std::string& slug, const std::string& token) const {
  const std::filesystem::path credentials = root_ / "orvel-home" / "credentials.json";
  std::ofstream(credentials) << R"({"persona:)" << slug << R"(":{"access_token":")" << token
                             << R"(","refresh_token":"r","auth_base_url":"http://127.0.0.1:1",)"
                             << R"("access_expires_at":4102444800,"token_id":"i"}})";
  std::filesystem::permissions(credentials, std::filesystem::perms::owner_read |
                                                std::filesystem::perms::owner_write);
}

void Sandbox::trust_only(const std::string& roots_pem) {
  const std::filesystem::path file = root_ / "trusted-roots.pem";
  std::ofstream(file, std::ios::binary) << roots_pem;
  set_env("ORVEL_TEST_TRUST_ROOTS", file.string());
  binary_ = ORVEL_TEST_ROOTS_BINARY;
}

Sandbox::~Sandbox() {
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

// A linear search by name keeps the order in which names were first set; a name not yet present
// goes at the end.
void Sandbox::set_env(std::string name, std::optional<std::string> value) {
  for (auto& [n, v] : env_) {
    if (n == name) {
      v = std::move(value);
      return;
    }
  }
  env_.emplace_back(std::move(name), std::move(value));
}

namespace {

// An empty cwd or binary falls back to the sandbox's root or binary. If the process cannot be
// started, the run keeps status -1 and signal 0, and err carries the error's report.
OrvelRun run_with(const Sandbox& sandbox, const std::vector<std::string>& args, const std::string& input,
                  OutputMode stderr_mode, StdinMode stdin_mode = StdinMode::Bytes,
                  const std::filesystem::path& cwd = {}, const std::filesystem::path& binary = {}) {
  ProcessRequest proc;
  proc.argv.push_back(binary.empty() ? sandbox.binary() : binary.string());
  proc.argv.insert(proc.argv.end(), args.begin(), args.end());
  proc.env = sandbox.env();
  proc.cwd = (cwd.empty() ? sandbox.root() : cwd).string();
  proc.stdin_mode = stdin_mode;
  proc.stdin_bytes = input;
  proc.stdout_mode = OutputMode::Capture;
  proc.stderr_mode = stderr_mode;
  OrvelRun run;
  auto result = run_process(proc);
  if (!result) {
    run.err = result.error().report();
    return run;
  }
  // A run ended by a signal has no exit code, so its status becomes -1 and signal holds the
  // number; a normal exit leaves signal at 0.
  run.status = result->exit_code.value_or(-1);
  run.signal = result->signal.value_or(0);
  run.out = std::move(result->out);
  run.err = std::move(result->err);
  return run;
}

}  // namespace

OrvelRun run_orvel(const Sandbox& sandbox, const std::vector<std::string>& args,
                   const std::string& input, const std::filesystem::path& cwd) {
  return run_with(sandbox, args, input, OutputMode::Capture, StdinMode::Bytes, cwd);
}

OrvelRun run_orvel_binary(const Sandbox& sandbox, const std::filesystem::path& binary,
                          const std::vector<std::string>& args) {
  return run_with(sandbox, args, "", OutputMode::Capture, StdinMode::Bytes, {}, binary);
}

OrvelRun run_orvel_on_pty(const Sandbox& sandbox, const std::vector<std::string>& args,
                          const std::string& input) {
  // The child inherits standard error, which is the terminal for this while.
  StderrOnPty terminal;
  // With standard error set to Inherit, the child writes straight to the terminal, so err is
  // filled afterwards from what the terminal collected, while it still exists.
  OrvelRun run = run_with(sandbox, args, input, OutputMode::Inherit);
  run.err = terminal.take();
  return run;
}

OrvelRun run_orvel_with_terminal_stdin(const Sandbox& sandbox, const std::vector<std::string>& args) {
  // The child inherits standard input, which is the terminal for this while.
  StdinOnPty terminal;
  return run_with(sandbox, args, "", OutputMode::Capture, StdinMode::Inherit);
}

}  // namespace orvel::testing
