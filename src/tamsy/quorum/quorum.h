#pragma once

// `orvel tamsy quorum`: one request per verb (two for `show` and `create`
// when sources are named), the verb's own wording of a 404, and the reply
// printed as text or, under `--json`, as it came. Whatever a verb refuses
// before a request it refuses before its coroutine starts.
// g++ 12: see lib/base/async/COROUTINES.md, rule 2.

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/tamsy/command.h"

namespace orvel {

boost::asio::awaitable<Status> run_quorum(RunContext& run, cli::QuorumCommand command);

boost::asio::awaitable<Status> run_quorum_list(RunContext& run, cli::QuorumCommand::List command);
boost::asio::awaitable<Status> run_quorum_show(RunContext& run, cli::QuorumCommand::Show command);
boost::asio::awaitable<Status> run_quorum_report(RunContext& run, cli::QuorumCommand::Report command);
boost::asio::awaitable<Status> run_quorum_create(RunContext& run, cli::QuorumCommand::Create command);
boost::asio::awaitable<Status> run_quorum_edit(RunContext& run, cli::QuorumCommand::Edit command);
boost::asio::awaitable<Status> run_quorum_start(RunContext& run, cli::QuorumCommand::Start command);
boost::asio::awaitable<Status> run_quorum_cancel(RunContext& run, cli::QuorumCommand::Cancel command);
boost::asio::awaitable<Status> run_quorum_rate(RunContext& run, cli::QuorumCommand::Rate command);
boost::asio::awaitable<Status> run_quorum_delete(RunContext& run, cli::QuorumCommand::Delete command);
boost::asio::awaitable<Status> run_quorum_restore(RunContext& run, cli::QuorumCommand::Restore command);
/// Follows the run until a terminal event or the end of the stream.
boost::asio::awaitable<Status> run_quorum_watch(RunContext& run, cli::QuorumCommand::Watch command);

}  // namespace orvel
