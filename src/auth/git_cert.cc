// `orvel auth git-cert`: the key pair, a certificate beside it and Git's SSH
// command pointed at the wrapper that renews it.

#include <filesystem>
#include <string>
#include <utility>

#include "src/auth/auth.h"
#include "src/auth/cert_key_pair.h"
#include "src/auth/ssh_command_setting.h"

namespace orvel {

boost::asio::awaitable<Status> run_auth_git_cert(RunContext& run, cli::GitCertArgs args) {
  // Used as typed: the Git configuration names the key the way the user did.
  const std::filesystem::path key(args.key_path);
  // The pair comes first, so that a refused certificate leaves it for the
  // next run to reuse.
  ORVEL_CO_ASSIGN_OR_RETURN(std::string public_key, ensure_git_cert_keypair(key));
  ORVEL_CO_ASSIGN_OR_RETURN(IssuedGitCert cert,
                            co_await issue_git_cert(*run.client, std::move(public_key), args.persona));
  const std::filesystem::path cert_path = certificate_path(key);
  ORVEL_CO_TRY(write_private_file(cert_path, cert.certificate));
  ORVEL_CO_TRY(configure_git_ssh_command(key, cert_path));
  co_return run.out.write("wrote git-ssh cert " + cert_path.string() + "\nexpires_at " +
                      std::to_string(cert.expires_at) + "\nconfigured renewable Tindrel SSH transport\n");
}

}  // namespace orvel
