#pragma once

// What the quorum verbs share: the paths they address, and how a reply
// becomes the body a verb prints or the error that ends it.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/client/response.h"
#include "src/program/output.h"
#include "src/tamsy/cards/quorum_records.h"

namespace orvel {

RequestPath quorum_path(std::string id);
RequestPath quorum_path(std::string id, std::string tail);

/// The reply of a verb whose only success is 200 and whose 404 has its own
/// words: the accepted reply, or the error that ends the command.
Result<ApiResponse> expect_ok(Result<ApiResponse> response, std::string_view what,
                              const std::optional<Error>& not_found);

/// The reply as received, or the quorum it describes as `render` words it.
Status print_summary(const ApiResponse& reply, bool json, Output& out,
                     Status (*render)(Output&, const QuorumSummaryDto&));

/// The line of a delete or a restore: "quorum {id} {outcome}", or its JSON
/// object; 404 is the quorum's own text, any other status outside 2xx the
/// verb's error.
Status quorum_admin_outcome(Result<ApiResponse> response, std::string_view id, std::string_view outcome, bool json,
                            Output& out);

}  // namespace orvel
