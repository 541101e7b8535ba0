// `persona browse-approve`.

#include <string>
#include <string_view>
#include <utility>

#include "lib/base/json/lenient_member.h"
#include "lib/base/line_text.h"
#include "lib/base/utf8.h"
#include "src/client/response.h"
#include "src/client/unread_reply.h"
#include "src/client/write_receipt.h"
#include "src/persona/persona.h"
#include "src/persona/persona_commands.h"
#include "src/persona/persona_replies.h"
#include "src/persona/receipts.h"
#include "src/persona_tokens/machine_tokens.h"

namespace orvel {

namespace {

using Json = nlohmann::ordered_json;

// Turns the authorize reply into the command's result. A success status shows the browse-approve
// receipt. The statuses 403, 404 and 409 each get their own message, and any other status becomes
// the generic API status error.
Status report_authorization(const ApiResponse& reply, bool json, Output& out) {
  if (is_success(reply.status)) {
    // This accepted-text is paired with the browse-approve receipt kind by receipt_of and handed
    // to show_receipt together with the reply.
    constexpr std::string_view kAccepted = "the browser request was authorized";
    // What was approved is what the receipt states: each member is there.
    return show_receipt(out, reply, receipt_of(persona_receipts::kBrowseApprove, std::string(kAccepted)), json,
                        [json](Output& o, const ApiResponse& authorized) {
                          // In JSON mode the reply is printed as received, so the one-line summary
                          // below is built only for text output.
                          if (json) return print_reply(o, authorized);
                          const Json& body = authorized.body;
                          // Each stated member goes through cut_line before it joins the summary,
                          // so the printed result stays a single line.
                          auto stated = [&body](const char* key) {
                            return cut_line(*orvel::json::string_member(body, key));
                          };
                          return o.write_line("authorized: request " + stated("request_id") + " \u2192 " +
                                              stated("return_to") + " (session expires " + stated("expires_at") +
                                              ")");
                        });
  }
  // Only non-success statuses reach this switch, because every success status returned above.
  switch (reply.status) {
    case 403:
      return Error("approval denied: browser approval is a parent (user) action \u2014 run as the "
                   "user (not under a persona credential), and the code/token pair must be valid");
    case 404:
      return Error("approval code expired or unknown");
    case 409:
      return Error("request is not pending (already used or approved)");
    default:
      return api_status_error(reply);
  }
}

}  // namespace

// Runs in four steps: resolve the persona slug to its id, fetch that persona's machine tokens,
// choose the approving token with approval_token, then post the authorize request. An error in any
// step returns at once, so no authorize request is sent without a chosen token.
boost::asio::awaitable<Status> run_persona_browse_approve(RunContext& run,
                                                          cli::PersonaBrowseApproveArgs args) {
  const ApiClient& client = *run.client;
  ORVEL_CO_ASSIGN_OR_RETURN(PersonaRef persona,
                            co_await persona_id_by_slug(client, std::move(args.persona)));
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse tokens, co_await persona_machine_tokens(client, persona.id));
  // When args.token_id is absent, approval_token decides which of the listed tokens is used; its
  // failure ends the command before anything is posted.
  ORVEL_CO_ASSIGN_OR_RETURN(ApprovalToken token, approval_token(tokens.body, args.token_id));

  // Only the request code is trimmed of surrounding white space, so a pasted code with a trailing
  // newline still goes out bare. The chosen token's id and label are moved into the body because
  // the token is not used afterwards.
  Json body{{"request_code", std::string(trim_white_space(args.request_code))},
            {"source_token_id", std::move(token.id)},
            {"label", std::move(token.label)}};
  RequestPath path{"api", "me", "persona-browser", "authorize"};
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await client.post(std::move(path), std::move(body)));
  // run.json selects between printing the reply and printing the one-line summary.
  co_return report_authorization(reply, run.json, run.out);
}

}  // namespace orvel
