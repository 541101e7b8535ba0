/*
 * Routes a parsed comment command to the handler for its verb, moves the verb's record into that
 * handler, and hands back the handler's awaitable as its own.
 */
#include "src/tamsy/comment/comment.h"

#include <utility>
#include <variant>

#include "lib/base/overloaded.h"

namespace orvel {

boost::asio::awaitable<Status> run_comment(RunContext& run, cli::CommentCommand command) {
  using C = cli::CommentCommand;
  // The lambdas take non-const references so that each record can be moved out.
  return std::visit(
      Overloaded{
          [&](C::List& c) { return run_comment_list(run, std::move(c)); },
          [&](C::Add& c) { return run_comment_add(run, std::move(c)); },
          [&](C::Delete& c) { return run_comment_delete(run, std::move(c)); },
          [&](C::Vote& c) { return run_comment_vote(run, std::move(c)); },
          [&](C::Moderate& c) { return run_comment_moderate(run, std::move(c)); },
      },
      command.verb);
}

}  // namespace orvel
