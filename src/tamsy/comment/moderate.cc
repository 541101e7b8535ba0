// `orvel tamsy comment moderate`: a moderator hides a comment or restores
// it.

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

namespace orvel {

namespace {

// Puts the new state on the comment's moderation path through the runner's own client, with no
// act-as.
boost::asio::awaitable<Status> moderate_comment(RunContext& run, std::string comment_id,
                                                cli::ModerateAction action) {
  RequestPath path = comment_path(std::move(comment_id));
  path.emplace_back("moderation");
  nlohmann::ordered_json body;
  // hide maps to "hidden" and anything else to "active", so restore needs no test of its own.
  body["state"] = action.hide ? "hidden" : "active";
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse response, co_await run.client->put(std::move(path), std::move(body)));
  if (response.status < 200 || response.status > 299)
    co_return tamsy_http_error(response.status, response.body, "comment moderation");
  constexpr std::string_view kAccepted = "the moderation was applied";
  // Under --json the accepted reply is printed whole, and no record is decoded.
  if (run.json) co_return print_accepted_record(run.out, response, true, kAccepted);
  std::optional<ModerationDto> read = accepted_record<ModerationDto>(
      response, receipt_of(tamsy_receipts::kCommentModerate, std::string(kAccepted)));
  // When the reply cannot be read as a moderation record, the command still succeeds, because the
  // service accepted the change.
  if (!read) co_return Status{};
  const ModerationDto& result = *read;
  std::string text;
  append_line(text, "comment " + cut_line(result.id) + " is now " + cut_line(result.state));
  // The note follows the state the service reports, not the action that was asked for.
  if (result.state == "hidden") text += "non-admin readers see it as a deleted placeholder; its replies stay visible.\n";
  co_return run.out.write(text);
}

}  // namespace

boost::asio::awaitable<Status> run_comment_moderate(RunContext& run, cli::CommentCommand::Moderate command) {
  if (Status s = check_path_segment(command.comment_id); !s) return async::ready(std::move(s));
  return moderate_comment(run, std::move(command.comment_id), command.action);
}

}  // namespace orvel
