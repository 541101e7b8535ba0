/*
 * Detects a repeated tool in one pass with a bitmask: each tool's enum value selects a bit, and
 * finding that bit already set means a duplicate.
 */
#include "lib/plexa-protocol/source/tool_name.h"

namespace orvel::plexa::source {

bool has_duplicate_tools(const std::vector<SourceToolNameV1>& tools) {
  unsigned seen = 0;
  for (SourceToolNameV1 tool : tools) {
    unsigned bit = 1u << static_cast<unsigned>(tool);
    if (seen & bit) return true;
    seen |= bit;
  }
  return false;
}

}  // namespace orvel::plexa::source
