// `orvel tamsy source show`: one source of the account, by its full or its
// short id, and whether this machine can serve it.

#include <string>
#include <utility>

#include "lib/base/async/ready.h"
#include "src/client/response.h"
#include "src/client/url.h"
#include "src/tamsy/account_sources.h"
#include "src/tamsy/local_sources.h"
#include "src/tamsy/source/source.h"
#include "src/tamsy/source_records.h"

namespace orvel {

namespace {

boost::asio::awaitable<Status> show_source(RunContext& run, std::string source_id) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse response, co_await get_source(*run.client, source_id));
  if (run.json) co_return print_reply(run.out, response);
  ORVEL_CO_ASSIGN_OR_RETURN(SourceDto source, decode_source(response.body, "payload"));
  ORVEL_CO_ASSIGN_OR_RETURN(LocalSourceMap local, load_source_map());
  const LocalReadiness readiness = local_readiness(local, source.id);
  co_return render_source_detail(run.out, {std::move(source), readiness});
}

}  // namespace

boost::asio::awaitable<Status> run_source_show(RunContext& run, cli::SourceCommand::Show command) {
  if (Status s = check_path_segment(command.source_id); !s) return async::ready(std::move(s));
  return show_source(run, std::move(command.source_id));
}

}  // namespace orvel
