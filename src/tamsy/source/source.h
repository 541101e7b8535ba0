#pragma once

// `orvel tamsy source`: the account's record of each source and this
// machine's path map, kept in step.

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/tamsy/command.h"

namespace orvel {

boost::asio::awaitable<Status> run_source(RunContext& run, cli::SourceCommand command);

boost::asio::awaitable<Status> run_source_add(RunContext& run, cli::SourceCommand::Add command);
boost::asio::awaitable<Status> run_source_list(RunContext& run, cli::SourceCommand::List command);
boost::asio::awaitable<Status> run_source_show(RunContext& run, cli::SourceCommand::Show command);
/// Prints text whatever `--json` says: the outcome is the removal itself.
boost::asio::awaitable<Status> run_source_remove(RunContext& run, cli::SourceCommand::Remove command);

}  // namespace orvel
