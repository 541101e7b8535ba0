#include "src/auth/ssh_command_setting.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <system_error>
#include <utility>

#include "lib/base/said_on_signal.h"
#include "lib/base/shell_quote.h"
#include "lib/base/subprocess.h"
#include "lib/base/utf8.h"
#include "src/sys/git_config.h"

namespace orvel {

namespace {

constexpr char kFallbackKey[] = "orvel.gitCertFallbackSshCommand";
constexpr char kManagedKey[] = "orvel.gitCertManaged";

Status check_utf8(std::string_view bytes) {
  if (auto bad = utf8_error(bytes)) return Error(bad->message());
  return {};
}

// The configuration is read by the shell Git hands it to, so the text must
// be the path's own characters.
Result<std::string> utf8_path(const std::filesystem::path& path) {
  if (!is_valid_utf8(path.native())) return Error("path is not UTF-8: " + path.string());
  return path.native();
}

Result<std::string> single_quote_path(const std::filesystem::path& path) {
  ORVEL_ASSIGN_OR_RETURN(std::string text, utf8_path(path));
  return shell_single_quote(text);
}

Result<std::string> double_quote_path(const std::filesystem::path& path) {
  ORVEL_ASSIGN_OR_RETURN(std::string text, utf8_path(path));
  return "\"" + text + "\"";
}

// Reads keep Git's output for us and its messages out of the user's way.
ProcessRequest git_config_read(std::vector<std::string> args) {
  ProcessRequest read;
  read.argv = {"git", "config"};
  read.argv.insert(read.argv.end(), args.begin(), args.end());
  read.stdin_mode = StdinMode::Null;
  read.stdout_mode = OutputMode::Capture;
  read.stderr_mode = OutputMode::Capture;
  return read;
}

Result<std::optional<std::string>> current_ssh_command() {
  Result<ProcessOutput> ran = run_process(git_config_read({"--global", "--get", "core.sshCommand"}));
  if (!ran) return std::move(ran).error().context("read git config --global core.sshCommand");
  if (ran->exit_code == 1) return std::optional<std::string>();
  if (!ran->success()) return Error("git config --global --get core.sshCommand failed");
  ORVEL_TRY(check_utf8(ran->out));
  return std::optional<std::string>(trim_white_space(ran->out));
}

Result<std::vector<std::string>> git_config_get_all(const std::string& key) {
  Result<ProcessOutput> ran = run_process(git_config_read({"--global", "--get-all", key}));
  if (!ran) return std::move(ran).error().context("read git config values");
  if (ran->exit_code == 1) return std::vector<std::string>();
  if (!ran->success()) return Error("git config --global --get-all failed");
  ORVEL_TRY(check_utf8(ran->out));
  return split_owned_lines(ran->out);
}

Result<std::optional<std::string>> choose_fallback(const std::optional<std::string>& current,
                                                   const std::filesystem::path& key_path,
                                                   const std::filesystem::path& cert_path) {
  ORVEL_ASSIGN_OR_RETURN(std::vector<std::string> marks, git_config_get_all(kManagedKey));
  const bool managed = std::ranges::find(marks, "true") != marks.end();
  if (managed && current && current->find(" auth git-ssh ") != std::string::npos) {
    // Our own wrapper: what it wraps is in the saved fallback.
    ORVEL_ASSIGN_OR_RETURN(std::vector<std::string> saved, git_config_get_all(kFallbackKey));
    if (saved.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(saved.front()));
  }
  if (!current) return std::optional<std::string>();
  // The command line an earlier release installed: it names a certificate
  // that no longer renews, so it is replaced rather than kept.
  ORVEL_ASSIGN_OR_RETURN(std::string key_text, double_quote_path(key_path));
  ORVEL_ASSIGN_OR_RETURN(std::string cert_text, double_quote_path(cert_path));
  if (*current ==
      "ssh -i " + key_text + " -o CertificateFile=" + cert_text + " -o IdentitiesOnly=yes")
    return std::optional<std::string>();
  return current;
}

Result<std::filesystem::path> current_executable() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error::os(ec.value()).context("resolve current orvel executable");
  return exe;
}

}  // namespace

std::vector<std::string> split_owned_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

Status configure_git_ssh_command(const std::filesystem::path& key_path,
                                 const std::filesystem::path& cert_path) {
  ORVEL_ASSIGN_OR_RETURN(std::optional<std::string> current, current_ssh_command());
  ORVEL_ASSIGN_OR_RETURN(std::optional<std::string> fallback,
                         choose_fallback(current, key_path, cert_path));
  ORVEL_ASSIGN_OR_RETURN(std::filesystem::path exe, current_executable());
  ORVEL_ASSIGN_OR_RETURN(std::string exe_text, single_quote_path(exe));
  ORVEL_ASSIGN_OR_RETURN(std::string key_text, single_quote_path(key_path));
  std::string line = exe_text + " auth git-ssh --key-path " + key_text;
  if (fallback) line += " --fallback-command " + shell_single_quote(*fallback);
  line += " --";

  // A signal lets the change under way finish, and says whether there was
  // one: the certificate is in place either way.
  std::atomic<bool> changed{false};
  SaidOnSignal said("stopped: the certificate is written; Git's SSH command unchanged; run the same `orvel auth "
                    "git-cert` again to set it",
                    changed,
                    "stopped: the certificate is written; Git's SSH command changed, perhaps not wholly; run the same "
                    "`orvel auth git-cert` again to finish");
  ORVEL_TRY(run_git_config({"config", "--global", "core.sshCommand", std::move(line)}, &changed));
  ORVEL_TRY(run_git_config({"config", "--global", kManagedKey, "true"}, &changed));
  if (fallback) return run_git_config({"config", "--global", kFallbackKey, std::move(*fallback)}, &changed);
  ORVEL_ASSIGN_OR_RETURN(std::vector<std::string> leftover, git_config_get_all(kFallbackKey));
  if (leftover.empty()) return {};
  return run_git_config({"config", "--global", "--unset-all", kFallbackKey}, &changed);
}

}  // namespace orvel
