// `orvel auth status`: whether the user is signed in, and for how long.

#include "src/auth/auth.h"

#include <cstdint>
#include <string>
#include <variant>

#include "lib/base/async/ready.h"
#include "src/auth/browser_auth.h"
#include "src/config/credential_store.h"

namespace orvel {

namespace {

// Reports the seconds left on the access token: the stored expiry minus the current Unix time,
// with an expiry of 0 read as unknown.
Status show_auth_status(Output& out) {
  ORVEL_ASSIGN_OR_RETURN(LoadedCredential loaded, load_credential(std::nullopt));
  if (const auto* gap = std::get_if<CredentialGap>(&loaded))
    return Error(missing_credential_error(*gap, std::nullopt));
  const std::uint64_t expires_at = std::get<Credential>(loaded).access_expires_at;
  if (expires_at == 0) return out.write("authenticated; access token expiry unknown\n");
  const std::uint64_t now = unix_now();
  // An expiry already past clamps to 0 instead of wrapping the unsigned subtraction: expires_at
  // 100 at now 150 prints "0s".
  const std::uint64_t left = expires_at > now ? expires_at - now : 0;
  return out.write_line("authenticated; access token expires in " + std::to_string(left) + "s");
}

}  // namespace

boost::asio::awaitable<Status> run_auth_status(RunContext& run, cli::AuthCommand::Status) {
  return async::ready(show_auth_status(run.out));
}

}  // namespace orvel
