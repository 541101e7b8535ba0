#pragma once

#include <optional>
#include <string>

#include "lib/base/error.h"
#include "src/app/root.h"
#include "src/program/agent_environment.h"

namespace orvel {

/// What an agent environment does to one command: an agent must act as its
/// own persona where it may act at all, and must never take operator actions.
enum class AgentPolicy {
  kRunAsAgent,            // act as the persona named by ORVEL_AGENT
  kIgnoreAgent,           // act as the user
  kRefuseOperatorAction,  // not run under an agent
};

/// The policy of a parsed command, consulted only when an agent slug is in force.
AgentPolicy agent_policy(const cli::Commands& command);

/// The persona the command acts as (none: the user), or the refusal.
Result<std::optional<std::string>> acting_persona(const cli::Commands& command);

}  // namespace orvel
