/*
 * Turns a parsed `quarin create` command into a JSON thread body and posts it to the threads path.
 * run_create builds and checks the body synchronously, so a bad argument comes back as an
 * already-ready error and no request is sent. Only a valid body reaches post_thread, which awaits
 * the post, requires an accepted reply, then prints the created receipt in text form.
 */
#include "src/quarin/create.h"

#include <optional>
#include <string>
#include <utility>

#include "lib/base/async/ready.h"
#include "lib/base/utf8.h"
#include "src/quarin/receipts.h"
#include "src/quarin/runner.h"
#include "src/quarin/views/homes.h"
#include "src/quarin/views/render/receipts.h"

namespace orvel::quarin {

namespace {

// The id names what was created, beside the title it was given; `show`
// reads it, where the reply names it.
// g++ 12: see lib/base/async/COROUTINES.md, rule 1.
WriteReceipt created_write(const Json& reply) {
  return board_receipt(quarin_receipts::kCreate, "the thread was created", show_command_of(reply, "orvel quarin ls"));
}

Result<Json> thread_create_body(cli::QuarinCommand::Create& c) {
  std::optional<std::string> goal_arg(std::move(c.goal));
  // This runs before any of the three values is resolved through stdin_or_value, so conflicting
  // `-` uses are refused first.
  ORVEL_TRY(refuse_two_stdin_options(
      {{"--goal", goal_arg}, {"--problem", c.problem}, {"--description", c.description}}));
  ORVEL_ASSIGN_OR_RETURN(std::optional<std::string> goal, stdin_or_value("--goal", std::move(goal_arg)));
  // The goal is a required option, so it is dereferenced without a check. A goal of only spaces,
  // such as "   ", trims to empty and is refused.
  if (trim_white_space(*goal).empty()) return Error("--goal cannot be empty");
  Json body = Json::object();
  body["title"] = std::move(c.title);
  body["goal"] = std::move(*goal);
  ORVEL_ASSIGN_OR_RETURN(std::optional<std::string> nickname, check_nickname_arg(c.nickname));
  insert_optional_text(body, "nickname", nickname);
  ORVEL_ASSIGN_OR_RETURN(std::optional<std::string> problem, stdin_or_value("--problem", std::move(c.problem)));
  // The problem line travels under the body key "hint".
  insert_optional_text(body, "hint", problem);
  ORVEL_ASSIGN_OR_RETURN(std::optional<std::string> description, stdin_or_value("--description", std::move(c.description)));
  insert_optional_text(body, "description", description);
  if (!c.acceptance.empty()) body["acceptance"] = std::move(c.acceptance);
  if (!c.verification.empty()) body["verification"] = std::move(c.verification);
  if (c.from) body["origin"] = Json{{"from", std::move(*c.from)}};
  if (c.propose_effort) body["proposeEffort"] = *c.propose_effort;
  if (c.propose_parent) {
    // A home that fails to parse ends the command here, before anything is posted.
    ORVEL_ASSIGN_OR_RETURN(Json home, parse_home(*c.propose_parent));
    body["proposeParent"] = std::move(home);
  }
  insert_optional_text(body, "nextStage", c.next);
  return body;
}

boost::asio::awaitable<Status> post_thread(RunContext& run, Json body) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await run.client->post(threads_path(), std::move(body)));
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse ok, expect_quarin_accepted(std::move(reply), "thread create"));
  co_return show_accepted_write(run, ok, created_write(ok.body), text_form(render_created_receipt));
}

}  // namespace

// g++ 12: see lib/base/async/COROUTINES.md, rule 2.
boost::asio::awaitable<Status> run_create(RunContext& run, cli::QuarinCommand::Create create) {
  Result<Json> body = thread_create_body(create);
  if (!body) return async::ready(Status(std::move(body).error()));
  return post_thread(run, std::move(body).value());
}

}  // namespace orvel::quarin
