#pragma once

// What `orvel quarin tag` and `untag` print after the board changed a tag,
// and the table of every tag that `orvel quarin tags` prints.

#include <string>
#include <string_view>

#include "src/quarin/views/record.h"

namespace orvel::quarin {

/// "{name} → {n} thread(s)", then how many were already as wanted; `verb` is
/// the request's path word, "apply" or "remove".
void render_tag_receipt(std::string& out, std::string_view name, std::string_view verb, const Json& reply);

/// Each tag with its thread counts in aligned columns, or "nothing is tagged
/// yet.".
void render_tags(std::string& out, const Json& reply);

}  // namespace orvel::quarin
