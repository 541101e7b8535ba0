#include "src/quarin/ws/requests.h"

#include <utility>

namespace orvel::quarin {

// Outside the coroutines, as g++ 12 refuses a braced list inside one.
RequestPath workstreams_path() { return {"api", "quarin", "workstreams"}; }
RequestPath workstream_path(std::string id) { return {"api", "quarin", "workstreams", std::move(id)}; }

Error no_such_workstream(std::string_view id) {
  return Error("no workstream " + std::string(id) +
               ". Run `orvel quarin ws ls` to see what exists. A thread becomes one by gaining children.");
}

}  // namespace orvel::quarin
