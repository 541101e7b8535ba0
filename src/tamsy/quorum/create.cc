// `orvel tamsy quorum create`: a draft quorum, with the sources it names
// looked up by name in the account's list first.

#include <string>
#include <utility>
#include <vector>

#include "lib/base/async/ready.h"
#include "src/client/unread_reply.h"
#include "src/tamsy/quorum/quorum.h"
#include "src/tamsy/quorum/requests.h"
#include "src/tamsy/quorum_bodies.h"
#include "src/tamsy/quorum_render.h"
#include "src/tamsy/source_records.h"
#include "src/tamsy/tamsy.h"

namespace orvel {

namespace {

// The ids of the sources the command names, in its order, into the body.
Status attach_sources(const nlohmann::ordered_json& listed, const std::vector<std::string>& sources,
                      nlohmann::ordered_json& body) {
  ORVEL_ASSIGN_OR_RETURN(SourceListDto known, decode_source_list(listed, "sources"));
  ORVEL_ASSIGN_OR_RETURN(std::vector<const SourceDto*> resolved, resolve_sources(known.sources, sources));
  std::vector<std::string> ids;
  ids.reserve(resolved.size());
  for (const SourceDto* source : resolved) ids.push_back(source->id);
  attach_source_ids(body, ids);
  return {};
}

// The draft exists once the service answered 200, whatever its reply lacks.
Status report_created(const ApiResponse& reply, bool json, Output& out) {
  if (json) return print_reply(out, reply);
  Result<QuorumSummaryDto> quorum = decode_reply<QuorumSummaryDto>(reply.body, "payload");
  if (!quorum) return accepted_unshown("the quorum draft was created (Tamsy answered 200)", std::move(quorum).error());
  return render_created_quorum(out, *quorum);
}

boost::asio::awaitable<Status> create_quorum(RunContext& run, ApiClient client, nlohmann::ordered_json body,
                                             std::vector<std::string> sources) {
  if (!sources.empty()) {
    RequestPath sources_path = {"v1", "tamsy", "sources"};
    ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse listed,
                              expect_ok(co_await client.get(std::move(sources_path)), "sources", std::nullopt));
    ORVEL_CO_TRY(attach_sources(listed.body, sources, body));
  }
  RequestPath path = {"v1", "tamsy", "quorums"};
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply,
                            expect_ok(co_await client.post(std::move(path), std::move(body)), "quorum", std::nullopt));
  co_return report_created(reply, run.json, run.out);
}

}  // namespace

boost::asio::awaitable<Status> run_quorum_create(RunContext& run, cli::QuorumCommand::Create command) {
  Result<nlohmann::ordered_json> body = create_body(*command.args);
  if (!body) return async::ready<Status>(std::move(body).error());
  return create_quorum(run, acting_as(*run.client, std::move(command.act_as)), std::move(body).value(),
                       std::move(command.args->sources));
}

}  // namespace orvel
