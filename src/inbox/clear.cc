// `inbox clear`.

#include "lib/base/uuid.h"
#include "src/inbox/inbox.h"
#include "src/inbox/notifications.h"

namespace orvel {

boost::asio::awaitable<Status> run_inbox_clear(RunContext& run, cli::InboxCommand::Clear clear) {
  // Only the formatted id reaches the path; "clear" names the endpoint and "cleared" the reported
  // outcome.
  return inbox::mark_notification(run, format_uuid(clear.id), "clear", "cleared");
}

}  // namespace orvel
