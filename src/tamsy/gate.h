#pragma once

// Tamsy's answer to `quorum start`: the outcome of each start state with the
// command that goes on, a start the gate refused, and the gate's findings,
// each worded by the catalog's sentence for its rule.

#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "src/client/response.h"
#include "src/program/output.h"
#include "src/tamsy/cards/catalog.h"
#include "src/tamsy/cards/quorum_records.h"

namespace orvel {

/// The reply of a start or a cancel; a body this build cannot read is the
/// unreadable-payload error.
Result<QuorumStartDto> decode_quorum_start(const nlohmann::ordered_json& body);

/// The outcome of the start and what to run next.
Status render_start_reply(Output& out, const QuorumStartDto& reply, const LazyCatalog& catalog);

/// The command's error for a start the gate held back ("revise",
/// "unavailable"); none when it went ahead or is still being decided. Reads
/// the body as it is, so that `--json` fails the same way.
std::optional<Error> start_state_error(std::string_view quorum_id, const nlohmann::ordered_json& body);

/// A reply that is the gate's refusal of the start (a 422 "gate_rejected").
bool is_gate_refusal(const nlohmann::ordered_json& body);

/// Prints the refusal (its findings, or the body under `--json`) and returns
/// the error the command fails with; never success.
Error render_gate_rejection(Output& out, bool json, std::string_view quorum_id, const ApiResponse& reply,
                            const LazyCatalog& catalog);

/// The refusal whose findings could not be read, pointing to `--json`.
Error gate_refusal_unreadable(std::string_view quorum_id, std::string_view message, const Error& error);

/// The findings, each with its mark, rule and suggested fixes. Every
/// sentence is looked up before the first line, so that a rule this build
/// cannot word prints none of them.
Status render_gate_findings(Output& out, const std::vector<GateFindingDto>& findings, const LazyCatalog& catalog);

}  // namespace orvel
