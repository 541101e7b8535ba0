// `persona browse-revoke`.

#include <string>
#include <utility>

#include "lib/base/json/json_writer.h"
#include "lib/base/json/lenient_member.h"
#include "lib/base/line_text.h"
#include "src/client/response.h"
#include "src/client/unread_reply.h"
#include "src/client/write_receipt.h"
#include "src/persona/persona.h"
#include "src/persona/receipts.h"

namespace orvel {

namespace {

using Json = nlohmann::ordered_json;

}  // namespace

// Posts the request id to the revoke endpoint. A non-success status returns the API status error
// before any receipt is shown, so the receipt path only ever sees accepted revocations.
boost::asio::awaitable<Status> run_persona_browse_revoke(RunContext& run,
                                                         cli::PersonaCommand::BrowseRevoke args) {
  const ApiClient& client = *run.client;
  RequestPath path{"api", "me", "persona-browser", "revoke"};
  // The request id is sent exactly as typed. Unlike browse-approve's request code, it is not
  // trimmed.
  Json body{{"request_id", args.request_id}};
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await client.post(std::move(path), std::move(body)));
  if (!is_success(reply.status)) co_return api_status_error(reply);
  // A success status accepted the revocation; a reply that does not
  // confirm it is the warning, and sending it again would tell no more.
  co_return show_receipt(
      run.out, reply,
      receipt_of(persona_receipts::kBrowseRevoke, "the revocation of " + args.request_id + " was accepted"),
      run.json, [&](Output& o, const ApiResponse& revoked) -> Status {
        if (run.json) return print_reply(o, revoked);
        // The status member is dereferenced without a check. Any value other than "revoked"
        // becomes an error that quotes the value, cut to one line.
        const std::string& status = *json::string_member(revoked.body, "status");
        if (status != "revoked") return Error("the reply's `status` is " + cut_line(status) + ", not revoked");
        // The printed id goes through one_line, so an id containing a line break cannot split the
        // output.
        return o.write_line("revoked " + one_line(args.request_id));
      });
}

}  // namespace orvel
