#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "lib/base/atomic_file.h"
#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/config/stored_config.h"
#include "src/persona/command.h"
#include "src/program/output.h"
#include "src/sys/env.h"

namespace orvel {

/// One persona of the account's list, as `persona ensure` reads it. Only
/// the presence of the timestamps matters, never their value.
struct PersonaRow {
  std::string id;
  std::string slug;
  std::string email;
  bool email_verified = false;
  bool archived = false;
};

/// The persona to ensure: the positional slug, else ORVEL_AGENT, else the one
/// `--harness` names. A positional slug that does not match ORVEL_AGENT (or
/// comes without it) is provisioned, with a warning on `err` that this
/// session will not act as it.
Result<std::string> resolve_ensure_slug(const cli::PersonaEnsureArgs& args, const EnvPort& env, Output& err);

/// Refuses a slug that would name another file than its own lock: it holds
/// a "/" or is "." or "..".
Status check_persona_slug(std::string_view slug);

/// Fails before anything is sent when the credential store could not keep
/// the token this run is about to mint. Passes at once with `--no-store`.
Status probe_credential_store(const cli::PersonaEnsureArgs& args, std::string_view slug);

/// Waits, without a time limit, until this process alone ensures `slug`.
/// The lock is released when the returned file is closed; the file stays.
Result<LockFile> lock_persona_ensure(std::string_view slug);

/// The reply holding the account's persona list as the auth host sends it;
/// any status but 200 is `api_status_error`.
boost::asio::awaitable<Result<ApiResponse>> list_personas(const ApiClient& client);

/// The first persona of the account's list whose slug is exactly `slug`.
boost::asio::awaitable<Result<std::optional<PersonaRow>>> find_persona_by_slug(const ApiClient& client,
                                                                              std::string slug);

/// The persona id that `persona verify` and `persona unarchive` address: the
/// persona the argument names by slug or id, else the argument itself. An
/// agent may act only on its own persona.
boost::asio::awaitable<Result<std::string>> persona_verb_target(const ApiClient& client,
                                                                std::string argument);

/// The e-mail address persona `slug` should have: the explicit one, else the
/// configured one, else a sub-address of the account's mailbox.
std::string persona_email_policy(std::string_view slug, const std::optional<std::string>& explicit_email,
                                 const std::optional<PersonaEmailConfig>& config,
                                 std::string_view account_email);

/// "claude-code" → "Claude Code".
std::string display_name_from_slug(std::string_view slug);

Error vanished_after_race_error(std::string_view slug);
Error vanished_before_verification_error(std::string_view slug);

}  // namespace orvel
