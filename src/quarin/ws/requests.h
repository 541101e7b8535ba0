#pragma once

// What the `orvel quarin ws` verbs share: the workstreams' request paths and
// the error for a workstream the board does not know.

#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "src/client/api_client.h"

namespace orvel::quarin {

RequestPath workstreams_path();
RequestPath workstream_path(std::string id);

/// "no workstream {id}. …", the id exactly as the user typed it.
Error no_such_workstream(std::string_view id);

}  // namespace orvel::quarin
