#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "src/cli/root.h"

namespace orvel {

/// What an agent environment does to one command: an agent must act as its
/// own persona where it may act at all, and must never take operator actions.
enum class AgentPolicy {
  kRunAsAgent,            // act as the persona named by ORVEL_AGENT
  kIgnoreAgent,           // act as the user
  kRefuseOperatorAction,  // not run under an agent
};

/// The persona slug ORVEL_AGENT names: valid UTF-8, trimmed of Unicode white
/// space, non-empty; none otherwise. Does not look at ORVEL_TOKEN.
std::optional<std::string> agent_slug();

/// True when ORVEL_TOKEN is present with at least one byte: an explicit token
/// decides the identity, so the agent environment is ignored.
bool token_in_force();

/// The policy of a parsed command, consulted only when an agent slug is in force.
AgentPolicy agent_policy(const cli::Commands& command);

/// Fails with the operator-action refusal unless the environment allows acting
/// on the persona `target_slug`: a token is in force, there is no agent slug,
/// or the agent slug is exactly the target.
Status require_operator(std::string_view target_slug);

/// The persona the command acts as (none: the user), or the refusal.
Result<std::optional<std::string>> acting_persona(const cli::Commands& command);

/// The refusal's text, shared by the policy and the operator guard.
inline constexpr const char kOperatorActionRefusal[] =
    "operator action \xE2\x80\x94 run without ORVEL_AGENT";

}  // namespace orvel
