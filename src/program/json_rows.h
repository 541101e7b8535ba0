#pragma once

#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/base/error.h"

namespace orvel {

/// The rows of a reply that is one object or an array of them: the array's
/// elements in order, or the object alone. The pointers are into `reply`,
/// which must outlive them. Anything else is "expected JSON object or array".
Result<std::vector<const nlohmann::ordered_json*>> json_rows(const nlohmann::ordered_json& reply);

}  // namespace orvel
