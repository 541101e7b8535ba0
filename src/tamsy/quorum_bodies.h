#pragma once

// The bodies that `quorum create` and `quorum edit` send, built from their
// command lines; a combination that cannot describe a quorum is refused here,
// before any request, with a message naming the flag to change.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "src/tamsy/command.h"

namespace orvel {

Result<nlohmann::ordered_json> create_body(const cli::CreateArgs& args);

/// Adds `source_ids` after every key already in the create body.
void attach_source_ids(nlohmann::ordered_json& body, const std::vector<std::string>& ids);

/// Always the four keys `prompt`, `mode`, `choices` and `unit`; null leaves a
/// field as the draft has it.
Result<nlohmann::ordered_json> edit_body(const cli::EditArgs& args);

}  // namespace orvel
