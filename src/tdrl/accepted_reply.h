#pragma once

// How a `tdrl` write ends once Tindrel answered it with a success status: the
// write happened, whatever the status or the reply says beyond that, and
// sending it again to learn more would apply it twice.

#include <functional>
#include <string_view>

#include "lib/base/error.h"
#include "src/client/response.h"
#include "src/program/output.h"

namespace orvel {

/// What a verb shows of a reply. It fails when the reply lacks what it shows.
using ReplyView = std::function<Status(Output&, const ApiResponse&)>;

/// The ending of a write the service accepted: `view` of the reply when the
/// reply has what the view needs; otherwise no output, one warning saying
/// "<accepted> (Tindrel answered <status>)" and why nothing is shown, and
/// success. The view is written to a buffer first, so that only the reply's
/// shortcomings become the warning: a failed output stays a failure.
Status show_accepted_reply(Output& out, const ApiResponse& reply, std::string_view accepted,
                           const ReplyView& view);

/// How a change ends whose settings, read back, lack a value the command
/// shows: a default in its place might be just what the change replaced, so
/// nothing is shown, with or without `--json`. One warning says the change
/// was applied, that what was read back lacks its values, how to look again
/// (`check`: "check it with <command>") and `why`; and success.
Status read_back_unshown(std::string_view check, const Error& why);

/// The view of a verb whose reply is its output: the reply as received
/// (`print_reply`). An empty one (a 204) has nothing to show, not even
/// under `--json`.
Status print_accepted_reply(Output& out, const ApiResponse& reply);

}  // namespace orvel
