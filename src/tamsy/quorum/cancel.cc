// `orvel tamsy quorum cancel`: stops a run, and tells the state it is left
// in.

#include <string>
#include <utility>

#include "lib/base/async/ready.h"
#include "src/client/url.h"
#include "src/tamsy/error_replies.h"
#include "src/tamsy/gate.h"
#include "src/tamsy/quorum/quorum.h"
#include "src/tamsy/quorum/requests.h"

namespace orvel {

namespace {

boost::asio::awaitable<Status> cancel_quorum(RunContext& run, std::string id) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply,
                            expect_ok(co_await run.client->post(quorum_path(id, "cancel"),
                                                                nlohmann::ordered_json::object()),
                                      "quorum cancel", quorum_not_owned(id)));
  if (run.json) co_return print_reply(run.out, reply);
  ORVEL_CO_ASSIGN_OR_RETURN(QuorumStartDto state, decode_quorum_start(reply.body));
  co_return run.out.write_line("quorum " + state.id + " is " + state.state);
}

}  // namespace

boost::asio::awaitable<Status> run_quorum_cancel(RunContext& run, cli::QuorumCommand::Cancel command) {
  if (Status s = check_path_segment(command.id); !s) return async::ready(std::move(s));
  return cancel_quorum(run, std::move(command.id));
}

}  // namespace orvel
