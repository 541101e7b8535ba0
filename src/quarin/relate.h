#pragma once

// `orvel quarin relate`: records one edge between two threads. An edge
// changes neither thread's state.

#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/cli/value_sets.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"

namespace orvel::quarin {

/// The board's one spelling of each kind, whichever the user typed.
std::string_view wire_kind(cli::RelationKind kind);

boost::asio::awaitable<Status> run_relate(RunContext& run, cli::QuarinCommand::Relate relate);

}  // namespace orvel::quarin
