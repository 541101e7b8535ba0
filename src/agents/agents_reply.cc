#include "src/agents/agents_reply.h"

#include "lib/base/json/lenient_member.h"

namespace orvel {

namespace {

bool is_note_not_found(const ApiResponse& reply) {
  if (reply.status != 404) return false;
  const std::string* error = json::string_member(reply.body, "error");
  return error != nullptr && *error == "note_not_found";
}

}  // namespace

Status print_agents_reply(Output& out, const ApiResponse& reply) {
  // A commit without a note is an answer, not a failure; any other 404 (an
  // unknown repository or commit) is.
  if (is_note_not_found(reply)) return out.write("not tagged\n");
  return print_json_or_error(out, reply, 200);
}

}  // namespace orvel
