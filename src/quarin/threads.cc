/*
 * Runs the ls, create, state and check thread verbs. run_thread_verb dispatches the parsed command
 * variant to one runner. ls is handed to list_threads with its filters. The other runners build a
 * JSON body from the command, send one POST or PATCH through ApiClient, turn a failing reply into
 * an error and print the reply as JSON or as a receipt.
 */
#include "src/quarin/threads.h"

#include <string>
#include <utility>

#include "lib/base/async/ready.h"
#include "lib/base/overloaded.h"
#include "lib/base/utf8.h"
#include "src/client/response.h"
#include "src/quarin/homes.h"
#include "src/quarin/list.h"
#include "src/quarin/render/receipts.h"
#include "src/quarin/runner.h"

namespace orvel::quarin {

namespace {

using cli::QuarinCommand;

// Moves the filter fields out of ls, so they are empty afterwards. run_ls reads only cursor, limit
// and all after this call.
ThreadFilters filters_of(QuarinCommand::Ls& ls) {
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
  std::optional<ThreadFilters> filters;
  // Leaving filters empty is what selects the waiting-on-me route in list_threads.
  if (!ls.waiting_on_me) filters = filters_of(ls);
  return list_threads(std::move(client), out, json, std::move(filters), std::move(ls.cursor), ls.limit, ls.all);
}

// Every "-" reads standard input to its end in the order the options are
// read here, so a later "-" finds it empty and its key is left out.
// g++ 12: see lib/base/async/COROUTINES.md, rule 1.

Result<Json> create_body(QuarinCommand::Create& c) {
  // The goal is read and checked first, so a missing or blank goal is refused before the nickname
  // or any other option is looked at.
  ORVEL_ASSIGN_OR_RETURN(std::optional<std::string> goal, stdin_or_value(std::optional<std::string>(std::move(c.goal))));
  if (!goal || trim_white_space(*goal).empty()) return Error("--goal cannot be empty");
  Json body = Json::object();
  body["title"] = std::move(c.title);
  body["goal"] = std::move(*goal);
  ORVEL_ASSIGN_OR_RETURN(std::optional<std::string> nickname, check_nickname_arg(c.nickname));
  insert_optional_text(body, "nickname", nickname);
  // The --problem text is sent under the key "hint".
  ORVEL_ASSIGN_OR_RETURN(std::optional<std::string> problem, stdin_or_value(std::move(c.problem)));
  insert_optional_text(body, "hint", problem);
  ORVEL_ASSIGN_OR_RETURN(std::optional<std::string> description, stdin_or_value(std::move(c.description)));
  insert_optional_text(body, "description", description);
  // Empty acceptance and verification lists are left out rather than sent as empty arrays.
  if (!c.acceptance.empty()) body["acceptance"] = std::move(c.acceptance);
  if (!c.verification.empty()) body["verification"] = std::move(c.verification);
  if (c.from) body["origin"] = Json{{"from", std::move(*c.from)}};
  if (c.propose_effort) body["proposeEffort"] = *c.propose_effort;
  if (c.propose_parent) {
    // A --propose-parent that parse_home rejects fails the whole create before any request is
    // made.
    ORVEL_ASSIGN_OR_RETURN(Json home, parse_home(*c.propose_parent));
    body["proposeParent"] = std::move(home);
  }
  insert_optional_text(body, "nextStage", c.next);
  return body;
}

boost::asio::awaitable<Status> post_thread(ApiClient client, Json body, bool json, Output& out) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await client.post(threads_path(), std::move(body)));
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse ok, expect_quarin_ok(std::move(reply), "thread create"));
  co_return print_json_or_text(out, json, ok.body, [](std::string& text, const Json& thread) {
    render_created_receipt(text, thread);
    return Status();
  });
}

