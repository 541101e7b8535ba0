#include "src/tdrl/accepted_reply.h"

namespace orvel {

Status print_accepted_reply(Output& out, const ApiResponse& reply) {
  if (reply.body.is_null() && reply.text.empty()) return Error("the reply is empty");
  return print_reply(out, reply);
}

}  // namespace orvel
