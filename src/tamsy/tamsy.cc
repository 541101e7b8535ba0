#include "src/tamsy/tamsy.h"

#include <utility>
#include <variant>

#include "lib/base/async/ready.h"
#include "lib/base/overloaded.h"
#include "src/tamsy/error_replies.h"
#include "src/tamsy/source_commands.h"

namespace orvel {

// Whatever the slot held is dropped: only this command's `--as` acts.
ApiClient acting_as(ApiClient client, cli::ActAs act_as) {
  client.set_act_as(std::move(act_as.handle));
  return client;
}

namespace {

boost::asio::awaitable<Status> run_verdict(ApiClient client, cli::VerdictCommand command, bool json,
                                           Output& out) {
  return std::visit(
      Overloaded{
          [&](cli::VerdictCommand::Show& c) {
            return run_verdict_show(std::move(client), std::move(c.public_id), json, out);
          },
          [&](cli::VerdictCommand::Vote& c) {
            return run_verdict_vote(acting_as(std::move(client), std::move(c.act_as)),
                                    std::move(c.public_id), c.direction, json, out);
          },
      },
      command.verb);
}

boost::asio::awaitable<Status> run_source(ApiClient client, cli::SourceCommand command, bool json,
                                          Output& out) {
  return std::visit(
      Overloaded{
          [&](cli::SourceCommand::Add& c) { return run_source_add(std::move(client), std::move(c), json, out); },
          [&](cli::SourceCommand::List&) { return run_source_list(std::move(client), json, out); },
          [&](cli::SourceCommand::Show& c) {
            return run_source_show(std::move(client), std::move(c.source_id), json, out);
          },
          [&](cli::SourceCommand::Remove& c) { return run_source_remove(std::move(client), std::move(c), out); },
      },
      command.verb);
}

boost::asio::awaitable<Status> run_feed_checked(ApiClient client, cli::TamsyCommand::Feed command,
                                                bool json, Output& out) {
  // Before any request: a blank cursor would silently start at page one.
  Result<std::optional<std::string>> cursor = check_cursor(std::move(command.cursor));
  if (!cursor) return async::ready<Status>(std::move(cursor).error());
  return run_feed(std::move(client), std::move(cursor).value(), command.sort, json, out);
}

}  // namespace

boost::asio::awaitable<Status> run_tamsy(ApiClient client, cli::TamsyCommand command, bool json,
                                         Output& out) {
  // Each arm's coroutine takes the client and its record by value before it
  // first suspends, so nothing here outlives the visit.
  co_return co_await std::visit(
      Overloaded{
          [&](cli::TamsyCommand::Me& c) {
            return run_me(acting_as(std::move(client), std::move(c.act_as)), json, out);
          },
          [&](cli::TamsyCommand::Feed& c) {
            return run_feed_checked(std::move(client), std::move(c), json, out);
          },
          [&](cli::VerdictCommand& c) { return run_verdict(std::move(client), std::move(c), json, out); },
          [&](cli::QuorumCommand& c) { return run_quorum(std::move(client), std::move(c), json, out); },
          [&](cli::CommentCommand& c) { return run_comment(std::move(client), std::move(c), json, out); },
          [&](cli::TamsyCommand::Connect& c) {
            // Never given `--json`: the session's output is text.
            return run_connect(c.kb_map, std::move(client), std::move(c.source), out);
          },
          [&](cli::SourceCommand& c) { return run_source(std::move(client), std::move(c), json, out); },
          [&](cli::TamsyCommand::Status&) { return run_status(std::move(client), json, out); },
      },
      command.verb);
}

}  // namespace orvel
