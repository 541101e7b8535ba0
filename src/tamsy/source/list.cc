// `orvel tamsy source list`: the account's sources, each with whether this
// machine can serve it.

#include <utility>

#include "src/client/response.h"
#include "src/tamsy/account_sources.h"
#include "src/tamsy/local_sources.h"
#include "src/tamsy/source/source.h"
#include "src/tamsy/source_records.h"

namespace orvel {

boost::asio::awaitable<Status> run_source_list(RunContext& run, cli::SourceCommand::List) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse response, co_await get_sources(*run.client));
  if (run.json) co_return print_reply(run.out, response);
  ORVEL_CO_ASSIGN_OR_RETURN(SourceListDto list, decode_source_list(response.body, "payload"));
  ORVEL_CO_ASSIGN_OR_RETURN(LocalSourceMap local, load_source_map());
  co_return render_source_list(run.out, pair_readiness(local, std::move(list.sources)));
}

}  // namespace orvel
