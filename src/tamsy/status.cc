// `orvel tamsy status`: how many of the account's sources this machine can
// serve and how many are attached now, then the table of them.

#include <utility>
#include <vector>

#include "src/client/response.h"
#include "src/tamsy/account_sources.h"
#include "src/tamsy/local_sources.h"
#include "src/tamsy/source_records.h"
#include "src/tamsy/tamsy.h"

namespace orvel {

boost::asio::awaitable<Status> run_status(RunContext& run, cli::TamsyCommand::Status) {
  ORVEL_CO_ASSIGN_OR_RETURN(AccountSources account, co_await fetch_account_sources(*run.client));
  std::vector<SourceReadiness> pairs = pair_readiness(account.local, std::move(account.sources));
  if (run.json) co_return print_json(run.out, source_json(pairs));
  co_return render_source_status(run.out, pairs);
}

}  // namespace orvel
