#pragma once

#include <string>
#include <string_view>

#include "lib/plexa-protocol/source/tool.h"
#include "lib/plexa-source-client/tools/toolkit.h"

namespace orvel::source_client {

/// The wiki links of one note of a vault: the notes it links to, resolved
/// by path from the vault's root, and the notes whose links name it,
/// found by reading every other Markdown note. Each link with the line
/// that holds it, by path and line, optionally only those that point at
/// one block.
ToolOutcome tool_obsidian_links(const ToolCallContext& context,
                                const plexa::source::ObsidianLinksArgumentsV1& arguments);

/// What a link target and a note's path are compared by: the last
/// component, a lower-case ".md" taken off, ASCII letters lower-cased.
std::string note_link_key(std::string_view text);

}  // namespace orvel::source_client
