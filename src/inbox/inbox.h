/*
 * run_inbox dispatches the command's verb to one of three runners, each taking that verb's record
 * by value and reporting through the run's client and output.
 */
#pragma once

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/inbox/command.h"

namespace orvel {

/// The notification inbox.
boost::asio::awaitable<Status> run_inbox(RunContext& run, cli::InboxCommand command);

boost::asio::awaitable<Status> run_inbox_ls(RunContext& run, cli::InboxCommand::Ls ls);
boost::asio::awaitable<Status> run_inbox_read(RunContext& run, cli::InboxCommand::Read read);
boost::asio::awaitable<Status> run_inbox_clear(RunContext& run, cli::InboxCommand::Clear clear);

}  // namespace orvel
