#include "src/tamsy/tamsy.h"

#include <utility>
#include <variant>

#include "lib/base/overloaded.h"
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

// Each verb's coroutine takes its record by value before it first suspends,
// so nothing here outlives the visit.
boost::asio::awaitable<Status> run_tamsy(RunContext& run, cli::TamsyCommand command) {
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

}  // namespace orvel
