#include "src/auth/git_ssh.h"

#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "lib/base/async/ready.h"
#include "lib/base/ending.h"
#include "lib/base/removed_on_signal.h"
#include "src/auth/auth.h"
#include "src/auth/cert_key_pair.h"
#include "src/auth/ssh_certificate.h"
#include "src/auth/ssh_destination.h"
#include "src/client/api_client.h"
#include "src/program/agent_environment.h"

namespace orvel {

namespace {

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

// The process id in a name `cert_path_for_key` made for `key_name`.
std::optional<pid_t> connection_of(std::string_view name, const std::string& key_name) {
  const std::string prefix = key_name + "-cert.";
  if (!name.starts_with(prefix) || !name.ends_with(".pub")) return std::nullopt;
  name = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

// What connections killed outright (SIGKILL, which no handler sees) left
// beside the key: a certificate under a connection's name whose process is
// gone, and which the same authority as `authority` issued for this key. A
// file that only has such a name stays.
void remove_abandoned_certificates(const std::filesystem::path& key, const std::string& public_key,
                                   const std::optional<std::string>& authority) {
  if (!authority) return;
  const std::filesystem::path dir = key.parent_path();
  const std::string key_name = key.filename().native();
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::optional<pid_t> owner = connection_of(it->path().filename().native(), key_name);
    if (!owner || *owner == ::getpid() || ::kill(*owner, 0) == 0 || errno != ESRCH) continue;
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    Result<std::string> text = read_key_file(it->path());
    if (text && certificate_authority_for(*text, public_key) == authority) (void)::unlink(it->path().c_str());
  }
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
  ORVEL_CO_ASSIGN_OR_RETURN(IssuedGitCert cert, co_await issue_git_cert(ssh->client, ssh->public_key, std::nullopt));
  remove_abandoned_certificates(ssh->key, ssh->public_key, certificate_authority_for(cert.certificate, ssh->public_key));
  // From before the file exists to after it is gone, so that no way of
  // ending leaves a certificate behind: Ctrl-C reaches `ssh` alone, a hang-up
  // or a `kill` removes the file on the way out.
  const SignalsLeftToChild quiet{SIGINT, SIGQUIT};
  const std::filesystem::path cert_path = cert_path_for_key(ssh->key);
  const RemovedOnSignal removed(cert_path);
  ORVEL_CO_TRY(write_private_file(cert_path, cert.certificate));
  Status ran = exec_ssh_with_cert(ssh->args.ssh_args, CertifiedKey{ssh->key, cert_path}, std::nullopt);
  ::unlink(cert_path.c_str());
  co_return ran;
}

}  // namespace

boost::asio::awaitable<Status> run_auth_git_ssh(RunContext& run, cli::GitSshArgs args) {
  if (!certifies(args)) {
    const SignalsLeftToChild quiet{SIGINT, SIGQUIT};
    return async::ready(exec_ssh_with_cert(args.ssh_args, std::nullopt, args.fallback_command));
  }
  std::filesystem::path key(args.key_path);
  // Git runs the wrapper in whatever folder it works in, where a relative
  // path names whatever key that folder holds (a cloned repository's).
  if (!key.is_absolute())
    return async::ready(Status(Error("refusing the relative key path " + args.key_path +
                                     ": rerun `orvel auth git-cert --key-path` to store the key's full path")));
  Result<std::string> public_key = load_git_cert_keypair(key);
  if (!public_key) return async::ready(Status(std::move(public_key).error()));
  // Only a certified connection sends anything, so only it needs a client.
  Result<ApiClient> client = ApiClient::load(run.persona);
  if (!client) return async::ready(Status(std::move(client).error()));
  return run_certified_ssh(std::make_unique<CertifiedSsh>(
      CertifiedSsh{std::move(args), std::move(key), std::move(*public_key), std::move(*client)}));
}

}  // namespace orvel
