// `orvel tamsy source remove`: deletes a source from the account once the
// user agrees, and drops it from this machine's path map.

#include <optional>
#include <utility>

#include "lib/base/async/ready.h"
#include "lib/plexa-source-client/admission/path_map.h"
#include "src/client/response.h"
#include "src/client/url.h"
#include "src/tamsy/account_sources.h"
#include "src/tamsy/error_replies.h"
#include "src/tamsy/local_sources.h"
#include "src/tamsy/source/source.h"
#include "src/tamsy/source_records.h"

namespace orvel {

namespace {

boost::asio::awaitable<Status> remove_source(RunContext& run, cli::SourceCommand::Remove args) {
  const ApiClient& client = *run.client;
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse found, co_await get_source(client, args.source_id));
  ORVEL_CO_ASSIGN_OR_RETURN(SourceDto source, decode_source(found.body, "source"));
  // The id Tamsy gave is what is deleted; checked like a typed one, before
  // the user is asked about a removal that could not be sent.
  ORVEL_CO_TRY(check_path_segment(source.id));
  ORVEL_CO_TRY(confirm_source_removal(source, args.yes, run.terminal));

  ORVEL_CO_ASSIGN_OR_RETURN(LocalSourceMap local, load_source_map());
  // No entry here (another machine's source): the file stays as it is, and
  // no lock or directory is made for it. Otherwise the map's lock is taken
  // before the account is asked: a map that could then not be written
  // would keep serving a source the account no longer has.
  std::optional<LockedSourceMap> locked;
  if (local.map.sources.contains(source.id)) {
    ORVEL_CO_ASSIGN_OR_RETURN(LockedSourceMap held, LockedSourceMap::lock(local.dir));
    locked.emplace(std::move(held));
  }

  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse deleted, co_await client.delete_(source_path(source.id)));
  if (deleted.status != 204) co_return tamsy_http_error(deleted.status, deleted.body, "source");

  if (locked && source_client::remove_path_map_source(locked->map(), source.id)) ORVEL_CO_TRY(locked->save());
  co_return render_source_removed(run.out, source);
}

}  // namespace

boost::asio::awaitable<Status> run_source_remove(RunContext& run, cli::SourceCommand::Remove command) {
  if (Status s = check_path_segment(command.source_id); !s) return async::ready(std::move(s));
  return remove_source(run, std::move(command));
}

}  // namespace orvel
