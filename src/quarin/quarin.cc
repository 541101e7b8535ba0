#include "src/quarin/quarin.h"

#include <string>
#include <utility>
#include <variant>

#include "lib/base/overloaded.h"
#include "src/quarin/edit.h"
#include "src/quarin/focus.h"
#include "src/quarin/handoff_run.h"
#include "src/quarin/horizon.h"
#include "src/quarin/import_run.h"
#include "src/quarin/loose_ends_run.h"
#include "src/quarin/park.h"
#include "src/quarin/plan.h"
#include "src/quarin/pull.h"
#include "src/quarin/rank.h"
#include "src/quarin/relate.h"
#include "src/quarin/render/detail.h"
#include "src/quarin/runner.h"
#include "src/quarin/settle.h"
#include "src/quarin/suggest.h"
#include "src/quarin/tags.h"
#include "src/quarin/threads.h"
#include "src/quarin/velocity.h"
#include "src/quarin/ws.h"
#include "src/sys/terminal.h"

namespace orvel {

namespace {

using cli::QuarinCommand;

// `show` and `brief`: one thread, as JSON or as the view.
boost::asio::awaitable<Status> run_thread_view(ApiClient client, std::string id, std::string label, bool json,
                                               Output& out, quarin::TextForm view) {
  Result<quarin::Json> thread = co_await quarin::fetch_thread(client, std::move(id), std::move(label));
  if (!thread) co_return std::move(thread).error();
  co_return quarin::print_json_or_text(out, json, *thread, view);
}

}  // namespace

boost::asio::awaitable<Status> run_quarin(ApiClient client, cli::QuarinCommand command, bool json, Output& out) {
  // Each arm's coroutine takes the client and its record by value before it
  // first suspends, so nothing here outlives the visit.
  co_return co_await std::visit(
      Overloaded{
          [&](QuarinCommand::Ls& c) { return quarin::run_thread_verb(std::move(client), std::move(c), out, json); },
          [&](QuarinCommand::Create& c) {
            return quarin::run_thread_verb(std::move(client), std::move(c), out, json);
          },
          [&](QuarinCommand::State& c) {
            return quarin::run_thread_verb(std::move(client), std::move(c), out, json);
          },
          [&](QuarinCommand::Check& c) {
            return quarin::run_thread_verb(std::move(client), std::move(c), out, json);
          },
          [&](QuarinCommand::Edit& c) { return quarin::run_edit(std::move(client), std::move(c), out, json); },
          [&](QuarinCommand::Suggest& c) { return quarin::run_suggest(std::move(client), std::move(c), out, json); },
          [&](QuarinCommand::Settle& c) {
            return quarin::run_settle(std::move(client), std::move(c), out, json, os_terminal());
          },
          [&](QuarinCommand::Relate& c) { return quarin::run_relate(std::move(client), std::move(c), out, json); },
          [&](QuarinCommand::Unrelate& c) {
            return quarin::run_unrelate(std::move(client), std::move(c), out, json);
          },
          [&](QuarinCommand::Rank& c) { return quarin::run_rank(std::move(client), std::move(c), out, json); },
          [&](QuarinCommand::Pull& c) { return quarin::run_pull(std::move(client), std::move(c), out, json); },
          [&](QuarinCommand::Show& c) {
            return run_thread_view(std::move(client), std::move(c.id), "thread", json, out,
                                   quarin::render_thread_detail);
          },
          [&](QuarinCommand::Brief& c) {
            return run_thread_view(std::move(client), std::move(c.id), "brief", json, out,
                                   quarin::render_thread_brief);
          },
          [&](QuarinCommand::Focus&) {
            return quarin::run_reading(std::move(client), "focus", json, out, quarin::render_focus);
          },
          [&](QuarinCommand::Velocity&) {
            return quarin::run_reading(std::move(client), "velocity", json, out, quarin::render_velocity);
          },
          [&](QuarinCommand::LooseEnds& c) {
            return quarin::run_loose_ends(std::move(client), std::move(c), out, json);
          },
          [&](QuarinCommand::Handoff& c) { return quarin::run_handoff(std::move(client), std::move(c), out, json); },
          [&](QuarinCommand::Import& c) { return quarin::run_import(std::move(client), std::move(c), out, json); },
          [&](QuarinCommand::ImportStatus& c) {
            return quarin::run_import_status(std::move(client), std::move(c), out, json);
          },
          [&](cli::WsCommand& c) { return quarin::run_ws(std::move(client), std::move(c), out, json, os_terminal()); },
          [&](cli::HorizonCommand& c) {
            return quarin::run_horizon(std::move(client), std::move(c), out, json, os_terminal());
          },
          [&](QuarinCommand::Plan& c) {
            return quarin::run_plan(std::move(client), std::move(c), out, json, os_terminal());
          },
          [&](QuarinCommand::Park& c) { return quarin::park_node(client, out, std::move(c.id), std::move(c.note), json); },
          [&](QuarinCommand::Unpark& c) { return quarin::unpark_node(client, out, std::move(c.id), json); },
          [&](QuarinCommand::Tag& c) { return quarin::run_tagging(std::move(client), std::move(c), true, out, json); },
          [&](QuarinCommand::Untag& c) {
            return quarin::run_tagging(std::move(client), std::move(c), false, out, json);
          },
          [&](QuarinCommand::Tags&) { return quarin::run_tags(std::move(client), out, json); },
      },
      command.verb);
}

}  // namespace orvel
