#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "src/persona/ensure/tokens.h"

namespace orvel {

/// Renews the user's own stored token when it is inside the renewal window,
/// so that an agent machine that only ever runs `persona ensure` does not
/// lose its parent credential. The note says what happened (none when
/// nothing was due or nothing is stored); only Ctrl-C at the store's lock
/// fails, and the run ends there, its error saying what was `done` before.
/// The context's client sends the token that stands afterwards (renewed
/// here or by another run), unless it sends `ORVEL_TOKEN`.
boost::asio::awaitable<Result<std::optional<std::string>>> renew_user_token_if_due(EnsureContext& context,
                                                                                    std::string done);

}  // namespace orvel
