// `orvel tamsy comment list`: one page of a verdict's comments, with the
// command that reads the next; `--all` walks every page instead.

#include <optional>
#include <string>
#include <utility>

#include "lib/base/async/ready.h"
#include "src/client/url.h"
#include "src/tamsy/cards/comment_render.h"
#include "src/tamsy/comment/comment.h"
#include "src/tamsy/comment/requests.h"
#include "src/tamsy/comment/walk.h"

namespace orvel {

namespace {

boost::asio::awaitable<Status> list_comment_page(RunContext& run, cli::CommentCommand::List list) {
  const ApiClient& client = *run.client;
  const std::string& sort = cli::value_name(list.sort);
  if (run.json) {
    // Only printed: never held as a generic value, however large.
    ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await comment_page_reply(client, list.public_id, sort,
                                                                             list.limit, list.cursor, true));
    co_return print_json_or_error(run.out, reply, 200);
  }
  ORVEL_CO_ASSIGN_OR_RETURN(nlohmann::ordered_json page,
                            co_await fetch_comment_page(client, list.public_id, sort, list.limit, list.cursor));
  ORVEL_CO_ASSIGN_OR_RETURN(CommentThreadDto thread, decode_comment_thread(page));
  std::optional<std::string> resume;
  if (thread.next_cursor) resume = comment_list_next_command(list.public_id, sort, list.limit, *thread.next_cursor);
  co_return render_comment_page(run.out, thread, resume);
}

}  // namespace

boost::asio::awaitable<Status> run_comment_list(RunContext& run, cli::CommentCommand::List command) {
  if (Status s = check_path_segment(command.public_id); !s) return async::ready(std::move(s));
  if (command.all)
    return walk_comment_pages(*run.client, std::move(command.public_id), cli::value_name(command.sort),
                              command.limit, std::move(command.cursor), run.out, run.json);
  return list_comment_page(run, std::move(command));
}

}  // namespace orvel
