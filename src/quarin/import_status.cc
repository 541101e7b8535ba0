/*
 * `import-status` either hands the id to wait_import without a `submitted` text, so an unreadable
 * ticket fails the command, or reads the ticket once and prints it.
 */
#include "src/quarin/import_status.h"

#include <utility>

#include "src/quarin/import_ticket.h"

namespace orvel::quarin {

boost::asio::awaitable<Status> run_import_status(RunContext& run, cli::QuarinCommand::ImportStatus status) {
  if (status.wait)
    co_return co_await wait_import(*run.client, std::move(status.id), run.out, run.json, steady_wait_clock());
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse ticket, co_await fetch_import(*run.client, std::move(status.id)));
  co_return print_ticket(run.out, run.json, ticket);
}

}  // namespace orvel::quarin
