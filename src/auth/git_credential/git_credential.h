#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/auth/command.h"
#include "src/client/run_context.h"
#include "src/config/credential.h"

namespace orvel {

/// What Git asked for, as far as the helper cares: which host, over what.
struct CredentialRequest {
  std::optional<std::string> protocol;
  std::optional<std::string> host;
  /// The first line (counted from 1) that carries no '='.
  std::optional<std::size_t> malformed_line;
};

/// Reads Git's request up to its first empty line. The last `protocol` and
/// `host` win; other keys are skipped.
CredentialRequest parse_credential_request(std::string_view text);

/// What to do with a stored credential before handing it to Git.
enum class StoredCredentialAction { kAnswer, kRenew, kExpired };

/// Renewal window: a credential with this many seconds or fewer left is
/// renewed before it is answered.
inline constexpr std::uint64_t kGitCredentialRenewWindow = 7 * 24 * 60 * 60;

/// The action for `credential` at `now` (seconds since the Unix epoch).
StoredCredentialAction decide_stored_credential(const Credential& credential, std::uint64_t now);

/// The refusal of a stored credential that cannot be handed out.
Error expired_credential_error(const std::optional<std::string>& acting_persona);

/// Git's credential helper for the code-review host: reads Git's request on
/// standard input and answers `get` with the token of the acting persona (or
/// of the user), renewed first when it is close to expiry. For other hosts
/// it says nothing, so that Git goes on to its other helpers.
boost::asio::awaitable<Status> run_git_credential(RunContext& run, cli::GitCredentialCommand command);

}  // namespace orvel
