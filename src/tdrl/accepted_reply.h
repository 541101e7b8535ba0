#pragma once

// What a `tdrl` write shows once Tindrel answered it with a success status
// (`show_receipt`): the write happened, whatever the status or the reply says
// beyond that, and sending it again to learn more would apply it twice.

#include <cstdint>
#include <string>

#include "lib/base/error.h"
#include "src/client/response.h"
#include "src/client/write_receipt.h"
#include "src/program/output.h"

namespace orvel {

/// The view of a verb whose reply is its output: the reply as received
/// (`show_reply`). An empty one (a 204) has nothing to show, not even
/// under `--json`.
Status print_accepted_reply(Output& out, const ApiResponse& reply, bool json);

}  // namespace orvel
