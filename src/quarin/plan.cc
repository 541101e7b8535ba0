/*
 * Carries out `orvel quarin plan`. plan_action picks exactly one of write, show or confirm from
 * the options before any request is made, and run_plan hands the record to the matching coroutine.
 * Every request goes to api/quarin/threads/<id>/<leaf>, and plan_reply checks each reply the same
 * way: an unknown thread comes back as a 404. A write first fetches the thread, then settles the
 * nickname, then reads standard input and PUTs the text unchanged apart from spacing. A write or a
 * confirm ends in show_stored_plan, which prints a receipt together with the plan carried in the
 * reply.
 */
#include "src/quarin/plan.h"

#include <utility>

#include "lib/base/async/ready.h"
#include "lib/base/json/as_written.h"
#include "lib/base/json/json.h"
#include "lib/base/shell_quote.h"
#include "src/quarin/receipts.h"
#include "src/quarin/runner.h"
#include "src/quarin/views/homes.h"
#include "src/quarin/views/render/plan.h"

namespace orvel::quarin {

namespace {

// This message covers both clashes: --plan given with --show or --confirm, and --show given
// together with --confirm.
constexpr std::string_view kExactlyOne = "pass exactly one of --plan -, --show, or --confirm";

// g++ 12: see lib/base/async/COROUTINES.md, rule 1.
RequestPath plan_path(std::string id, std::string leaf) {
  // For example, id "t1" with leaf "plan" gives api/quarin/threads/t1/plan, and confirm_plan uses
  // the leaf "confirm-plan".
  return {"api", "quarin", "threads", std::move(id), std::move(leaf)};
}

// Every 404 of the plan's requests means the thread is unknown. A write is
// taken with any success status; the reading brings the plan with 200.
Result<ApiResponse> plan_reply(Result<ApiResponse> reply, std::string_view id, std::string_view label,
                               bool write = false) {
  // A failed transport has no status to check, so its error is returned as it is before the 404
  // test.
  if (!reply) return std::move(reply).error();
  if (reply->status == 404) return no_such_thread(id);
  if (write) return expect_quarin_accepted(std::move(reply).value(), label);
  return expect_quarin_ok(std::move(reply).value(), label);
}

// first_line is captured as a view. Only confirm_plan passes text here, a string literal, and that
// text is printed ahead of the rendered plan.
TextForm plan_view(std::string_view first_line = {}) {
  return text_form([first_line](std::string& text, const Json& plan) {
    text += first_line;
    render_plan(text, plan);
  });
}

// The plan just stored or confirmed is the reply's phases: without them,
// "no plan yet." would deny the write.
Status show_stored_plan(RunContext& run, const ApiResponse& reply, const std::string& id, std::string accepted,
                        std::string_view first_line = {}) {
  // The receipt is kPlan, which states the reply's `phases`. It points to `orvel quarin plan <id>
  // --show`, with the id quoted by shell_arguments.
  return show_accepted_write(
      run, reply,
      board_receipt(quarin_receipts::kPlan, std::move(accepted), "orvel quarin plan " + shell_arguments({id}, "--show")),
      plan_view(first_line));
}

// The nickname is settled before standard input is read, so a missing one
// fails without waiting on input.
Result<std::string> write_body(const Json& thread, const std::optional<std::string>& nickname, bool json,
                               const TerminalPort& terminal) {
  // The thread's body goes to nickname_for_record, and the settled result may be empty. In that
  // case plan_body leaves the JSON without a nickname.
  ORVEL_ASSIGN_OR_RETURN(std::optional<std::string> settled, nickname_for_record(thread, nickname, json, terminal));
  // read_stdin_text caps the read and refuses empty input, naming "--plan" in its error.
  ORVEL_ASSIGN_OR_RETURN(std::string input, read_stdin_text("--plan"));
  return plan_body(input, settled);
}

// The user's text, not a value parsed and written again.
ApiRequest put_plan(std::string id, std::string body) {
  ApiRequest request;
  request.method = "PUT";
  request.path = plan_path(std::move(id), "plan");
  // The body goes out as raw text, so the bytes sent are exactly plan_body's output. The JSON
  // content type is therefore set by hand on the next line.
  request.raw_body = std::move(body);
  request.extra_headers = {{"content-type", "application/json"}};
  return request;
}

// The thread is fetched first, so a wrong id fails before standard input
// is read.
boost::asio::awaitable<Status> write_plan(RunContext& run, cli::QuarinCommand::Plan plan) {
  // A 404 on this fetch turns into no_such_thread, so nothing further is read or sent.
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse thread, co_await fetch_thread(*run.client, plan.id, "plan"));
  ORVEL_CO_ASSIGN_OR_RETURN(std::string body, write_body(thread.body, plan.nickname, run.json, run.terminal));
  Result<ApiResponse> reply = co_await run.client->send(put_plan(plan.id, std::move(body)));
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse stored, plan_reply(std::move(reply), plan.id, "plan write", true));
  co_return show_stored_plan(run, stored, plan.id, "the plan of " + plan.id + " was stored");
}

