#pragma once

#include <optional>
#include <string>

#include "lib/plexa-protocol/source/tool.h"
#include "lib/plexa-source-client/tools/toolkit.h"

namespace orvel::source_client {

/// The matching lines of a source's text files, the smallest by path and
/// then line whatever the walk's order, each an evidence record that
/// quotes the line with its file's hash. A file gives at most its first 20
/// matching lines. A page that could not hold every match leaves a cursor
/// after its last line, from which a continued call goes on exactly.
ToolOutcome tool_source_search(const ToolCallContext& context,
                               const plexa::source::SourceSearchArgumentsV1& arguments,
                               const std::optional<std::string>& continuation);

}  // namespace orvel::source_client
