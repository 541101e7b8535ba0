// `orvel tamsy source remove`: deletes a source from the account once the
// user agrees, and drops it from this machine's path map.

#include <optional>
#include <string>
#include <utility>

#include "lib/base/async/ready.h"
#include "lib/base/finish_on_signal.h"
#include "lib/base/line_text.h"
#include "lib/plexa-source-client/admission/path_map.h"
#include "src/client/response.h"
#include "src/client/url.h"
#include "src/client/write_receipt.h"
#include "src/tamsy/account_sources.h"
#include "src/tamsy/error_replies.h"
#include "src/tamsy/local_sources.h"
#include "src/tamsy/source/source.h"
#include "src/tamsy/source_records.h"

namespace orvel {

namespace {

// The account's source, then this machine's entry for it (`locked`); the
// reply of the removal, for its receipt.
boost::asio::awaitable<Result<ApiResponse>> remove_and_unmap(const ApiClient& client, std::string id,
                                                             LockedSourceMap* locked) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse deleted, co_await client.delete_(source_path(id)));
  // Any success status removed it, so this machine's entry goes too.
  if (deleted.status < 200 || deleted.status > 299) co_return tamsy_http_error(deleted.status, deleted.body, "source");
  if (locked && source_client::remove_path_map_source(locked->map(), id)) ORVEL_CO_TRY(locked->save());
  co_return deleted;
}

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

  // With an entry here, the removal and the entry's are one step a signal
  // does not split.
  const std::string id = one_line(source.id);
  std::optional<FinishOnSignal> stop;
  if (locked)
    stop.emplace("removing the source " + id + " from Tamsy and from this machine's source map",
                 "stopped: Tamsy may have removed the source " + id +
                     " while this machine's source map still holds it, where it does no harm; see `orvel tamsy "
                     "source list`");
  Result<ApiResponse> removed = co_await remove_and_unmap(client, source.id, locked ? &*locked : nullptr);
  if (stop)
    stop->settle(removed ? "stopped: Tamsy removed the source " + id +
                               " and this machine's source map no longer holds it; nothing else was done"
                         : removed.error().report() + "\nstopped.");
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse deleted, std::move(removed));
  // Any success status removed it, whatever the reply holds.
  co_return show_receipt(run.out, deleted,
                         receipt_of(cli::kWritesDone, "the source " + id + " was removed"),
                         false,
                         [&](Output& o, const ApiResponse&) { return print_source_removed(o, run.json, source); });
}

}  // namespace

boost::asio::awaitable<Status> run_source_remove(RunContext& run, cli::SourceCommand::Remove command) {
  if (Status s = check_path_segment(command.source_id); !s) return async::ready(std::move(s));
  return remove_source(run, std::move(command));
}

}  // namespace orvel
