/*
 * Reads ORVEL_AGENT and ORVEL_TOKEN afresh on every call, with no caching, and uses them to decide
 * whether an operator action on a persona may go ahead.
 */
#include "src/program/agent_environment.h"

#include <cstdlib>

#include "lib/base/utf8.h"

namespace orvel {

std::optional<std::string> agent_slug() {
  const char* value = std::getenv("ORVEL_AGENT");
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  std::string_view slug = trim_white_space(value);
  if (slug.empty()) return std::nullopt;
  return std::string(slug);
}

bool token_in_force() {
  const char* token = std::getenv("ORVEL_TOKEN");
  return token != nullptr && *token != '\0';
}

// Any non-empty ORVEL_TOKEN allows the action before ORVEL_AGENT is even read; the target is
// compared with the trimmed agent slug exactly, untrimmed.
Status require_operator(std::string_view target_slug) {
  if (token_in_force()) return {};
  std::optional<std::string> agent = agent_slug();
  if (!agent || *agent == target_slug) return {};
  return Error(kOperatorActionRefusal);
}

}  // namespace orvel
