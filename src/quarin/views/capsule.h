#pragma once

// The capsule of `orvel quarin handoff`: a short markdown note that becomes
// the record the board keeps on the thread. The board acts on it; the client
// only reads the note, sends it and reports.

#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "src/quarin/views/record.h"

namespace orvel::quarin {

/// The request body of a capsule: its headline (the first non-blank line),
/// the bullets of its `## done`, `## next` and `## watch out` sections, the
/// other text as paragraphs, then the addressee of `to` ("persona:<slug>" or
/// "user:<name>") and `next` as the next stage, each only when given. A bad
/// `to` is refused before the text is read.
Result<Json> parse_capsule(std::string_view capsule, const std::optional<std::string>& to,
                           const std::optional<std::string>& next);

}  // namespace orvel::quarin
