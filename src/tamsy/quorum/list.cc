// `orvel tamsy quorum list`: one page of the user's quorums.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "src/tamsy/error_replies.h"
#include "src/tamsy/quorum/quorum.h"
#include "src/tamsy/quorum/requests.h"
#include "src/tamsy/quorum_render.h"
#include "src/tamsy/tamsy.h"

namespace orvel {

namespace {

boost::asio::awaitable<Status> list_quorums(RunContext& run, ApiClient client, std::uint32_t page) {
  // Pages count from 1 on the command line and from 0 in the query, and 0 is not wrapped: page 3
  // sends page=2, while pages 0 and 1 both send page=0.
  const std::uint32_t index = page == 0 ? 0 : page - 1;
  QueryPairs query = {{"page", std::to_string(index)}};
  RequestPath path = {"v1", "tamsy", "quorums"};
  ORVEL_CO_ASSIGN_OR_RETURN(
      ApiResponse reply,
      expect_ok(co_await client.get_with_query(std::move(path), std::move(query)), "quorum list", std::nullopt));
  if (run.json) co_return print_reply(run.out, reply);
  ORVEL_CO_ASSIGN_OR_RETURN(QuorumsListDto page_read, decode_reply<QuorumsListDto>(reply.body, "payload"));
  co_return render_quorum_list(run.out, page_read);
}

}  // namespace

boost::asio::awaitable<Status> run_quorum_list(RunContext& run, cli::QuorumCommand::List command) {
  // acting_as applies the --as handle, so the page listed is that actor's.
  return list_quorums(run, acting_as(*run.client, std::move(command.act_as)), command.page);
}

}  // namespace orvel
