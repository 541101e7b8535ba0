#include "src/auth/git_ssh.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "lib/base/async/ready.h"
#include "lib/base/shell_quote.h"
#include "lib/base/utf8.h"
#include "src/auth/auth.h"
#include "src/auth/git_cert.h"
#include "src/auth/ssh_destination.h"
#include "src/client/api_client.h"
#include "src/program/agent_environment.h"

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

// Writes show Git's own messages to the user.
Status run_git_config_global(std::string a, std::string b, std::string c) {
  ProcessRequest write;
  write.argv = {"git", "config", std::move(a), std::move(b), std::move(c)};
  Result<ProcessOutput> ran = run_process(write);
  if (!ran) return std::move(ran).error().context("run git config");
  if (!ran->success()) return Error("git config failed");
  return {};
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

/// SIGINT and SIGQUIT ignored by this process while it lives, as `system()`
/// does around its child: Ctrl-C at the terminal reaches `ssh` (which starts
/// with both at their defaults) and the wrapper survives to clean up.
class InterruptsIgnored {
 public:
  InterruptsIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &saved_int_);
    ::sigaction(SIGQUIT, &ignore, &saved_quit_);
  }
  ~InterruptsIgnored() {
    ::sigaction(SIGINT, &saved_int_, nullptr);
    ::sigaction(SIGQUIT, &saved_quit_, nullptr);
  }
  InterruptsIgnored(const InterruptsIgnored&) = delete;
  InterruptsIgnored& operator=(const InterruptsIgnored&) = delete;

 private:
  struct sigaction saved_int_ {}, saved_quit_ {};
};

struct CertifiedKey {
  std::filesystem::path key, cert;
};

// Standard streams inherited, so that Git talks to the child directly.
Status exec_ssh_with_cert(const std::vector<std::string>& ssh_args,
                          const std::optional<CertifiedKey>& certified,
                          const std::optional<std::string>& fallback) {
  ProcessRequest child;
  std::string start_failure = "run ssh";
  std::string exit_failure = "ssh exited with status ";
  if (certified) {
    // No configuration file and no agent: the key and certificate of this
    // run are the only identity offered.
    child.argv = {"ssh", "-F", "/dev/null", "-o", "IdentityAgent=none", "-i", certified->key.native(),
                  "-o", "CertificateFile=" + certified->cert.native(), "-o", "IdentitiesOnly=yes"};
  } else if (fallback) {
    // The user's command is shell text, as Git itself would have run it;
    // Git's arguments stay positional parameters and are never re-read.
    child.argv = {"/bin/sh", "-c", "exec " + *fallback + " \"$@\"", "orvel-git-ssh"};
    start_failure = "run configured SSH command";
    exit_failure = "configured SSH command exited with status ";
  } else {
    child.argv = {"ssh"};
  }
  child.argv.insert(child.argv.end(), ssh_args.begin(), ssh_args.end());
  Result<ProcessOutput> ended = run_process(child);
  if (!ended) return std::move(ended).error().context(start_failure);
  if (!ended->success()) return Error(exit_failure + exit_status_text(*ended));
  return {};
}

std::filesystem::path cert_path_for_key(const std::filesystem::path& key_path) {
  return key_path.native() + "-cert." + std::to_string(::getpid()) + ".pub";
}

// Only an agent or an explicit token needs a certificate of its own, and
// only for the code-review host; `ssh -G` (Git probing which SSH it has)
// connects nowhere.
bool certifies(const cli::GitSshArgs& args) {
  if (!agent_slug() && !token_in_force()) return false;
  if (std::ranges::find(args.ssh_args, "-G") != args.ssh_args.end()) return false;
  return is_code_review_host(args.ssh_args);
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

std::string exit_status_text(const ProcessOutput& ended) {
  if (ended.signal) {
    std::string text = "signal: " + std::to_string(*ended.signal);
    if (const char* name = ::sigabbrev_np(*ended.signal)) text += std::string(" (SIG") + name + ")";
    return text;
  }
  return "exit status: " + std::to_string(ended.exit_code.value_or(-1));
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

  ORVEL_TRY(run_git_config_global("--global", "core.sshCommand", std::move(line)));
  ORVEL_TRY(run_git_config_global("--global", kManagedKey, "true"));
  if (fallback) return run_git_config_global("--global", kFallbackKey, std::move(*fallback));
  ORVEL_ASSIGN_OR_RETURN(std::vector<std::string> leftover, git_config_get_all(kFallbackKey));
  if (leftover.empty()) return {};
  return run_git_config_global("--global", "--unset-all", kFallbackKey);
}

namespace {

// What a certified connection carries into its coroutine, handed over as one.
struct CertifiedSsh {
  cli::GitSshArgs args;
  std::filesystem::path key;
  std::string public_key;
  ApiClient client;
};

boost::asio::awaitable<Status> run_certified_ssh(std::unique_ptr<CertifiedSsh> ssh) {
  // A new certificate for every connection: none is reused, so none can
  // have expired.
  ORVEL_CO_ASSIGN_OR_RETURN(
      IssuedGitCert cert, co_await issue_git_cert(ssh->client, std::move(ssh->public_key), std::nullopt));
  // From before the file exists to after it is gone, so that an interrupt
  // cannot leave a certificate behind.
  const InterruptsIgnored quiet;
  const std::filesystem::path cert_path = cert_path_for_key(ssh->key);
  ORVEL_CO_TRY(write_private_file(cert_path, cert.certificate));
  Status ran = exec_ssh_with_cert(ssh->args.ssh_args, CertifiedKey{ssh->key, cert_path}, std::nullopt);
  ::unlink(cert_path.c_str());
  co_return ran;
}

}  // namespace

boost::asio::awaitable<Status> run_auth_git_ssh(RunContext& run, cli::GitSshArgs args) {
  if (!certifies(args)) {
    const InterruptsIgnored quiet;
    return async::ready(exec_ssh_with_cert(args.ssh_args, std::nullopt, args.fallback_command));
  }
  std::filesystem::path key(args.key_path);
  Result<std::string> public_key = load_git_cert_keypair(key);
  if (!public_key) return async::ready(Status(std::move(public_key).error()));
  // Only a certified connection sends anything, so only it needs a client.
  Result<ApiClient> client = ApiClient::load(run.persona);
  if (!client) return async::ready(Status(std::move(client).error()));
  return run_certified_ssh(std::make_unique<CertifiedSsh>(
      CertifiedSsh{std::move(args), std::move(key), std::move(*public_key), std::move(*client)}));
}

}  // namespace orvel
