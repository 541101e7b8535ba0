// The `persona` group's one dispatch.

#include "src/persona/persona.h"

#include <utility>
#include <variant>

#include "lib/base/overloaded.h"
#include "src/persona/ensure/ensure.h"

namespace orvel {

boost::asio::awaitable<Status> run_persona(RunContext& run, cli::PersonaCommand command) {
  using P = cli::PersonaCommand;
  // Each alternative of the verb maps to exactly one runner, and the awaitable it returns is
  // awaited here once. Every lambda takes a specific type, so adding a verb to the variant without
  // a lambda here fails to compile. `run` is captured by reference and must outlive the awaited
  // runner.
  co_return co_await std::visit(
      Overloaded{
          [&](P::List& c) { return run_persona_list(run, c); },
          [&](P::Ensure& c) { return run_persona_ensure(run, std::move(c)); },
          [&](P::Verify& c) { return run_persona_verify(run, std::move(c)); },
          [&](P::Unarchive& c) { return run_persona_unarchive(run, std::move(c)); },
          [&](P::Create& c) { return run_persona_create(run, std::move(c)); },
          [&](P::Show& c) { return run_persona_show(run, std::move(c)); },
          [&](P::Archive& c) { return run_persona_archive(run, std::move(c)); },
          [&](P::Token& c) { return run_persona_token(run, std::move(c)); },
          [&](P::MergeGrants& c) { return run_persona_merge_grants(run, std::move(c)); },
          [&](P::Browse& c) { return run_persona_browse(run, std::move(c)); },
          [&](P::BrowseApprove& c) { return run_persona_browse_approve(run, std::move(c)); },
          [&](P::BrowseRevoke& c) { return run_persona_browse_revoke(run, std::move(c)); },
      },
      command.verb);
}

}  // namespace orvel