boost::asio::awaitable<Status> show_plan(RunContext& run, std::string id) {
  // This is a read, so plan_reply is called without `write` and only a 200 passes.
  Result<ApiResponse> reply = co_await run.client->get(plan_path(id, "plan"));
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse stored, plan_reply(std::move(reply), id, "plan"));
  co_return print_json_or_text(run.out, run.json, stored, plan_view());
}

boost::asio::awaitable<Status> confirm_plan(RunContext& run, std::string id) {
  // The confirm carries an empty object. The thread id in the path is all it names.
  Result<ApiResponse> reply = co_await run.client->post(plan_path(id, "confirm-plan"), Json::object());
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse stored, plan_reply(std::move(reply), id, "confirm plan", true));
  co_return show_stored_plan(run, stored, id, "the plan of " + id + " was confirmed", "plan confirmed.\n");
}

}  // namespace

// The checks run in a fixed order. For example, "--nickname x --show" reports the nickname error,
// "--plan x --show" reports kExactlyOne before the value of --plan is looked at, "--plan -" gives
// kWrite, and no options at all give the final hint.
Result<PlanAction> plan_action(const cli::QuarinCommand::Plan& plan) {
  if (plan.nickname && !plan.plan)
    return Error("--nickname names the workstream a plan WRITE gives children to; pass --plan - too");
  if (plan.plan) {
    if (plan.show || plan.confirm) return Error(std::string(kExactlyOne));
    if (*plan.plan != "-") return Error("pass --plan - to read the plan from stdin; no other value is accepted");
    return PlanAction::kWrite;
  }
  if (plan.show && plan.confirm) return Error(std::string(kExactlyOne));
  if (plan.show) return PlanAction::kShow;
  if (plan.confirm) return PlanAction::kConfirm;
  return Error("pass --plan - to write a plan, --show to read it, or --confirm to confirm its efforts");
}

Result<std::string> plan_body(std::string_view input, const std::optional<std::string>& nickname) {
  // Parsing keeps the user's own text for numbers and escapes and drops only the white space
  // between tokens. A parse error is returned with a prefix naming stdin as its source.
  Result<std::string> plan = json::compact_as_written(input);
  if (!plan) return Error("plan JSON on stdin: " + plan.error().message());
  if (!nickname) return plan;
  std::string name;
  // The nickname is encoded as a JSON string literal, with quotes and escapes, because
  // set_member_as_written takes the member's value as raw JSON text.
  json::append_json_string(name, *nickname);
  return json::set_member_as_written(std::move(*plan), "nickname", name);
}

boost::asio::awaitable<Status> run_plan(RunContext& run, cli::QuarinCommand::Plan plan) {
  Result<PlanAction> action = plan_action(plan);
  // run_plan is not a coroutine itself. It returns the chosen coroutine's awaitable, and an option
  // error comes back as an already ready awaitable, so no request is made.
  if (!action) return async::ready<Status>(std::move(action).error());
  if (*action == PlanAction::kShow) return show_plan(run, std::move(plan.id));
  if (*action == PlanAction::kConfirm) return confirm_plan(run, std::move(plan.id));
  // The whole record is moved here because a write needs both the id and the nickname.
  return write_plan(run, std::move(plan));
}

}  // namespace orvel::quarin
