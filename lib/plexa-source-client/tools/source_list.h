#pragma once

#include <optional>
#include <string>

#include "lib/plexa-protocol/source/tool.h"
#include "lib/plexa-source-client/tools/toolkit.h"

namespace orvel::source_client {

/// One page of the admitted files and directories below a prefix, in byte
/// order of their paths, each marked with whether source.read could read
/// it. Pages are exact whatever order the walk visits in: each holds the
/// smallest paths after the previous page's last.
ToolOutcome tool_source_list(const ToolCallContext& context, const plexa::source::SourceListArgumentsV1& arguments,
                             const std::optional<std::string>& continuation);

}  // namespace orvel::source_client
