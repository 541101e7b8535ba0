#pragma once

// What the environment says about who acts: the persona an agent names, an
// explicit token that overrides it, and the guard on operator actions. Free
// of the command records, so that a runner that only guards does not depend
// on every group's commands.

#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace orvel {

/// The persona slug ORVEL_AGENT names: valid UTF-8, trimmed of Unicode white
/// space, non-empty; none otherwise. Does not look at ORVEL_TOKEN.
std::optional<std::string> agent_slug();

/// True when ORVEL_TOKEN is present with at least one byte: an explicit token
/// decides the identity, so the agent environment is ignored.
bool token_in_force();

/// Fails with the operator-action refusal unless the environment allows acting
/// on the persona `target_slug`: a token is in force, there is no agent slug,
/// or the agent slug is exactly the target.
Status require_operator(std::string_view target_slug);

/// The refusal's text, shared by the policy and the operator guard.
inline constexpr const char kOperatorActionRefusal[] =
    "operator action \xE2\x80\x94 run without ORVEL_AGENT";

}  // namespace orvel
