#include "src/tdrl/accepted_reply.h"

#include <unistd.h>

#include <string>
#include <utility>

#include "lib/base/line_text.h"
#include "src/client/unread_reply.h"

namespace orvel {

Status show_accepted_reply(Output& out, const ApiResponse& reply, std::string_view accepted,
                           const ReplyView& view) {
  std::string told = std::string(accepted) + " (Tindrel answered " + std::to_string(reply.status) + ")";
  StringOutput shown;
  if (Status s = view(shown, reply); !s) return accepted_unshown(std::move(told), std::move(s).error());
  return out.write_raw(shown.text());
}

Status read_back_unshown(std::string_view check, const Error& why) {
  std::string line = "warning: the change was applied, but what was read back lacks its values, so nothing is shown; " +
                     std::string(check);
  for (const std::string& message : why.chain()) line += ": " + message;
  FdOutput err(STDERR_FILENO);
  (void)err.write_line(one_line(line));
  return {};
}

Status print_accepted_reply(Output& out, const ApiResponse& reply) {
  if (reply.body.is_null() && reply.text.empty()) return Error("the reply is empty");
  return print_reply(out, reply);
}

}  // namespace orvel
