// `orvel auth git-cert`: the key pair, a certificate beside it and Git's SSH
// command pointed at the wrapper that renews it.

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "lib/base/shell_quote.h"
#include "src/auth/auth.h"
#include "src/auth/cert_key_pair.h"
#include "src/auth/ssh_certificate.h"
#include "src/auth/ssh_command_setting.h"

namespace orvel {

namespace {

namespace fs = std::filesystem;

Error not_ours(const fs::path& cert_path) {
  return Error("refusing to replace " + cert_path.string() +
               ": it is not a certificate orvel wrote for this key; move it away, or choose another --key-path");
}

// The certificate already beside the key: none, or its text. A link there is
// refused as the write would refuse it, before anything is asked for.
Result<std::optional<std::string>> existing_certificate(const fs::path& cert_path) {
  struct stat st;
  if (::lstat(cert_path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Error::last_os_error().context("inspect " + cert_path.string());
  }
  if (S_ISLNK(st.st_mode)) return Error("refusing to write through the symbolic link " + cert_path.string());
  ORVEL_ASSIGN_OR_RETURN(std::string text, read_key_file(cert_path));
  return std::optional<std::string>(std::move(text));
}

}  // namespace

boost::asio::awaitable<Status> run_auth_git_cert(RunContext& run, cli::GitCertArgs args) {
  // Stored in Git's global configuration, which every later connection reads
  // from whatever folder Git runs in: a relative path there would name a key
  // that the repository at hand ships.
  std::error_code ec;
  const fs::path key = fs::absolute(fs::path(args.key_path), ec);
  if (ec) co_return Error::os(ec.value()).context("determine current directory for --key-path " + args.key_path);
  // The pair comes first, so that a refused certificate leaves it for the
  // next run to reuse.
  ORVEL_CO_ASSIGN_OR_RETURN(std::string public_key, ensure_git_cert_keypair(key));
  const fs::path cert_path = certificate_path(key);
  // A certificate there is replaced only when it is one the auth host issued
  // for this key: it certifies this public key, and (once the new one is
  // here) the same authority signed both. Anything else, say a certificate
  // of the user's own authority for the same key, stays as it is.
  ORVEL_CO_ASSIGN_OR_RETURN(std::optional<std::string> existing, existing_certificate(cert_path));
  std::optional<std::string> existing_authority;
  if (existing) {
    existing_authority = certificate_authority_for(*existing, public_key);
    if (!existing_authority) co_return not_ours(cert_path);
  }
  ORVEL_CO_ASSIGN_OR_RETURN(IssuedGitCert cert,
                            co_await issue_git_cert(*run.client, public_key, args.persona));
  if (existing && certificate_authority_for(cert.certificate, public_key) != existing_authority)
    co_return not_ours(cert_path);
  ORVEL_CO_TRY(write_private_file(cert_path, cert.certificate));
  // The command that finishes a change a stop left part way: the same one,
  // whatever folder it is run from.
  std::string again = "orvel auth git-cert " + shell_option("--key-path", key.native());
  if (args.persona) again += " " + shell_option("--persona", *args.persona);
  ORVEL_CO_TRY(configure_git_ssh_command(key, cert_path, "`" + again + "`"));
  co_return run.out.write("wrote git-ssh cert " + cert_path.string() + "\nexpires_at " +
                      std::to_string(cert.expires_at) + "\nconfigured renewable Tindrel SSH transport\n");
}

}  // namespace orvel
