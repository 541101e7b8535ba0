#pragma once

#include <variant>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "src/persona/ensure/tokens.h"

namespace orvel {

/// The code-review service refused the persona token itself (401): the one
/// answer after which a reused token is worth replacing.
struct TokenRejected {
  Error error;
};

/// The whoami reply, or the token's rejection.
using Confirmation = std::variant<nlohmann::ordered_json, TokenRejected>;

/// Proves end to end that the code-review service accepts the persona's
/// token, by asking who the token is with a client of its own.
boost::asio::awaitable<Result<Confirmation>> confirm_persona_token(EnsuredPersona persona, EnsuredToken token);

}  // namespace orvel
