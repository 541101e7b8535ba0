// `orvel tamsy comment delete`: removes one of the user's comments.

#include <string>
#include <utility>

#include "lib/base/async/ready.h"
#include "src/client/url.h"
#include "src/client/write_receipt.h"
#include "src/tamsy/comment/comment.h"
#include "src/tamsy/comment/requests.h"
#include "src/tamsy/error_replies.h"
#include "src/tamsy/tamsy.h"

namespace orvel {

namespace {

// Sends the delete as the acting user. A failed request returns its error, a status outside
// 200–299 becomes the service's error for "comment", and any success status goes on to the
// receipt.
boost::asio::awaitable<Status> delete_comment(RunContext& run, ApiClient client, std::string comment_id) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse response, co_await client.delete_(comment_path(comment_id)));
  // Any success status deleted it, whatever the reply holds.
  if (response.status < 200 || response.status > 299)
    co_return tamsy_http_error(response.status, response.body, "comment");
  // show_receipt is given false for json, so its own JSON path goes unused. run.json reaches
  // print_outcome instead, which is handed both the text line and a status/id object.
  co_return show_receipt(run.out, response,
                         receipt_of(cli::kWritesDone, "comment " + comment_id + " was deleted"),
                         false, [&](Output& o, const ApiResponse&) {
                           return print_outcome(
                               o, run.json,
                               "deleted comment " + comment_id +
                                   " \xE2\x80\x94 removed from the thread; a placeholder remains only if replies hang "
                                   "off it.",
                               nlohmann::ordered_json{{"status", "deleted"}, {"id", comment_id}});
                         });
}

}  // namespace

boost::asio::awaitable<Status> run_comment_delete(RunContext& run, cli::CommentCommand::Delete command) {
  // The id is checked as a single path segment before any request, so a bad id is refused without
  // contacting the service, through an awaitable that is already ready.
  if (Status s = check_path_segment(command.comment_id); !s) return async::ready(std::move(s));
  return delete_comment(run, acting_as(*run.client, std::move(command.act_as)), std::move(command.comment_id));
}

}  // namespace orvel
