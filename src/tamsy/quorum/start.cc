// `orvel tamsy quorum start`: asks the gate to let the run begin, and tells
// what it answered and what to run next.

#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/base/async/ready.h"
#include "lib/base/line_text.h"
#include "lib/base/shell_quote.h"
#include "src/client/unread_reply.h"
#include "src/client/url.h"
#include "src/tamsy/cards/catalog.h"
#include "src/tamsy/error_replies.h"
#include "src/tamsy/gate.h"
#include "src/tamsy/quorum/quorum.h"
#include "src/tamsy/quorum/requests.h"
#include "src/tamsy/receipts.h"
#include "src/tamsy/tamsy.h"

namespace orvel {

namespace {

// Whether the quorum started or the gate held it is in the reply alone. A
// reply that does not tell, whatever is wrong with it, leaves one thing to
// say, with or without `--json`: the start was accepted, and where to see
// what became of it. The start happened, so that is no failure.
std::string how_to_look(std::string_view id) {
  return "whether it started is not known (`orvel tamsy quorum show " + shell_arguments({id}) + "` tells)";
}

Status start_not_known(const UnreadReply& unread, std::string_view id) {
  warn_unread_reply(unread, how_to_look(id));
  return {};
}

Status print_start(const ApiResponse& reply, std::string_view id, bool json, Output& out) {
  const std::string accepted = accepted_with_status("the start of quorum " + std::string(id) + " was accepted", reply);
  // Whatever success status brought it, the reply's state tells.
  std::optional<Error> unshown =
      unshown_because(reply, receipt_of(tamsy_receipts::kQuorumStateChange, std::string(accepted)));
  Result<QuorumStartDto> started =
      unshown ? Result<QuorumStartDto>(std::move(*unshown)) : decode_quorum_start(reply.body);
  if (json) {
    // An empty reply has no JSON to print.
    if (!reply.text.empty()) ORVEL_TRY(print_reply(out, reply));
  } else if (started) {
    ORVEL_TRY(render_start_reply(out, *started, shipped_catalog()));
  }
  // A state that held the start back says so even where the rest of the
  // reply cannot be read.
  if (std::optional<Error> held = start_state_error(id, reply.body)) return std::move(*held);
  if (!started) {
    std::string line = "warning: " + accepted + ", but " + how_to_look(id);
    for (const std::string& message : started.error().chain()) line += ": " + message;
    FdOutput err(STDERR_FILENO);
    (void)err.write_line(one_line(line));
  }
  return {};
}

boost::asio::awaitable<Status> start_quorum(RunContext& run, ApiClient client, std::string id,
                                            std::optional<std::string> acknowledge) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  if (acknowledge) body["acknowledged_decision_id"] = *acknowledge;
  Result<ApiResponse> response = co_await client.post(quorum_path(id, "start"), std::move(body));
  if (!response) {
    if (std::optional<UnreadReply> unread = client.take_unread_reply(response.error()))
      co_return start_not_known(*unread, id);
    co_return std::move(response).error();
  }
  if (response->status == 422 && is_gate_refusal(response->body))
    co_return render_gate_rejection(run.out, run.json, id, *response, shipped_catalog());
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply,
                            expect_accepted(std::move(response), "quorum start", quorum_not_owned(id)));
  co_return print_start(reply, id, run.json, run.out);
}

}  // namespace

boost::asio::awaitable<Status> run_quorum_start(RunContext& run, cli::QuorumCommand::Start command) {
  if (Status s = check_path_segment(command.id); !s) return async::ready(std::move(s));
  return start_quorum(run, acting_as(*run.client, std::move(command.act_as)), std::move(command.id),
                      std::move(command.acknowledge));
}

}  // namespace orvel
