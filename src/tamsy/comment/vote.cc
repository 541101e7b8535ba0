// `orvel tamsy comment vote`: the user's vote on a comment, and the tally it
// leaves.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/base/async/ready.h"
#include "lib/base/line_text.h"
#include "src/client/url.h"
#include "src/tamsy/cards/comment_records.h"
#include "src/tamsy/comment/comment.h"
#include "src/tamsy/comment/requests.h"
#include "src/tamsy/error_replies.h"
#include "src/tamsy/receipts.h"
#include "src/tamsy/tamsy.h"

namespace orvel {

namespace {

// `cast`: the vote is set, not cleared, so the reply must hold it.
Status print_comment_vote(const Result<ApiResponse>& response, bool json, Output& out, bool cast) {
  // A transport failure is returned unchanged, before any status is looked at.
  if (!response) return response.error();
  // Any 2xx status is accepted; clearing (delete) and casting (put) share this check.
  if (response->status < 200 || response->status > 299)
    return tamsy_http_error(response->status, response->body, "comment vote");
  constexpr std::string_view kAccepted = "the vote was counted";
  // Under json the accepted record is printed as received, with kAccepted as its message.
  if (json) return print_accepted_record(out, *response, true, kAccepted);
  WriteReceipt write = receipt_of(tamsy_receipts::kCommentVote, std::string(kAccepted));
  // Only a cast vote lists viewer_vote among the receipt's written members, so a cleared vote's
  // reply need not hold it.
  if (cast) write.members.push_back(written("viewer_vote", MemberType::text));
  std::optional<CommentTallyDto> read = accepted_record<CommentTallyDto>(*response, write);
  // When no tally can be read, the status is still success and no tally line is written here.
  if (!read) return {};
  const CommentTallyDto& tally = *read;
  // Prints upvotes, downvotes and the score as the service sent them, none computed here; with 3
  // up, 1 down and score 2 the line starts "+3/-1 (score 2)", and an absent viewer_vote shows as
  // "none".
  return out.write_line("+" + std::to_string(tally.upvotes) + "/-" + std::to_string(tally.downvotes) + " (score " +
                        std::to_string(tally.score) + ") \xC2\xB7 you: " +
                        cut_line(tally.viewer_vote.value_or("none")));
}

// g++ 12: see lib/base/async/COROUTINES.md, rule 4.
boost::asio::awaitable<Status> vote_comment(RunContext& run, ApiClient client, std::string comment_id,
                                            cli::VoteDirection direction) {
  // The path becomes v1/tamsy/comments/{id}/vote; clearing deletes it, casting puts a direction
  // there.
  RequestPath path = comment_path(std::move(comment_id));
  path.emplace_back("vote");
  if (direction.clear) {
    Result<ApiResponse> response = co_await client.delete_(std::move(path));
    co_return print_comment_vote(response, run.json, run.out, false);
  }
  nlohmann::ordered_json body;
  body["direction"] = direction.up ? "up" : "down";
  Result<ApiResponse> response = co_await client.put(std::move(path), std::move(body));
  co_return print_comment_vote(response, run.json, run.out, true);
}

}  // namespace

boost::asio::awaitable<Status> run_comment_vote(RunContext& run, cli::CommentCommand::Vote command) {
  // The id is checked as a path segment before any request; a bad one comes back as a ready status
  // and no coroutine starts.
  if (Status s = check_path_segment(command.comment_id); !s) return async::ready(std::move(s));
  // The client is swapped for one acting as act_as.
  return vote_comment(run, acting_as(*run.client, std::move(command.act_as)), std::move(command.comment_id),
                      command.direction);
}

}  // namespace orvel
