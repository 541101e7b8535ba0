// `orvel tamsy verdict vote`: the user's community vote on a verdict, and
// the tally it leaves.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "lib/base/async/ready.h"
#include "lib/base/json/json.h"
#include "lib/base/json/record.h"
#include "lib/base/line_text.h"
#include "lib/base/shell_quote.h"
#include "src/client/response.h"
#include "src/client/url.h"
#include "src/tamsy/cards/verdict_records.h"
#include "src/tamsy/error_replies.h"
#include "src/tamsy/receipts.h"
#include "src/tamsy/tamsy.h"
#include "src/tamsy/verdict/verdict.h"

namespace orvel {

namespace {

/// The card's votes after a vote; no `viewer_vote` means the user has none.
struct VerdictVoteDto {
  VoteTallyDto tally;
  std::optional<std::string> viewer_vote;
  bool operator==(const VerdictVoteDto&) const = default;
};

const json::RecordDescriptor<VerdictVoteDto>& json_record(std::type_identity<VerdictVoteDto>) {
  static const auto d = json::RecordDescriptor<VerdictVoteDto>("VerdictVoteDto")
                            .required("tally", &VerdictVoteDto::tally)
                            .optional("viewer_vote", &VerdictVoteDto::viewer_vote);
  return d;
}

std::string_view direction_value(cli::VerdictVoteDirection direction) {
  if (direction.in_favor) return "for";
  if (direction.against) return "against";
  return "none";
}

boost::asio::awaitable<Status> vote_verdict(RunContext& run, ApiClient client, std::string public_id,
                                            cli::VerdictVoteDirection direction) {
  RequestPath path = verdict_path(public_id);
  path.emplace_back("vote");
  nlohmann::ordered_json body;
  body["direction"] = direction_value(direction);
  // No `client_operation_id`, so no Idempotency-Key: a vote is keyed to the
  // caller, and sending it twice moves the tally once.
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse response, co_await client.post(std::move(path), std::move(body)));
  if (response.status == 404) co_return verdict_not_found(public_id);
  if (response.status < 200 || response.status > 299)
    co_return tamsy_http_error(response.status, response.body, "verdict vote");
  constexpr std::string_view kAccepted = "the vote was counted";
  std::string shown_by = "orvel tamsy verdict show " + shell_quote(public_id);
  if (run.json) co_return print_accepted_record(run.out, response, true, kAccepted, std::move(shown_by));
  WriteReceipt write = receipt_of(tamsy_receipts::kVerdictVote, std::string(kAccepted), std::move(shown_by));
  // The vote just cast is what the receipt says of the user; only a cleared
  // vote may come back as none.
  if (direction.in_favor || direction.against) write.members.push_back(written("viewer_vote", MemberType::text));
  std::optional<VerdictVoteDto> read = accepted_record<VerdictVoteDto>(response, write);
  if (!read) co_return Status{};
  const VerdictVoteDto& vote = *read;
  co_return run.out.write_line("community vote: +" + std::to_string(vote.tally.for_count) + "/-" +
                               std::to_string(vote.tally.against_count) + " \xC2\xB7 you: " +
                               cut_line(vote.viewer_vote.value_or("none")));
}

}  // namespace

// g++ 12: see lib/base/async/COROUTINES.md, rule 2.
boost::asio::awaitable<Status> run_verdict_vote(RunContext& run, cli::VerdictCommand::Vote command) {
  if (Status s = check_path_segment(command.public_id); !s) return async::ready(std::move(s));
  return vote_verdict(run, acting_as(*run.client, std::move(command.act_as)), std::move(command.public_id),
                      command.direction);
}

}  // namespace orvel
