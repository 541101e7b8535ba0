#include "src/tdrl/accepted_reply.h"

#include <string>
#include <utility>

#include "src/client/unread_reply.h"

namespace orvel {

Status show_accepted_reply(Output& out, const ApiResponse& reply, std::string_view accepted,
                           const ReplyView& view) {
  std::string told = std::string(accepted) + " (Tindrel answered " + std::to_string(reply.status) + ")";
  StringOutput shown;
  if (Status s = view(shown, reply); !s) return accepted_unshown(std::move(told), std::move(s).error());
  return out.write_raw(shown.text());
}

Status print_accepted_reply(Output& out, const ApiResponse& reply) {
  if (reply.body.is_null() && reply.text.empty()) return Error("the reply is empty");
  return print_reply(out, reply);
}

}  // namespace orvel
