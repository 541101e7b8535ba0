#pragma once

// The `tamsy` group. Every runner has the one shape
//   boost::asio::awaitable<Status> run_<verb>(RunContext& run, <its record>);
// lends the driver's client, and a verb with `--as` copies it to act as the
// handle. The sub-groups declare their verbs in their own folders.

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/client/run_context.h"
#include "src/tamsy/command.h"

namespace orvel {

/// Routes the command to its verb or sub-group and returns the verb's result
/// unchanged.
boost::asio::awaitable<Status> run_tamsy(RunContext& run, cli::TamsyCommand command);

/// A copy of the client with the command's `--as` handle, or with none when
/// the flag is absent.
ApiClient acting_as(const ApiClient& client, cli::ActAs act_as);

/// The group's own verbs.
boost::asio::awaitable<Status> run_me(RunContext& run, cli::TamsyCommand::Me command);
/// Refuses a blank cursor before any request.
boost::asio::awaitable<Status> run_feed(RunContext& run, cli::TamsyCommand::Feed command);
/// Serves until stopped; its output is text whatever `--json` says.
boost::asio::awaitable<Status> run_connect(RunContext& run, cli::TamsyCommand::Connect command);
boost::asio::awaitable<Status> run_status(RunContext& run, cli::TamsyCommand::Status command);

}  // namespace orvel
