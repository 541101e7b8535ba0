#include "src/tdrl/accepted_reply.h"

#include <utility>

namespace orvel {

WriteReceipt tindrel_write(std::string accepted) {
  return {.accepted = std::move(accepted), .shows_record = true};
}

Status print_accepted_reply(Output& out, const ApiResponse& reply) {
  if (reply.body.is_null() && reply.text.empty()) return Error("the reply is empty");
  return print_reply(out, reply);
}

}  // namespace orvel
