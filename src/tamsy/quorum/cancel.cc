// `orvel tamsy quorum cancel`: stops a run, and tells the state it is left
// in.

#include <optional>
#include <string>
#include <utility>

#include "lib/base/async/ready.h"
#include "lib/base/line_text.h"
#include "lib/base/shell_quote.h"
#include "src/client/url.h"
#include "src/tamsy/error_replies.h"
#include "src/tamsy/quorum/quorum.h"
#include "src/tamsy/quorum/requests.h"
#include "src/tamsy/receipts.h"

namespace orvel {

namespace {

// The cancel is posted as an empty JSON object to the quorum's cancel path. Any 2xx accepts it,
// and a 404 becomes the not-owned error for this id.
boost::asio::awaitable<Status> cancel_quorum(RunContext& run, std::string id) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply,
                            expect_accepted(co_await run.client->post(quorum_path(id, "cancel"),
                                                                      nlohmann::ordered_json::object()),
                                            "quorum cancel", quorum_not_owned(id)));
  const std::string accepted = "the run of quorum " + id + " was cancelled";
  // shell_quote keeps the suggested command runnable when the id holds spaces or shell characters.
  std::string shown_by = "orvel tamsy quorum show " + shell_quote(id);
  if (run.json) co_return print_accepted_record(run.out, reply, true, accepted, std::move(shown_by));
  std::optional<QuorumStartDto> state =
      accepted_record<QuorumStartDto>(reply, receipt_of(tamsy_receipts::kQuorumWrite, accepted, std::move(shown_by)));
  // When no state can be read, accepted_record has already reported the cancel as accepted, so the
  // command still succeeds.
  if (!state) co_return Status{};
  // The id and state printed come from the reply, not from the id as typed.
  co_return run.out.write_line("quorum " + cut_line(state->id) + " is " + cut_line(state->state));
}

}  // namespace

boost::asio::awaitable<Status> run_quorum_cancel(RunContext& run, cli::QuorumCommand::Cancel command) {
  // The id is checked as a path segment before the coroutine starts, so a bad id fails without any
  // request.
  if (Status s = check_path_segment(command.id); !s) return async::ready(std::move(s));
  return cancel_quorum(run, std::move(command.id));
}

}  // namespace orvel
