#include "src/auth/ssh_command_setting.h"

#include <optional>
#include <system_error>
#include <utility>

#include "lib/base/line_text.h"
#include "lib/base/said_on_signal.h"
#include "lib/base/subprocess.h"
#include "lib/base/utf8.h"
#include "src/auth/ssh_wrapper_line.h"
#include "src/sys/git_config.h"

namespace orvel {

namespace {

constexpr char kFallbackKey[] = "orvel.gitCertFallbackSshCommand";
// Written last, for whoever reads the configuration; never taken as proof
// that the command is orvel's.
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

// The SSH command the user set, judged by what the setting holds rather than
// by orvel's marker, which a stopped run may have written before or after
// the line it marks: a wrapper line stands for the command it carries, also
// when an earlier release wrapped a wrapper.
Result<std::optional<std::string>> users_own_command(std::optional<std::string> current,
                                                     const std::filesystem::path& key_path,
                                                     const std::filesystem::path& cert_path) {
  while (current) {
    std::optional<std::optional<std::string>> wrapped = wrapped_fallback(*current);
    if (!wrapped) break;
    current = std::move(*wrapped);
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
                                 const std::filesystem::path& cert_path, std::string_view finish) {
  ORVEL_ASSIGN_OR_RETURN(std::optional<std::string> current, current_ssh_command());
  ORVEL_ASSIGN_OR_RETURN(std::optional<std::string> fallback, users_own_command(current, key_path, cert_path));
  ORVEL_ASSIGN_OR_RETURN(std::filesystem::path exe, current_executable());
  ORVEL_ASSIGN_OR_RETURN(std::string exe_text, utf8_path(exe));
  ORVEL_ASSIGN_OR_RETURN(std::string key_text, utf8_path(key_path));
  std::string line = ssh_wrapper_line(exe_text, key_text, fallback);

  // A signal lets the write under way finish, and says what the file then
  // holds: the certificate is in place either way.
  const std::string unchanged =
      "stopped: the certificate is written; Git's SSH command unchanged; run " + std::string(finish) + " to set it";
  GitConfigChange change(unchanged);
  SaidOnSignal said([&change] { return change.line(); });
  // The command the wrapper replaces is recorded first, and the wrapper
  // carries it too: a run stopped at any write leaves it where the next run
  // finds it. Each key is left with one value, whatever it held.
  if (fallback) {
    ORVEL_TRY(change.write({"config", "--global", "--replace-all", kFallbackKey, *fallback}, unchanged));
  } else {
    ORVEL_ASSIGN_OR_RETURN(std::vector<std::string> leftover, git_config_get_all(kFallbackKey));
    if (!leftover.empty()) ORVEL_TRY(change.write({"config", "--global", "--unset-all", kFallbackKey}, unchanged));
  }
  std::string wrapped = "stopped: the certificate is written; Git's SSH command runs orvel's wrapper";
  if (fallback) wrapped += ", with `" + cut_line(*fallback) + "` as its fallback";
  ORVEL_TRY(change.write({"config", "--global", "--replace-all", "core.sshCommand", std::move(line)},
                         wrapped + "; run " + std::string(finish) + " to finish"));
  return change.write({"config", "--global", "--replace-all", kManagedKey, "true"},
                      wrapped + "; nothing is left to do");
}

}  // namespace orvel
