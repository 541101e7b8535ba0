// `orvel tamsy quorum create`: a draft quorum, with the sources it names
// looked up by name in the account's list first.

#include <string>
#include <utility>
#include <vector>

#include "lib/base/async/ready.h"
#include "lib/base/json/lenient_member.h"
#include "lib/base/line_text.h"
#include "lib/base/shell_quote.h"
#include "lib/base/utf8.h"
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

boost::asio::awaitable<Status> create_quorum(RunContext& run, ApiClient client, nlohmann::ordered_json body,
                                             std::vector<std::string> sources) {
  if (!sources.empty()) {
    RequestPath sources_path = {"v1", "tamsy", "sources"};
    ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse listed,
                              expect_ok(co_await client.get(std::move(sources_path)), "sources", std::nullopt));
    ORVEL_CO_TRY(attach_sources(listed.body, sources, body));
  }
  RequestPath path = {"v1", "tamsy", "quorums"};
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, expect_accepted(co_await client.post(std::move(path), std::move(body)),
                                                               "quorum", std::nullopt));
  // The draft is shown by its id where the reply holds one a line shows
  // whole, else in the list.
  const std::string* id = json::string_member(reply.body, "id");
  std::string shown_by = id && !id->empty() && shown_whole(*id)
                             ? "orvel tamsy quorum show " + shell_arguments({*id})
                             : "orvel tamsy quorum list";
  co_return print_summary(reply, run.json, run.out, "the quorum draft was created", render_created_quorum,
                          std::move(shown_by));
}

}  // namespace

boost::asio::awaitable<Status> run_quorum_create(RunContext& run, cli::QuorumCommand::Create command) {
  Result<nlohmann::ordered_json> body = create_body(*command.args);
  if (!body) return async::ready<Status>(std::move(body).error());
  return create_quorum(run, acting_as(*run.client, std::move(command.act_as)), std::move(body).value(),
                       std::move(command.args->sources));
}

}  // namespace orvel