// g++ 12: see lib/base/async/COROUTINES.md, rule 2.
boost::asio::awaitable<Status> run_create(ApiClient client, QuarinCommand::Create c, bool json, Output& out) {
  // run_create is a plain function, not a coroutine, so the body is built, and standard input
  // read, as soon as it is called rather than when it is awaited. A body error is returned as an
  // already-finished awaitable.
  Result<Json> body = create_body(c);
  if (!body) return async::ready(Status(std::move(body).error()));
  return post_thread(std::move(client), std::move(body).value(), json, out);
}

Result<Json> state_body(QuarinCommand::State& c) {
  Json body = Json::object();
  body["state"] = c.state;
  insert_optional_text(body, "stage", c.stage);
  insert_optional_text(body, "nextStage", c.next);
  // With --waiting-on the parsed value is sent. Without it, state "ready" sends waitingOn null,
  // while state "blocked" omits the key.
  if (c.waiting_on) {
    // A --waiting-on that parse_waiting_on rejects stops the command before any request is made.
    ORVEL_ASSIGN_OR_RETURN(Json waiting_on, parse_waiting_on(*c.waiting_on));
    body["waitingOn"] = std::move(waiting_on);
  } else if (c.state != "blocked") {
    // A blocked thread keeps what it already waits on; any other state clears it.
    body["waitingOn"] = nullptr;
  }
  insert_optional_text(body, "note", c.note);
  return body;
}

boost::asio::awaitable<Status> run_state(ApiClient client, QuarinCommand::State c, bool json, Output& out) {
  ORVEL_CO_ASSIGN_OR_RETURN(Json body, state_body(c));
  ORVEL_CO_ASSIGN_OR_RETURN(Json thread, co_await patch_thread(client, c.id, std::move(body), "state change"));
  co_return print_json_or_text(out, json, thread, render_state_receipt);
}

Json check_body(std::uint64_t n, bool done) {
  Json check = Json::object();
  // The board counts from 0 and the command from 1, so n 3 becomes position 2. n 0 would wrap to
  // the largest value, which is why run_check refuses it first.
  check["position"] = n - 1;
  check["done"] = done;
  return Json{{"check", std::move(check)}};
}

boost::asio::awaitable<Status> run_check(ApiClient client, QuarinCommand::Check c, bool json, Output& out) {
  if (c.n == 0) co_return Error("acceptance items are numbered from 1, as `orvel quarin show` prints them");
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await client.patch(thread_path(c.id), check_body(c.n, !c.undo)));
  // A 400 whose message mentions an acceptance item is reworded around the number the user typed.
  // A 404 means the thread itself is unknown. Every other reply goes through expect_quarin_ok.
  if (reply.status == 400 && response_error_message(reply.body).find("acceptance item") != std::string_view::npos)
    co_return Error(c.id + " has no acceptance item " + std::to_string(c.n) + ". `orvel quarin show " + c.id +
                    "` numbers them from 1.");
  if (reply.status == 404) co_return no_such_thread(c.id);
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse ok, expect_quarin_ok(std::move(reply), "acceptance check"));
  co_return print_json_or_text(out, json, ok.body, [&c](std::string& text, const Json& thread) {
    // done is the opposite of --undo, so the receipt says whether the item was ticked or unticked.
    render_check_receipt(text, thread, c.n, !c.undo);
    return Status();
  });
}

}  // namespace

boost::asio::awaitable<Status> run_thread_verb(ApiClient client, ThreadVerb verb, Output& out, bool json) {
  // std::visit calls only the lambda that matches the active alternative, so client is moved
  // exactly once. The awaitable that lambda returns is then awaited here.
  co_return co_await std::visit(
      Overloaded{
          [&](QuarinCommand::Ls& c) { return run_ls(std::move(client), std::move(c), json, out); },
          [&](QuarinCommand::Create& c) { return run_create(std::move(client), std::move(c), json, out); },
          [&](QuarinCommand::State& c) { return run_state(std::move(client), std::move(c), json, out); },
          [&](QuarinCommand::Check& c) { return run_check(std::move(client), std::move(c), json, out); },
      },
      verb);
}

}  // namespace orvel::quarin
