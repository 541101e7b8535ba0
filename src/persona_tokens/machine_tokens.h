#pragma once

// What the `auth` and `persona` token verbs share: the persona a listing is
// for, a persona's id by its slug, the token table and the revocation of one
// token.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/persona_tokens/persona_ref.h"
#include "src/program/output.h"

namespace orvel {

/// Revokes one machine token by id and says whether it already was: a line,
/// or under `--json` the record {"status": "revoked" or "already_revoked",
/// "id": <id>} with the line on standard error.
boost::asio::awaitable<Status> revoke_machine_token(const ApiClient& client, const std::string& token_id,
                                                    Output& out, bool json);

/// The persona `persona token list` lists: the argument, else ORVEL_AGENT,
/// each trimmed of Unicode white space and used only when something is left.
Result<std::string> token_list_slug(const std::optional<std::string>& slug);

/// The first persona of the user's list whose slug is exactly `slug`; its
/// id is "-" when the service gave no string id.
boost::asio::awaitable<Result<PersonaRef>> persona_id_by_slug(const ApiClient& client,
                                                              std::string slug);

/// "persona not found: <what>", for a persona that a lookup did not find.
Error persona_not_found_error(std::string_view what);

/// A token list as JSON (the `tokens` array alone, as received) or as the
/// token table.
Status print_token_list(Output& out, const ApiResponse& reply, bool json);

/// The member's string when it is a non-empty string, else `fallback`.
std::string json_str_field(const nlohmann::ordered_json& row, std::string_view name,
                           std::string_view fallback);

}  // namespace orvel
