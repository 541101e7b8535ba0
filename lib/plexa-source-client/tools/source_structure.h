#pragma once

#include "lib/plexa-protocol/source/tool.h"
#include "lib/plexa-source-client/tools/toolkit.h"

namespace orvel::source_client {

/// A text file's headings as an outline (whatever its name), the first
/// `max_results` of them, with the file's hash and its whole line range.
/// Records nothing in the read ledger: it quotes no content.
ToolOutcome tool_source_structure(const ToolCallContext& context,
                                  const plexa::source::SourceStructureArgumentsV1& arguments);

}  // namespace orvel::source_client
