/*
 * Runs `persona create`. The wizard settles the input, one operation id keys the create request,
 * and an id derived from it keys the verification-mail request. The persona must be created and
 * its id read from the reply before the verification mail can be requested. Every failure after
 * the create says the persona exists and tells the user to repeat with the same operation id.
 * persona_create_plan builds the printed plan from both replies and the input, and
 * set_reply_as_received then swaps each parsed reply for the host's own text.
 */
#include "src/persona/persona_create.h"

#include <string>
#include <string_view>
#include <utility>

#include "lib/base/json/as_written.h"
#include "lib/base/json/json_writer.h"
#include "lib/base/line_text.h"
#include "lib/base/shell_quote.h"
#include "src/cli/value_sets.h"
#include "src/client/response.h"
#include "src/persona/persona.h"
#include "src/persona/persona_commands.h"
#include "src/persona/persona_replies.h"

namespace orvel {

namespace {

using Json = nlohmann::ordered_json;

// Returns an object rather than a list when all current repos were requested, since no per-repo
// command can be written before the inherited repos load. Otherwise it returns an array with one
// command per listed repo, which is empty when none were listed.
Json merge_grants_command(std::string_view persona_id, const PersonaCreateInput& input) {
  if (input.merge_all_current_repos)
    return Json{{"mode", "all_current_repos"},
                {"message",
                 "Grant merge access from the UI or run per-repo commands after inherited repos "
                 "load."}};
  // Each capability adds " --capability " and its value name, and the same suffix goes onto every
  // repo's command.
  std::string capabilities;
  for (cli::MergeCapability capability : input.capabilities)
    capabilities += " --capability " + cli::value_name(capability);
  Json commands = Json::array();
  for (const std::string& repo : input.merge_grants)
    commands.push_back("orvel persona merge-grants " +
                       shell_arguments({repo}, shell_option("--grant", persona_id) + capabilities));
  return commands;
}

// Mirrors merge_grants_command: all_current_repos wins over any listed repos, and with neither the
// mode is "none".
std::string_view merge_grants_mode(const PersonaCreateInput& input) {
  if (input.merge_all_current_repos) return "all_current_repos";
  return input.merge_grants.empty() ? "none" : "selected_repos";
}

}  // namespace

// Only assembles JSON and sends no request. next holds the commands the user runs after verifying
// email, setup records the pending state of each follow-up, and operation_ids keeps both keys so a
// retry can reuse them.
Json persona_create_plan(Json persona_reply, Json verification_reply, std::string_view persona_id,
                         std::string_view create_operation_id,
                         std::string_view verification_operation_id,
                         const PersonaCreateInput& input) {
  // scope is read once and used in both next.git_identity_command and setup.git_identity, so the
  // two always agree.
  const std::string& scope = cli::value_name(input.git_identity);
  // "PATH" stays bare: it is a placeholder for the user to replace, not a
  // value the command would run with.
  const std::string key_path = input.git_cert_key_path ? shell_option("--key-path", *input.git_cert_key_path)
                                                       : std::string("--key-path PATH");

  Json next;
  next["step"] = "verify_email";
  next["message"] = "Check the persona inbox before creating credentials.";
  // The git-cert command names the persona by the slug from the input, with the key path or its
  // placeholder after it.
  next["git_cert_command"] =
      "orvel auth git-cert " + shell_option("--persona", input.slug) + " " + key_path;
  next["merge_grants_command"] = merge_grants_command(persona_id, input);
  // With scope kNone the member is set to JSON null rather than left out, so the key is present
  // either way.
  if (input.git_identity == cli::GitIdentityScope::kNone) {
    next["git_identity_command"] = nullptr;
  } else {
    next["git_identity_command"] = Json{{"scope", scope},
                                        {"message", "Set local Git identity after credentials are issued."},
                                        {"persona_id", persona_id}};
  }

  Json git_cert;
  // The mode follows whether a key path was given. Without one, key_path is null and the status
  // also waits for a path to be chosen.
  if (input.git_cert_key_path) {
    git_cert = Json{{"mode", "key_path"},
                    {"key_path", *input.git_cert_key_path},
                    {"status", "after_email_verification"}};
  } else {
    git_cert = Json{{"mode", "deferred"},
                    {"key_path", nullptr},
                    {"status", "after_email_verification_and_key_path_chosen"}};
  }
  Json capabilities = Json::array();
  for (cli::MergeCapability capability : input.capabilities)
    capabilities.push_back(merge_capability_wire_name(capability));
  Json setup;
  setup["git_cert"] = std::move(git_cert);
  setup["merge_grants"] = Json{{"mode", merge_grants_mode(input)},
                               {"repos", input.merge_grants},
                               {"capabilities", std::move(capabilities)},
                               {"status", "after_email_verification_and_repo_admin_check"}};
  setup["git_identity"] = Json{{"scope", scope}, {"status", "manual_after_credentials"}};

  // ordered_json keeps insertion order, so the plan prints persona, verification, operation_ids,
  // next and setup in that order.
  Json plan;
  plan["persona"] = std::move(persona_reply);
  plan["verification"] = std::move(verification_reply);
  plan["operation_ids"] = Json{{"persona_create", create_operation_id},
                               {"email_verification", verification_operation_id}};
  plan["next"] = std::move(next);
  plan["setup"] = std::move(setup);
  return plan;
}

namespace {

// The plan records both replies as the host wrote them: the generic value
// would round a long number and keep one of two repeated keys.
void set_reply_as_received(std::string& plan, std::string_view key, const ApiResponse& reply) {
  // An empty reply text leaves in place the parsed member that persona_create_plan already stored
  // under this key.
  if (reply.text.empty()) return;
  std::string value;
  // The reply text is compacted first, then spliced into the plan text under key in place of the
  // parsed value.
  json::append_compact_json_text(value, reply.text);
  plan = json::set_member_as_written(std::move(plan), key, value);
}

}  // namespace

boost::asio::awaitable<Status> run_persona_create(RunContext& run, cli::PersonaCreateArgs args) {
  const ApiClient& client = *run.client;
  // The wizard may prompt on run.terminal. Any error it returns ends the command before a request
  // is made.
  ORVEL_CO_ASSIGN_OR_RETURN(PersonaCreateInput input, run_persona_create_wizard(args, run.terminal));
  // The given client operation id is used when present; otherwise client_operation_id_or_new
  // supplies one, and its failure also ends the command before any request.
  ORVEL_CO_ASSIGN_OR_RETURN(std::string op, client_operation_id_or_new(input.client_operation_id));
  // Its own key, derived from the first, so that a retry repeats both
  // requests and the service can tell them apart.
  const std::string verification_op = op + ":email-verification";

  Json create_body{{"slug", input.slug}, {"display_name", input.display_name}, {"email", input.email}};
  if (input.icon_key) create_body["icon_key"] = *input.icon_key;
  create_body = with_client_operation_id(std::move(create_body), op);
  RequestPath create_path{"api", "me", "personas"};
  Result<ApiResponse> posted = co_await client.post(std::move(create_path), std::move(create_body));
  // From here on the persona exists: a failure says so, and how the same
  // operation id finishes the job without creating a second one.
  const std::string retry = "repeat the command with " + shell_option("--client-operation-id", op) + " to finish";
  // A failed post that take_unread_reply accepts is reported as a created persona with the retry
  // hint. Any other post failure is returned plainly on the next line.
  if (!posted && client.take_unread_reply(posted.error()))
    co_return std::move(posted).error().context("persona " + quoted_name(input.slug) +
                                                " was created, but no verification mail was requested; " + retry);
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse created, std::move(posted));
  // A non-success create status returns here, before any message claims the persona was created.
  if (!is_success(created.status)) co_return api_status_error(created);
  Result<std::string> read_id = created_persona_id(created.body);
  // Without a readable id the verification request cannot be addressed, so this case gets the same
  // created-but-not-mailed message and retry hint.
  if (!read_id)
    co_return std::move(read_id).error().context("persona " + quoted_name(input.slug) +
                                                 " was created, but no verification mail was requested; " + retry);
  const std::string id = std::move(*read_id);

  RequestPath verify_path{"api", "me", "personas", id, "email-verification"};
  Json verify_body = with_client_operation_id(Json::object(), verification_op);
  Result<ApiResponse> verification = co_await client.post(std::move(verify_path), std::move(verify_body));
  // requested stays OK unless the verification post failed or returned a non-success status.
  Status requested;
  if (!verification)
    requested = verification.error();
  else if (!is_success(verification->status))
    requested = api_status_error(*verification);
  if (!requested)
    co_return std::move(requested).error().context("persona " + quoted_name(input.slug) + " was created (id " +
                                                   one_line(id) + "), but its verification mail was not requested; " +
                                                   retry);

  // Dereferencing verification is sound here because requested passed. The plan is turned into
  // compact text first so set_reply_as_received can splice the replies into it.
  std::string plan = json::to_compact(persona_create_plan(std::move(created.body), std::move(verification->body),
                                                          id, op, verification_op, input));
  set_reply_as_received(plan, "persona", created);
  set_reply_as_received(plan, "verification", *verification);
  // The plan text is handed to show_json_as_received, and run.json decides how it is shown.
  co_return show_json_as_received(run.out, plan, run.json);
}

}  // namespace orvel
