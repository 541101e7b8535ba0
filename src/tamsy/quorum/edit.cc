// `orvel tamsy quorum edit`: changes to a draft; what the command leaves out
// stays as it is.

#include <string>
#include <utility>

#include "lib/base/async/ready.h"
#include "lib/base/shell_quote.h"
#include "src/client/url.h"
#include "src/tamsy/error_replies.h"
#include "src/tamsy/quorum/quorum.h"
#include "src/tamsy/quorum/requests.h"
#include "src/tamsy/quorum_bodies.h"
#include "src/tamsy/quorum_render.h"
#include "src/tamsy/tamsy.h"

namespace orvel {

namespace {

// The client is taken by value so the coroutine owns it across suspension. The body goes by PUT to
// the quorum's draft path, where any 2xx accepts it.
boost::asio::awaitable<Status> edit_quorum(RunContext& run, ApiClient client, std::string id,
                                           nlohmann::ordered_json body) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply,
                            expect_accepted(co_await client.put(quorum_path(id, "draft"), std::move(body)),
                                            "quorum edit", quorum_not_owned(id)));
  // The message names the id as typed, and the suggested show command carries it shell-quoted.
  co_return print_summary(reply, run.json, run.out, "the draft of quorum " + id + " was changed",
                          render_updated_quorum, "orvel tamsy quorum show " + shell_quote(id));
}

}  // namespace

boost::asio::awaitable<Status> run_quorum_edit(RunContext& run, cli::QuorumCommand::Edit command) {
  // The id is checked before the body is built, so both refusals happen before any request.
  if (Status s = check_path_segment(command.args->id); !s) return async::ready(std::move(s));
  Result<nlohmann::ordered_json> body = edit_body(*command.args);
  // A body that edit_body rejects ends the command here, before the coroutine starts.
  if (!body) return async::ready<Status>(std::move(body).error());
  return edit_quorum(run, acting_as(*run.client, std::move(command.act_as)), std::move(command.args->id),
                     std::move(body).value());
}

}  // namespace orvel
