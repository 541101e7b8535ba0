#include "src/persona/persona_replies.h"

#include <algorithm>

namespace orvel {

std::string_view merge_capability_wire_name(cli::MergeCapability capability) {
  switch (capability) {
    case cli::MergeCapability::kMerge:
      return "merge";
    case cli::MergeCapability::kMainFf:
      return "main_ff";
    case cli::MergeCapability::kTags:
      return "tags";
    case cli::MergeCapability::kVarnoIntegrator:
      return "varno_integrator";
  }
  return "merge";
}

std::string cell_or_dash(const nlohmann::ordered_json& reply, std::string_view key) {
  if (reply.is_object()) {
    auto it = reply.find(key);
    if (it != reply.end() && it->is_string()) return it->get<std::string>();
  }
  return "\u2014";
}

Error token_foreign_error(std::string_view token_id) {
  return Error("token " + std::string(token_id) + " does not belong to this persona");
}

Error token_unlabelled_error(std::string_view token_id) {
  return Error("token " + std::string(token_id) +
               " has no label; approvals bind to a labelled token \u2014 pass --token-id for a "
               "labelled one");
}

std::optional<std::vector<std::string>> parse_merge_grant(const nlohmann::ordered_json& reply,
                                                          std::string_view persona_id) {
  if (!reply.is_array()) return std::nullopt;
  for (const nlohmann::ordered_json& grant : reply) {
    if (!grant.is_object()) continue;
    auto persona = grant.find("persona_id");
    if (persona == grant.end() || !persona->is_string() ||
        persona->get_ref<const std::string&>() != persona_id)
      continue;
    auto capabilities = grant.find("capabilities");
    if (!grant.contains("grant_id") || capabilities == grant.end() || !capabilities->is_array())
      continue;
    std::vector<std::string> names;
    for (const nlohmann::ordered_json& name : *capabilities)
      if (name.is_string()) names.push_back(name.get<std::string>());
    return names;
  }
  return std::nullopt;
}

std::vector<std::string> remaining_capabilities(const std::vector<std::string>& names,
                                                const std::vector<cli::MergeCapability>& revoked) {
  std::vector<std::string> left;
  for (const std::string& name : names) {
    const bool dropped = std::any_of(revoked.begin(), revoked.end(), [&](cli::MergeCapability c) {
      return merge_capability_wire_name(c) == name;
    });
    if (!dropped) left.push_back(name);
  }
  return left;
}

Result<std::string> created_persona_id(const nlohmann::ordered_json& reply) {
  if (reply.is_object()) {
    auto id = reply.find("id");
    if (id != reply.end() && id->is_string()) return id->get<std::string>();
  }
  return Error("persona create response did not include id");
}

}  // namespace orvel
