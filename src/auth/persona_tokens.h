#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/program/output.h"

namespace orvel {

/// `orvel auth tokens`: every machine token the credential can see.
boost::asio::awaitable<Status> list_machine_tokens(ApiClient client, Output& out, bool json);

/// `orvel auth revoke-token`.
boost::asio::awaitable<Status> revoke_token(ApiClient client, std::string token_id, Output& out);

}  // namespace orvel
