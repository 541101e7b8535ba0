#pragma once

// What the persona verbs read out of the services' replies. Kept apart from
// the verbs that send requests so that the readers can be fuzzed alone.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "src/cli/value_sets.h"

namespace orvel {

/// The capability as the code-review service's JSON spells it ("main_ff"),
/// where the command line says "main-ff".
std::string_view merge_capability_wire_name(cli::MergeCapability capability);

/// "token <id> does not belong to this persona".
Error token_foreign_error(std::string_view token_id);
/// "token <id> has no label; approvals bind to a labelled token — …".
Error token_unlabelled_error(std::string_view token_id);

/// The capability wire names of `persona_id`'s grant in a repository's list
/// of persona merge grants: the first element with that exact `persona_id`,
/// a `grant_id` and a `capabilities` array; its string elements in order.
/// None when no element qualifies (or the reply is not an array).
std::optional<std::vector<std::string>> parse_merge_grant(const nlohmann::ordered_json& reply,
                                                          std::string_view persona_id);

/// `names` without the wire names of `revoked`, the rest in order; names no
/// capability has stay.
std::vector<std::string> remaining_capabilities(const std::vector<std::string>& names,
                                                const std::vector<cli::MergeCapability>& revoked);

/// The string `id` of a persona-create reply, else
/// "persona create response did not include id".
Result<std::string> created_persona_id(const nlohmann::ordered_json& reply);

/// The machine token a browser approval binds: its id, and its label, which
/// the approval records as the run.
struct ApprovalToken {
  std::string id;
  std::string label;
  bool operator==(const ApprovalToken&) const = default;
};

/// The token `persona browse-approve` binds, from the persona's token-list
/// reply: the row with exactly `token_id` (revoked or not), else the first
/// row whose `revoked_at` is null. Refuses a row without a string id or
/// label, and a label that cannot be a run id.
Result<ApprovalToken> approval_token(const nlohmann::ordered_json& token_list,
                                     const std::optional<std::string>& token_id);

/// Whether `label` may name an authorization run: 1 to 128 bytes, each an
/// ASCII letter or digit, ".", "_", ":" or "-".
bool is_authorization_run_id(std::string_view label);

}  // namespace orvel
