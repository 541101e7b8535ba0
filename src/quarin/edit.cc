/*
 * Builds the body for a thread edit, posts it as the thread's edit action, and shows the accepted
 * write with a receipt. edit_body reads each text option from its value or from standard input,
 * checks the nickname and strips blank list items. edit_write makes the receipt from that body
 * before the body is moved into the request.
 */
#include "src/quarin/edit.h"

#include <utility>

#include "src/quarin/receipts.h"
#include "src/quarin/runner.h"
#include "src/quarin/views/homes.h"
#include "src/quarin/views/render/detail.h"

namespace orvel::quarin {

namespace {

// Only what was given is sent; the board keeps the rest. A list given with
// nothing but blank items is sent empty, which clears it.
Result<Json> edit_body(cli::QuarinCommand::Edit& e) {
  // This check runs before the loop reads any option, so a refusal leaves standard input
  // untouched.
  ORVEL_TRY(refuse_two_stdin_options({{"--title", e.title},
                                      {"--goal", e.goal},
                                      {"--problem", e.problem},
                                      {"--description", e.description}}));
  Json body = Json::object();
  // Each entry pairs a body key with the option name passed to stdin_or_value and points at the
  // command field to move from; --problem is sent under the key hint.
  const struct {
    const char* key;
    std::string_view option;
    std::optional<std::string>* value;
  } texts[] = {{"title", "--title", &e.title},
               {"goal", "--goal", &e.goal},
               {"hint", "--problem", &e.problem},
               {"description", "--description", &e.description}};
  for (const auto& [key, option, value] : texts) {
    // The option's value is moved out, so these fields of e are left moved-from after the loop.
    ORVEL_ASSIGN_OR_RETURN(std::optional<std::string> read, stdin_or_value(option, std::move(*value)));
    insert_optional_text(body, key, read);
  }
  ORVEL_ASSIGN_OR_RETURN(std::optional<std::string> nickname, check_nickname_arg(e.nickname));
  insert_optional_text(body, "nickname", nickname);
  if (e.acceptance) body["acceptance"] = drop_blank_items(std::move(*e.acceptance));
  if (e.verification) body["verification"] = drop_blank_items(std::move(*e.verification));
  return body;
}

// g++ 12: see lib/base/async/COROUTINES.md, rule 1.
WriteReceipt edit_write(const std::string& id, const Json& body) {
  // Names every key edit_body can set, so a key added there must also be added here to be echoed
  // in the receipt.
  return board_receipt(quarin_receipts::kRecordChange, "the edit of " + id + " was applied", show_command(id),
                       echoed_members(body, {"title", "goal", "hint", "description", "nickname", "acceptance",
                                             "verification"}));
}

}  // namespace

boost::asio::awaitable<Status> run_edit(RunContext& run, cli::QuarinCommand::Edit edit) {
  ORVEL_CO_ASSIGN_OR_RETURN(Json body, edit_body(edit));
  // Built before the post because body is moved into the request on the next line.
  WriteReceipt write = edit_write(edit.id, body);
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse thread,
                            co_await post_thread_action(*run.client, edit.id, "edit", std::move(body), "thread edit"));
  co_return show_accepted_write(run, thread, write, render_thread_receipt);
}

}  // namespace orvel::quarin
