#include "src/quarin/quarin.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "lib/base/async/ready.h"
#include "lib/base/overloaded.h"
#include "src/quarin/list.h"
#include "src/quarin/render/detail.h"
#include "src/quarin/runner.h"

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

quarin::ThreadFilters filters_of(QuarinCommand::Ls& ls) {
  return {.tag = std::move(ls.tag),
          .state = std::move(ls.state),
          .stage = std::move(ls.stage),
          .thread_type = std::move(ls.thread_type),
          .lane = std::move(ls.lane),
          .workstream = std::move(ls.workstream),
          .owner = std::move(ls.owner),
          .q = std::move(ls.q),
          .since = std::move(ls.since),
          .mine = ls.mine,
          .unsettled = ls.unsettled};
}

boost::asio::awaitable<Status> run_ls(ApiClient client, QuarinCommand::Ls ls, bool json, Output& out) {
  std::optional<quarin::ThreadFilters> filters;
  if (!ls.waiting_on_me) filters = filters_of(ls);
  return quarin::list_threads(std::move(client), out, json, std::move(filters), std::move(ls.cursor), ls.limit,
                              ls.all);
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
          [&](QuarinCommand::Ls& c) { return run_ls(std::move(client), std::move(c), json, out); },
          [&](QuarinCommand::Show& c) {
            return run_thread_view(std::move(client), std::move(c.id), "thread", json, out,
                                   quarin::render_thread_detail);
          },
          [&](QuarinCommand::Brief& c) {
            return run_thread_view(std::move(client), std::move(c.id), "brief", json, out,
                                   quarin::render_thread_brief);
          },
          [&](auto&) { return not_built(verb); },
      },
      command.verb);
}

}  // namespace orvel
