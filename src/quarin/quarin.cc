/*
 * Runs the `quarin` command group. Before a verb runs, run_quarin works out which command would
 * show what a write changed. run_verb then dispatches the verb variant to that verb's runner.
 * Finally end_unread_write receives the client, the verb's status and that command, so a write
 * whose reply could not be read can still point the user to a place to look. shown_by picks `orvel
 * quarin show <id>` for a verb that names a thread, and a listing or plan command for the others.
 */
#include "src/quarin/quarin.h"

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "lib/base/overloaded.h"
#include "lib/base/shell_quote.h"
#include "src/client/unread_reply.h"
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
#include "src/quarin/parking.h"
#include "src/quarin/plan.h"
#include "src/quarin/pull.h"
#include "src/quarin/rank.h"
#include "src/quarin/relate.h"
#include "src/quarin/runner.h"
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

namespace {

using cli::QuarinCommand;

// This listing is where a horizon write, or the parking of a `qh-` id, can be seen.
constexpr std::string_view kHorizonList = "orvel quarin horizon ls";

// The command that shows what a write changed, for a reply that could not be
// read at all: the thread it names, or the listing that holds the record.
std::string shown_by(const cli::WsCommand& ws) {
  // A workstream rank points to the thread it ranked, and a rename points to `ws show` of the new
  // slug. Every other workstream verb falls back to `ws ls`.
  return std::visit(Overloaded{
                        [](const cli::WsCommand::Rank& c) { return quarin::show_command(c.id); },
                        [](const cli::WsCommand::Rename& c) {
                          return "orvel quarin ws show " + shell_arguments({c.slug});
                        },
                        [](const auto&) { return std::string("orvel quarin ws ls"); },
                    },
                    ws.verb);
}

// A `qh-` id parks or unparks a horizon, any other a thread.
std::string parked_or_unparked(const std::string& id) {
  // For example, "qh-7" maps to the horizon listing, while "t42" maps to `orvel quarin show t42`.
  return quarin::is_horizon_id(id) ? std::string(kHorizonList) : quarin::show_command(id);
}

std::string shown_by(const QuarinCommand& command) {
  // Each non-template lambda is an exact match for its type, so it takes priority over the generic
  // one. Park and Unpark are listed explicitly so that a horizon id is not sent to `show`, even
  // though both records have an `id`.
  return std::visit(
      Overloaded{
          [](const QuarinCommand::Create&) { return std::string("orvel quarin ls"); },
          [](const QuarinCommand::Pull&) { return std::string("orvel quarin ls --mine"); },
          [](const QuarinCommand::Plan& c) { return "orvel quarin plan " + shell_arguments({c.id}, "--show"); },
          [](const QuarinCommand::Tag& c) { return "orvel quarin ls " + shell_option("--tag", c.name); },
          [](const QuarinCommand::Untag& c) { return "orvel quarin ls " + shell_option("--tag", c.name); },
          [](const cli::WsCommand& c) { return shown_by(c); },
          [](const cli::HorizonCommand&) { return std::string(kHorizonList); },
          [](const QuarinCommand::Park& c) { return parked_or_unparked(c.id); },
          [](const QuarinCommand::Unpark& c) { return parked_or_unparked(c.id); },
          [](const auto& c) {
            // This choice is made at compile time. Any remaining verb record with an `id` member
            // points to that thread, and one without an `id` points to the full listing.
            if constexpr (requires { c.id; }) {
              return quarin::show_command(c.id);
            } else {
              return std::string("orvel quarin ls");
            }
          },
      },
      command.verb);
}

// Each verb's coroutine takes its record by value before it first
// suspends, so nothing here outlives the visit.
boost::asio::awaitable<Status> run_verb(RunContext& run, QuarinCommand command) {
  // Every lambda returns awaitable<Status>, so std::visit yields one type that can be awaited.
  // Each lambda takes a non-const reference, so std::move moves the record out of command.verb.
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

}  // namespace

boost::asio::awaitable<Status> run_quarin(RunContext& run, cli::QuarinCommand command) {
  // A write whose reply could not be read was accepted all the same: the
  // warning says so, and where to see what it recorded.
  const std::string see = shown_by(command);
  co_return end_unread_write(run.client, co_await run_verb(run, std::move(command)), see);
}

}  // namespace orvel
