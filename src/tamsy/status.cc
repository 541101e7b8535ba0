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
  const ApiClient& client = *run.client;
  Result<ApiResponse> response = co_await get_sources(client);
  if (!response) co_return std::move(response).error();
  Result<SourceListDto> list = decode_source_list(response->body, "sources");
  if (!list) co_return std::move(list).error();
  Result<LocalSourceMap> local = load_source_map();
  if (!local) co_return std::move(local).error();
  std::vector<SourceReadiness> pairs = pair_readiness(*local, std::move(list->sources));
  if (run.json) co_return print_json(run.out, source_json(pairs));
  co_return render_source_status(run.out, pairs);
}

}  // namespace orvel
