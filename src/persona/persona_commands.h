#pragma once

// The `persona` verbs that read and change one persona's record at the auth
// host, and the client operation id that the mutating verbs send.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/persona/command.h"
#include "src/program/output.h"

namespace orvel {

/// The client operation id of one mutating command: `given` exactly as
/// typed, else "orvel-" and a new version-7 UUID. Never stored: repeating a
/// failed command with the same id is what makes the retry safe.
Result<std::string> client_operation_id_or_new(const std::optional<std::string>& given);

/// `body` with its member `client_operation_id` set to `id`, in the place of
/// one already there, else last; a body that is not an object is returned as
/// it is. The client sends the member again as `Idempotency-Key`.
nlohmann::ordered_json with_client_operation_id(nlohmann::ordered_json body, std::string_view id);

/// `persona list`: the account's personas as the auth host sends them.
boost::asio::awaitable<Status> persona_list(const ApiClient& client, Output& out);

/// `persona show`: the persona with exactly this id (slugs are not matched).
boost::asio::awaitable<Status> persona_show(const ApiClient& client, cli::PersonaCommand::Show args,
                                            Output& out);

/// `persona verify`: completes the e-mail verification with the mailed token.
boost::asio::awaitable<Status> persona_verify(const ApiClient& client,
                                              cli::PersonaCommand::Verify args, Output& out);

/// `persona unarchive`.
boost::asio::awaitable<Status> persona_unarchive(const ApiClient& client,
                                                 cli::PersonaCommand::Unarchive args, Output& out);

/// `persona archive`: the id is sent as typed, without a lookup.
boost::asio::awaitable<Status> persona_archive(const ApiClient& client,
                                               cli::PersonaCommand::Archive args, Output& out);

/// The machine-token list of the persona with this id, as the auth host
/// sends it on 200; any other status is `api_status_error`.
boost::asio::awaitable<Result<nlohmann::ordered_json>> persona_machine_tokens(
    const ApiClient& client, std::string persona_id);

/// `persona token list` (the persona's tokens, under the operator guard) and
/// `persona token revoke` (any token the user's credential may revoke).
boost::asio::awaitable<Status> persona_token(const ApiClient& client,
                                             cli::PersonaTokenCommand command, bool json,
                                             Output& out);

}  // namespace orvel
