// `orvel tamsy quorum rate`: whether the advice of a gate decision helped.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/base/async/ready.h"
#include "lib/base/line_text.h"
#include "src/client/url.h"
#include "src/tamsy/cards/quorum_records.h"
#include "src/tamsy/error_replies.h"
#include "src/tamsy/quorum/quorum.h"
#include "src/tamsy/quorum/requests.h"
#include "src/tamsy/receipts.h"

namespace orvel {

namespace {

// The 404 wording for a rating: it quotes the decision id as typed, gives the two causes and says
// where the id is printed.
Error gate_decision_not_found(std::string_view id) {
  return Error("no gate decision \"" + std::string(id) +
               "\" that you can rate. Either the id is wrong, or the decision belongs to another actor's start. The "
               "id is printed by the start the gate answered.");
}

boost::asio::awaitable<Status> rate_gate_decision(RunContext& run, std::string decision_id, cli::GateRating rating) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  // The body holds only the rating: "up" when the up flag is set, otherwise "down".
  body["rating"] = rating.up ? "up" : "down";
  // The decision id becomes its own path segment; run_quorum_rate checks it before this coroutine
  // runs.
  RequestPath path = {"v1", "tamsy", "gatekeeper", "decisions", decision_id, "rating"};
  // Any 2xx accepts the rating. The 404 error is built before the request is sent.
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply,
                            expect_accepted(co_await run.client->put(std::move(path), std::move(body)),
                                            "gate decision rating", gate_decision_not_found(decision_id)));
  constexpr std::string_view kAccepted = "the rating was recorded";
  // With --json the reply record is printed, carrying the accepted text.
  if (run.json) co_return print_accepted_record(run.out, reply, true, kAccepted);
  std::optional<GateRatingDto> read =
      accepted_record<GateRatingDto>(reply, receipt_of(tamsy_receipts::kQuorumRate, std::string(kAccepted)));
  // A reply without a readable rating record still counts as success, with the warning that
  // accepted_record gives.
  if (!read) co_return Status{};
  const GateRatingDto& rated = *read;
  // For decision d1 rated down this prints "rated gate decision d1: down", using the values from
  // the reply.
  co_return run.out.write_line("rated gate decision " + cut_line(rated.decision_id) + ": " + cut_line(rated.rating));
}

}  // namespace

boost::asio::awaitable<Status> run_quorum_rate(RunContext& run, cli::QuorumCommand::Rate command) {
  // A bad decision id fails here, before any request.
  if (Status s = check_path_segment(command.decision_id); !s) return async::ready(std::move(s));
  return rate_gate_decision(run, std::move(command.decision_id), command.rating);
}

}  // namespace orvel
