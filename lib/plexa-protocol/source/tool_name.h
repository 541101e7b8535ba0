#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

/// The seven tools through which a hosted run reads a local source. The order
/// is fixed: it is the order in which decoding errors list the names.
namespace orvel::plexa::source {

enum class SourceToolNameV1 : std::uint8_t {
  source_list,
  source_search,
  source_read,
  source_structure,
  obsidian_links,
  git_diff,
  git_history,
};

inline constexpr std::array<std::string_view, 7> kToolWireNames = {
    "source.list",    "source.search", "source.read", "source.structure",
    "obsidian.links", "git.diff",      "git.history",
};

/// The dotted name that the wire and every message use.
constexpr std::string_view wire_name(SourceToolNameV1 tool) {
  return kToolWireNames[static_cast<std::size_t>(tool)];
}

/// Whether some tool occurs twice; a bit per tool keeps this one pass.
bool has_duplicate_tools(const std::vector<SourceToolNameV1>& tools);

}  // namespace orvel::plexa::source
