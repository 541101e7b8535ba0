// `persona browse-revoke`.

#include <string>
#include <utility>

#include "lib/base/json/json_writer.h"
#include "lib/base/json/lenient_member.h"
#include "lib/base/line_text.h"
#include "src/client/response.h"
#include "src/client/unread_reply.h"
#include "src/persona/persona.h"

namespace orvel {

namespace {

using Json = nlohmann::ordered_json;

}  // namespace

boost::asio::awaitable<Status> run_persona_browse_revoke(RunContext& run,
                                                         cli::PersonaCommand::BrowseRevoke args) {
  const ApiClient& client = *run.client;
  RequestPath path{"api", "me", "persona-browser", "revoke"};
  Json body{{"request_id", args.request_id}};
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await client.post(std::move(path), std::move(body)));
  if (!is_success(reply.status)) co_return api_status_error(reply);
  const std::string* status = json::string_member(reply.body, "status");
  if (status != nullptr && *status == "revoked") co_return run.out.write_line("revoked " + args.request_id);
  // A success status accepted the revocation; only the reply fails to
  // confirm it, and sending it again would tell no more.
  co_return accepted_unshown(accepted_with_status("the revocation of " + args.request_id + " was accepted", reply),
                             Error("unexpected revoke response: " + cut_line(json::to_compact(reply.body))));
}

}  // namespace orvel
