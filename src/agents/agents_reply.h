#pragma once

#include "lib/base/error.h"
#include "src/client/response.h"
#include "src/program/output.h"

namespace orvel {

/// Prints the service's reading of a commit's attribution note: "not tagged"
/// for its 404 "note_not_found", the body of a 200 pretty-printed, and any
/// other reply as `api_status_error`.
Status print_agents_reply(Output& out, const ApiResponse& reply);

}  // namespace orvel
