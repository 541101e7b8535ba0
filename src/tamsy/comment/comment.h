#pragma once

// `orvel tamsy comment`: one page of a verdict's comments (or every page),
// posting with images, deleting, voting and moderating. `--reply-to` travels in
// the body and is the service's to judge.
// g++ 12: see lib/base/async/COROUTINES.md, rule 2.

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/tamsy/command.h"

namespace orvel {

boost::asio::awaitable<Status> run_comment(RunContext& run, cli::CommentCommand command);

boost::asio::awaitable<Status> run_comment_list(RunContext& run, cli::CommentCommand::List command);
boost::asio::awaitable<Status> run_comment_add(RunContext& run, cli::CommentCommand::Add command);
/// Prints the same line under `--json`: the service answers with no body.
boost::asio::awaitable<Status> run_comment_delete(RunContext& run, cli::CommentCommand::Delete command);
boost::asio::awaitable<Status> run_comment_vote(RunContext& run, cli::CommentCommand::Vote command);
boost::asio::awaitable<Status> run_comment_moderate(RunContext& run, cli::CommentCommand::Moderate command);

}  // namespace orvel
