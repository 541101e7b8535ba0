/*
 * Builds the request paths the ws verbs share, and the error they return when the board answers
 * 404.
 */
#include "src/quarin/ws/requests.h"

#include <utility>

namespace orvel::quarin {

// g++ 12: see lib/base/async/COROUTINES.md, rule 1.
RequestPath workstreams_path() { return {"api", "quarin", "workstreams"}; }
// The id goes in as one path segment.
RequestPath workstream_path(std::string id) { return {"api", "quarin", "workstreams", std::move(id)}; }

Error no_such_workstream(std::string_view id) {
  return Error("no workstream " + std::string(id) +
               ". Run `orvel quarin ws ls` to see what exists. A thread becomes one by gaining children.");
}

}  // namespace orvel::quarin
