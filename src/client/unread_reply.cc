#include "src/client/unread_reply.h"

#include <unistd.h>

#include <string>

#include "lib/base/line_text.h"
#include "src/client/response.h"
#include "src/program/output.h"

namespace orvel {

void warn_unread_reply(const UnreadReply& unread, std::string_view unconfirmed) {
  std::string why;
  for (const std::string& message : unread.why.chain()) why += (why.empty() ? "" : ": ") + message;
  FdOutput err(STDERR_FILENO);
  (void)err.write_line(one_line("warning: " + unread.accepted + ", but its reply could not be read, so " +
                                std::string(unconfirmed) + ": " + why));
}

Status accepted_unshown(std::string accepted, Error why) {
  warn_unread_reply(UnreadReply{std::move(accepted), std::move(why)}, "what it recorded is not shown");
  return {};
}

std::string accepted_with_status(std::string_view accepted, const ApiResponse& reply) {
  return std::string(accepted) + " (" + std::string(reply.service) + " answered " + std::to_string(reply.status) + ")";
}

Status print_accepted_record(Output& out, const ApiResponse& reply, std::string_view accepted,
                            std::uint16_t expected) {
  std::string told = accepted_with_status(accepted, reply);
  if (reply.status != expected) return accepted_unshown(std::move(told), other_success_status(reply.status, expected));
  // `null` would be no record of what was done.
  if (reply.text.empty() && reply.body.is_null()) return accepted_unshown(std::move(told), Error("the reply is empty"));
  return print_reply(out, reply);
}

Error other_success_status(std::uint16_t status, std::uint16_t expected) {
  return Error("the service answered " + std::to_string(status) + " where " + std::to_string(expected) +
               " brings the record");
}

}  // namespace orvel
