#pragma once

// The thread verbs that take one request each: `ls` (the listing), `create`
// (capture a thread onto loose ends), `state` (move it, with what it waits
// on) and `check` (tick or untick one acceptance item).

#include <variant>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/program/output.h"
#include "src/quarin/command.h"

namespace orvel::quarin {

using ThreadVerb = std::variant<cli::QuarinCommand::Ls, cli::QuarinCommand::Create, cli::QuarinCommand::State,
                                cli::QuarinCommand::Check>;

boost::asio::awaitable<Status> run_thread_verb(ApiClient client, ThreadVerb verb, Output& out, bool json);

}  // namespace orvel::quarin
