// `tdrl diff ready`: the one diff action a persona's run is attributed on.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "lib/base/async/ready.h"
#include "src/client/url.h"
#include "src/tdrl/diff/attribution_header.h"
#include "src/tdrl/diff/diff_action.h"
#include "src/tdrl/diff/diff_request.h"
#include "src/tdrl/tdrl.h"

namespace orvel {
namespace {

// What marking ready owns.
// g++ 12: see lib/base/async/COROUTINES.md, rule 3.
struct ReadyTask {
  // Borrowed: the client must outlive the coroutine that holds this task.
  const ApiClient& client;
  // The task's own copy of the command. Its name is moved into the request when the action is
  // posted.
  cli::DiffCommand::Ready command;
  nlohmann::ordered_json body;
  DiffOutput output;
};

boost::asio::awaitable<Status> mark_ready(std::unique_ptr<ReadyTask> task) {
  auto& [client, c, body, output] = *task;
  // The attribution header comes first, through a whoami request. A refusal there, such as a
  // persona without model or harness, ends the command before the mark-ready POST. `std::nullopt`
  // means no header is sent.
  ORVEL_CO_ASSIGN_OR_RETURN(std::optional<std::string> header,
                            co_await runtime_attribution_header(client, c.model, c.harness));
  co_return co_await post_diff_action(client, c.repo, std::move(c.name), "mark-ready",
                                      std::move(body), std::move(header), output);
}

}  // namespace

boost::asio::awaitable<Status> run_tdrl_diff_ready(RunContext& run, cli::DiffCommand::Ready ready) {
  Result<DiffOutput> output = diff_output(run);
  if (!output) return async::ready(Status(std::move(output).error()));
  // The body is built, and a conflicting description pair refused, before the diff name is
  // checked. An empty body is allowed here, so ready may post {}.
  auto body = diff_update_body(ready.target, ready.description, ready.description_file);
  if (!body) return async::ready(Status(std::move(body).error()));
  // A name of ".", ".." or "" is refused with no request sent.
  if (Status ok = check_path_segment(ready.name); !ok)
    return async::ready(Status(std::move(ok).error()));
  // The command, body and output are moved into one heap object that the coroutine owns, so they
  // live until it finishes.
  return mark_ready(std::unique_ptr<ReadyTask>(
      new ReadyTask{*run.client, std::move(ready), std::move(*body), std::move(*output)}));
}

}  // namespace orvel
