#include "src/quarin/quarin.h"

#include <utility>
#include <variant>

#include "lib/base/overloaded.h"
#include "src/quarin/brief.h"
#include "src/quarin/check.h"
#include "src/quarin/create.h"
#include "src/quarin/edit.h"
#include "src/quarin/focus.h"
#include "src/quarin/handoff.h"
#include "src/quarin/horizon.h"
#include "src/quarin/import.h"
#include "src/quarin/import_status.h"
#include "src/quarin/loose_ends.h"
#include "src/quarin/ls.h"
#include "src/quarin/park.h"
#include "src/quarin/plan.h"
#include "src/quarin/pull.h"
#include "src/quarin/rank.h"
#include "src/quarin/relate.h"
#include "src/quarin/settle.h"
#include "src/quarin/show.h"
#include "src/quarin/state.h"
#include "src/quarin/suggest.h"
#include "src/quarin/tag.h"
#include "src/quarin/tags.h"
#include "src/quarin/unpark.h"
#include "src/quarin/unrelate.h"
#include "src/quarin/untag.h"
#include "src/quarin/velocity.h"
#include "src/quarin/ws.h"

namespace orvel {

boost::asio::awaitable<Status> run_quarin(RunContext& run, cli::QuarinCommand command) {
  using cli::QuarinCommand;
  // Each verb's coroutine takes its record by value before it first
  // suspends, so nothing here outlives the visit.
  co_return co_await std::visit(
      Overloaded{
          [&](QuarinCommand::Ls& c) { return quarin::run_ls(run, std::move(c)); },
          [&](QuarinCommand::Show& c) { return quarin::run_show(run, std::move(c)); },
          [&](QuarinCommand::Create& c) { return quarin::run_create(run, std::move(c)); },
          [&](QuarinCommand::Edit& c) { return quarin::run_edit(run, std::move(c)); },
          [&](QuarinCommand::Pull& c) { return quarin::run_pull(run, std::move(c)); },
          [&](QuarinCommand::Focus& c) { return quarin::run_focus(run, std::move(c)); },
          [&](QuarinCommand::Velocity& c) { return quarin::run_velocity(run, std::move(c)); },
          [&](QuarinCommand::LooseEnds& c) { return quarin::run_loose_ends(run, std::move(c)); },
          [&](cli::WsCommand& c) { return quarin::run_ws(run, std::move(c)); },
          [&](cli::HorizonCommand& c) { return quarin::run_horizon(run, std::move(c)); },
          [&](QuarinCommand::State& c) { return quarin::run_state(run, std::move(c)); },
          [&](QuarinCommand::Relate& c) { return quarin::run_relate(run, std::move(c)); },
          [&](QuarinCommand::Unrelate& c) { return quarin::run_unrelate(run, std::move(c)); },
          [&](QuarinCommand::Rank& c) { return quarin::run_rank(run, std::move(c)); },
          [&](QuarinCommand::Park& c) { return quarin::run_park(run, std::move(c)); },
          [&](QuarinCommand::Unpark& c) { return quarin::run_unpark(run, std::move(c)); },
          [&](QuarinCommand::Check& c) { return quarin::run_check(run, std::move(c)); },
          [&](QuarinCommand::Handoff& c) { return quarin::run_handoff(run, std::move(c)); },
          [&](QuarinCommand::Brief& c) { return quarin::run_brief(run, std::move(c)); },
          [&](QuarinCommand::Plan& c) { return quarin::run_plan(run, std::move(c)); },
          [&](QuarinCommand::Settle& c) { return quarin::run_settle(run, std::move(c)); },
          [&](QuarinCommand::Tag& c) { return quarin::run_tag(run, std::move(c)); },
          [&](QuarinCommand::Untag& c) { return quarin::run_untag(run, std::move(c)); },
          [&](QuarinCommand::Tags& c) { return quarin::run_tags(run, std::move(c)); },
          [&](QuarinCommand::Suggest& c) { return quarin::run_suggest(run, std::move(c)); },
          [&](QuarinCommand::Import& c) { return quarin::run_import(run, std::move(c)); },
          [&](QuarinCommand::ImportStatus& c) { return quarin::run_import_status(run, std::move(c)); },
      },
      command.verb);
}

}  // namespace orvel
