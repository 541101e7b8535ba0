// `orvel tamsy verdict show`: the card, then the passages it cites, each by
// its source's name.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/async/ready.h"
#include "src/client/response.h"
#include "src/client/url.h"
#include "src/tamsy/cards/verdict_records.h"
#include "src/tamsy/error_replies.h"
#include "src/tamsy/source_records.h"
#include "src/tamsy/verdict/verdict.h"
#include "src/tamsy/verdict_render.h"

namespace orvel {

namespace {

Status decode_card(const nlohmann::ordered_json& body, std::unique_ptr<VerdictCardDto>& card) {
  ORVEL_ASSIGN_OR_RETURN(VerdictCardDto decoded, decode_reply<VerdictCardDto>(body, "verdict"));
  card = std::make_unique<VerdictCardDto>(std::move(decoded));
  return {};
}

boost::asio::awaitable<Status> show_verdict(RunContext& run, std::string public_id) {
  const ApiClient& client = *run.client;
  RequestPath path = verdict_path(public_id);
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse response, co_await client.get(std::move(path)));
  if (response.status == 404) co_return verdict_not_found(public_id);
  if (response.status != 200) co_return tamsy_http_error(response.status, response.body, "verdict");
  if (run.json) co_return print_reply(run.out, response);
  // g++ 12: see lib/base/async/COROUTINES.md, rule 3.
  std::unique_ptr<VerdictCardDto> card;
  ORVEL_CO_TRY(decode_card(response.body, card));
  // Looked up before the first line, so that a refused lookup prints nothing.
  std::vector<std::string> cited = cited_source_ids(card->citations);
  ORVEL_CO_ASSIGN_OR_RETURN(SourceNames names, co_await fetch_source_names(client, std::move(cited)));
  ORVEL_CO_TRY(render_verdict_card(run.out, *card));
  co_return render_citations(run.out, card->citations, names);
}

}  // namespace

// g++ 12: see lib/base/async/COROUTINES.md, rule 2.
boost::asio::awaitable<Status> run_verdict_show(RunContext& run, cli::VerdictCommand::Show command) {
  if (Status s = check_path_segment(command.public_id); !s) return async::ready(std::move(s));
  return show_verdict(run, std::move(command.public_id));
}

}  // namespace orvel
