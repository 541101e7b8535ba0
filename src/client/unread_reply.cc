/*
 * Builds one-line warnings on standard error for writes whose reply could not be read, and the
 * phrase naming which service answered a write with which status. `warn_unread_reply` joins the
 * error's chain and passes the line through `one_line`. `accepted_unshown` wraps it and returns
 * success.
 */
#include "src/client/unread_reply.h"

#include <unistd.h>

#include <string>

#include "lib/base/line_text.h"
#include "src/client/response.h"

namespace orvel {

void warn_unread_reply(const UnreadReply& unread, std::string_view unconfirmed, std::string_view shown_by) {
  std::string why;
  // Joins the chain's messages with ": " and puts nothing before the first, so messages a then b
  // give "a: b".
  for (const std::string& message : unread.why.chain()) why += (why.empty() ? "" : ": ") + message;
  std::string line =
      "warning: " + unread.accepted + ", but its reply could not be read, so " + std::string(unconfirmed) + ": " + why;
  if (!shown_by.empty()) line += "; see it with `" + std::string(shown_by) + "`";
  FdOutput err(STDERR_FILENO);
  (void)err.write_line(one_line(line));
}

Status accepted_unshown(std::string accepted, Error why) {
  warn_unread_reply(UnreadReply{std::move(accepted), std::move(why)}, "what it recorded is not shown");
  return {};
}

std::string accepted_with_status(std::string_view accepted, const ApiResponse& reply) {
  // An error names "Tindrel API"; what accepted a write is the service.
  const std::string_view service = reply.service == "Tindrel API" ? "Tindrel" : reply.service;
  return std::string(accepted) + " (" + std::string(service) + " answered " + std::to_string(reply.status) + ")";
}

}  // namespace orvel
