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

/// The reply of a write: as `expect_ok`, except that every status in
/// 200–299 accepts it, for the verb to say so (`accepted_record`).
Result<ApiResponse> expect_accepted(Result<ApiResponse> response, std::string_view what,
                                    const std::optional<Error>& not_found);

/// How a write that gives back the quorum ends: the reply as received, or
/// the quorum it describes as `render` words it; a reply without it leaves
/// the write `accepted` with a warning (`accepted_record`) that names
/// `shown_by`, the command that shows the quorum, where one is known.
Status print_summary(const ApiResponse& reply, bool json, Output& out, std::string_view accepted,
                     Status (*render)(Output&, const QuorumSummaryDto&), std::string shown_by = {});

/// The line of a delete or a restore on any success status, whatever the
/// reply holds: "quorum {id} {outcome}", or with `--json` the compact line
/// {"id":id,"outcome":outcome}; 404 is the quorum's own text, any other
/// status outside 2xx the verb's error.
Status quorum_admin_outcome(Result<ApiResponse> response, std::string_view id, std::string_view outcome, bool json,
                            Output& out);

}  // namespace orvel
