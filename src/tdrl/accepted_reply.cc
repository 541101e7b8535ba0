/*
 * Shows a successful tdrl write reply as received, but fails when it has neither a JSON body nor
 * text.
 */
#include "src/tdrl/accepted_reply.h"

namespace orvel {

Status print_accepted_reply(Output& out, const ApiResponse& reply, bool json) {
  if (reply.body.is_null() && reply.text.empty()) return Error("the reply is empty");
  return show_reply(out, reply, json);
}

}  // namespace orvel
