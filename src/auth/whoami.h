#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace orvel {

/// The identity lines of `orvel whoami` for the service's reply, without a
/// final line feed.
std::string render_whoami(const nlohmann::ordered_json& reply, bool no_agent_environment);

}  // namespace orvel
