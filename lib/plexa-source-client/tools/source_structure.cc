#include "lib/plexa-source-client/tools/source_structure.h"

#include <algorithm>
#include <limits>

#include "lib/plexa-source-client/tools/content.h"
#include "lib/plexa-source-client/tools/markdown_outline.h"

namespace orvel::source_client {

using namespace plexa::source;

ToolOutcome tool_source_structure(const ToolCallContext& context, const SourceStructureArgumentsV1& arguments) {
  auto resolved = resolve_in_revision(context, arguments.logical_path);
  if (!resolved) return std::move(resolved).error();
  const ResolvedPath& path = *resolved;

  auto read = read_whole_text(context, path, {"file could not be read", "file is larger than the readable bound"});
  if (!read) return std::move(read).error();
  const TextFile& file = read->file;

  MarkdownOutline outline = parse_markdown_outline(file.text);
  const std::size_t kept = std::min<std::size_t>(outline.headings.size(), context.limits.max_results);
  std::vector<SourceOutlineNodeV1> nodes;
  nodes.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) {
    MarkdownHeading& h = outline.headings[i];
    nodes.push_back({std::move(h.title), h.level, {h.line, h.line}, std::move(h.block_id)});
  }

  ToolOutput output;
  output.result = new_tool_result(context, SourceOutlinePayloadV1{std::move(nodes)});
  output.result.logical_path = path.logical_path;
  output.result.content_hash = std::move(read->content_hash);
  const auto last_line = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(file.line_count(), std::numeric_limits<std::uint32_t>::max()));
  output.result.location = SourceLocationV1{1, last_line};
  return output;
}

}  // namespace orvel::source_client
