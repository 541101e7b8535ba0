#pragma once

#include <optional>
#include <string>

#include "lib/plexa-protocol/source/tool.h"
#include "lib/plexa-source-client/tools/toolkit.h"

namespace orvel::source_client {

/// The text of one file: a range of lines, a range of bytes, or the next
/// chunk, with the whole file's hash and one evidence record. Only regular
/// UTF-8 files within the readable bound that hold no private key are read,
/// and each read goes into the run's ledger, so a file that changes during
/// the run is refused the second time.
ToolOutcome tool_source_read(const ToolCallContext& context, const plexa::source::SourceReadArgumentsV1& arguments,
                             const std::optional<std::string>& continuation);

}  // namespace orvel::source_client
