#include "src/tamsy/tamsy.h"

#include <string>
#include <utility>
#include <variant>

#include "lib/base/overloaded.h"
#include "lib/base/shell_quote.h"
#include "src/client/unread_reply.h"
#include "src/tamsy/comment/comment.h"
#include "src/tamsy/quorum/quorum.h"
#include "src/tamsy/source/source.h"
#include "src/tamsy/verdict/verdict.h"

namespace orvel {

// Whatever the slot held is dropped: only this command's `--as` acts.
ApiClient acting_as(const ApiClient& client, cli::ActAs act_as) {
  ApiClient acting = client;
  acting.set_act_as(std::move(act_as.handle));
  return acting;
}

namespace {

// The command that shows what a write recorded, for a reply that could not
// be read at all; none for a write that no command shows, and for reads.
std::string shown_by(const cli::VerdictCommand& verdict) {
  if (const auto* vote = std::get_if<cli::VerdictCommand::Vote>(&verdict.verb))
    return "orvel tamsy verdict show " + shell_arguments({vote->public_id});
  return {};
}

std::string shown_by(const cli::QuorumCommand& quorum) {
  using Q = cli::QuorumCommand;
  const auto show = [](std::string_view id) { return "orvel tamsy quorum show " + shell_arguments({id}); };
  return std::visit(Overloaded{
                        // What it created is named only by the reply.
                        [](const Q::Create&) { return std::string("orvel tamsy quorum list"); },
                        [&](const Q::Edit& c) { return c.args ? show(c.args->id) : std::string(); },
                        [&](const Q::Start& c) { return show(c.id); },
                        [&](const Q::Cancel& c) { return show(c.id); },
                        [](const auto&) { return std::string(); },
                    },
                    quorum.verb);
}

std::string shown_by(const cli::CommentCommand& comment) {
  if (const auto* add = std::get_if<cli::CommentCommand::Add>(&comment.verb))
    return "orvel tamsy comment list " + shell_arguments({add->public_id});
  return {};
}

std::string shown_by(const cli::TamsyCommand& command) {
  return std::visit(Overloaded{
                        [](const cli::VerdictCommand& c) { return shown_by(c); },
                        [](const cli::QuorumCommand& c) { return shown_by(c); },
                        [](const cli::CommentCommand& c) { return shown_by(c); },
                        [](const auto&) { return std::string(); },
                    },
                    command.verb);
}

// Each verb's coroutine takes its record by value before it first suspends,
// so nothing here outlives the visit.
boost::asio::awaitable<Status> run_verb(RunContext& run, cli::TamsyCommand command) {
  using T = cli::TamsyCommand;
  return std::visit(
      Overloaded{
          [&](T::Me& c) { return run_me(run, std::move(c)); },
          [&](T::Feed& c) { return run_feed(run, std::move(c)); },
          [&](cli::VerdictCommand& c) { return run_verdict(run, std::move(c)); },
          [&](cli::QuorumCommand& c) { return run_quorum(run, std::move(c)); },
          [&](cli::CommentCommand& c) { return run_comment(run, std::move(c)); },
          [&](T::Connect& c) { return run_connect(run, std::move(c)); },
          [&](cli::SourceCommand& c) { return run_source(run, std::move(c)); },
          [&](T::Status& c) { return run_status(run, std::move(c)); },
      },
      command.verb);
}

}  // namespace

boost::asio::awaitable<Status> run_tamsy(RunContext& run, cli::TamsyCommand command) {
  // A write whose reply could not be read was accepted all the same: the
  // warning says so, and where to see what it recorded.
  const std::string see = shown_by(command);
  co_return end_unread_write(run.client, co_await run_verb(run, std::move(command)), see);
}

}  // namespace orvel
