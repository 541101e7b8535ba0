#pragma once

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/program/output.h"

namespace orvel {

/// `orvel auth tokens`: every machine token the credential can see.
boost::asio::awaitable<Status> list_machine_tokens(ApiClient client, Output& out, bool json);

/// `orvel auth revoke-token`.
boost::asio::awaitable<Status> revoke_token(ApiClient client, std::string token_id, Output& out);

/// Revokes one machine token by id and says whether it already was.
boost::asio::awaitable<Status> revoke_machine_token(const ApiClient& client,
                                                    const std::string& token_id, Output& out);

/// A token list as JSON (the `tokens` array alone) or as the token table.
Status print_token_list(Output& out, const nlohmann::ordered_json& body, bool json);

/// The member's string when it is a non-empty string, else `fallback`.
std::string json_str_field(const nlohmann::ordered_json& row, std::string_view name,
                           std::string_view fallback);

}  // namespace orvel
