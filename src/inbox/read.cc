// `inbox read`.

#include "lib/base/uuid.h"
#include "src/inbox/inbox.h"
#include "src/inbox/notifications.h"

namespace orvel {

boost::asio::awaitable<Status> run_inbox_read(RunContext& run, cli::InboxCommand::Read read) {
  return inbox::mark_notification(run, format_uuid(read.id), "read", "marked read");
}

}  // namespace orvel
