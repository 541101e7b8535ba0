// `orvel tamsy quorum show`: one quorum in detail, its sources by name.

#include <memory>
#include <string>
#include <utility>

#include "lib/base/async/ready.h"
#include "src/client/url.h"
#include "src/tamsy/cards/quorum_records.h"
#include "src/tamsy/error_replies.h"
#include "src/tamsy/quorum/quorum.h"
#include "src/tamsy/quorum/requests.h"
#include "src/tamsy/quorum_render.h"
#include "src/tamsy/source_records.h"
#include "src/tamsy/tamsy.h"

namespace orvel {

namespace {

// Decodes the whole reply into a heap-held detail, which is written only on success, so `detail`
// stays empty on failure. A body that cannot be decoded becomes an unreadable-response error
// naming Tamsy and the quorum, carrying the decoder's own error.
Status decode_detail(const nlohmann::ordered_json& body, std::unique_ptr<QuorumDetailDto>& detail) {
  Result<QuorumDetailDto> decoded = deserialize_quorum_detail(body);
  if (!decoded) return unreadable_response_error("Tamsy", "quorum", decoded.error());
  detail = std::make_unique<QuorumDetailDto>(std::move(decoded).value());
  return {};
}

// Text mode makes two requests: the quorum itself, then the names of the sources it cites. Under
// `--json` the reply is printed as it came and returns before decoding, so no source lookup is
// made. A 404 reads as `quorum_not_owned` rather than the generic HTTP error.
boost::asio::awaitable<Status> show_quorum(RunContext& run, ApiClient client, std::string id) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply,
                            expect_ok(co_await client.get(quorum_path(id)), "quorum", quorum_not_owned(id)));
  if (run.json) co_return print_reply(run.out, reply);
  // g++ 12: see lib/base/async/COROUTINES.md, rule 3.
  std::unique_ptr<QuorumDetailDto> detail;
  ORVEL_CO_TRY(decode_detail(reply.body, detail));
  // The names are looked up by the ids in the decoded detail, so this request cannot start before
  // the detail decodes.
  ORVEL_CO_ASSIGN_OR_RETURN(SourceNames names, co_await fetch_source_names(client, detail->source_ids));
  co_return render_quorum_detail(run.out, *detail, names);
}

}  // namespace

boost::asio::awaitable<Status> run_quorum_show(RunContext& run, cli::QuorumCommand::Show command) {
  // The id becomes a path segment, so it is refused before any request. `async::ready` wraps the
  // refusal in an already-finished awaitable because this function is not itself a coroutine.
  if (Status s = check_path_segment(command.id); !s) return async::ready(std::move(s));
  return show_quorum(run, acting_as(*run.client, std::move(command.act_as)), std::move(command.id));
}

}  // namespace orvel
