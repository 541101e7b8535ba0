#include "src/quarin/quarin.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "lib/base/async/ready.h"
#include "lib/base/overloaded.h"
#include "src/quarin/edit.h"
#include "src/quarin/horizon.h"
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
#include "src/quarin/ws.h"
#include "src/sys/terminal.h"

namespace orvel {

namespace {

using cli::QuarinCommand;

// The verb of each variant, in the variant's order, for the verbs whose
// handlers this build does not have yet.
constexpr std::array<std::string_view, 27> kVerbs = {
    "ls",     "show",     "create", "edit",  "pull",   "focus",  "velocity",
    "loose-ends", "ws",   "horizon", "state", "relate", "unrelate", "rank",
    "park",   "unpark",   "check",  "handoff", "brief", "plan",  "settle",
    "tag",    "untag",    "tags",   "suggest", "import", "import-status"};
static_assert(kVerbs.size() == std::variant_size_v<QuarinCommand::Verb>);

boost::asio::awaitable<Status> not_built(std::size_t verb) {
  return async::ready<Status>(
      Error("`orvel quarin " + std::string(kVerbs[verb]) + "` is not available in this build yet"));
}

// `show` and `brief`: one thread, as JSON or as the view.
boost::asio::awaitable<Status> run_thread_view(ApiClient client, std::string id, std::string label, bool json,
                                               Output& out, quarin::TextForm view) {
  Result<quarin::Json> thread = co_await quarin::fetch_thread(client, std::move(id), std::move(label));
  if (!thread) co_return std::move(thread).error();
  co_return quarin::print_json_or_text(out, json, *thread, view);
}

}  // namespace

boost::asio::awaitable<Status> run_quarin(ApiClient client, cli::QuarinCommand command, bool json, Output& out) {
  const std::size_t verb = command.verb.index();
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
          [&](auto&) { return not_built(verb); },
      },
      command.verb);
}

}  // namespace orvel
