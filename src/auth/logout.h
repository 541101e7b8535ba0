#pragma once

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/program/output.h"

namespace orvel {

/// `orvel auth logout`: optionally revokes the user's token at the auth host
/// first (RFC 7009, public client), then removes the user's credential.
/// Persona credentials stay: they belong to agents that are still set up.
boost::asio::awaitable<Status> logout(Output& out, bool revoke, bool debug);

}  // namespace orvel
