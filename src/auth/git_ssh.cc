#include "src/auth/git_ssh.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "lib/base/async/ready.h"
#include "src/auth/auth.h"
#include "src/auth/cert_key_pair.h"
#include "src/auth/ssh_destination.h"
#include "src/client/api_client.h"
#include "src/program/agent_environment.h"

namespace orvel {

namespace {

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

std::string exit_status_text(const ProcessOutput& ended) {
  if (ended.signal) {
    std::string text = "signal: " + std::to_string(*ended.signal);
    if (const char* name = ::sigabbrev_np(*ended.signal)) text += std::string(" (SIG") + name + ")";
    return text;
  }
  return "exit status: " + std::to_string(ended.exit_code.value_or(-1));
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
