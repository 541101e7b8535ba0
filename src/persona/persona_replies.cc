/*
 * Reads the fields the persona verbs need out of service replies without relying on their shape:
 * members are fetched through the lenient accessors, whose null result is treated as an absent
 * member, and each reader answers with none or an Error. A grant list is read as capability wire
 * names, which remaining_capabilities filters against the capabilities being revoked. A token-list
 * reply is narrowed to one row by chosen_token_row, and approval_token then requires that row to
 * have a string id and a label that passes is_authorization_run_id.
 */
#include "src/persona/persona_replies.h"

#include <algorithm>

#include "lib/base/json/lenient_member.h"
#include "lib/base/line_text.h"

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
  // Reached only for a value outside the four enumerators, which then reads as "merge".
  return "merge";
}

Error token_foreign_error(std::string_view token_id) {
  return Error("token " + std::string(token_id) + " does not belong to this persona");
}

Error token_unlabelled_error(std::string_view token_id) {
  return Error("token " + cut_line(token_id) +
               " has no label; approvals bind to a labelled token \u2014 pass --token-id for a "
               "labelled one");
}

std::optional<std::vector<std::string>> parse_merge_grant(const nlohmann::ordered_json& reply,
                                                          std::string_view persona_id) {
  // A reply that is not an array reads as no grant.
  if (!reply.is_array()) return std::nullopt;
  for (const nlohmann::ordered_json& grant : reply) {
    const std::string* persona = json::string_member(grant, "persona_id");
    // Elements for other personas, or whose persona_id is not a string, are skipped without
    // failing the read.
    if (persona == nullptr || *persona != persona_id) continue;
    const nlohmann::ordered_json* capabilities = json::array_member(grant, "capabilities");
    // The grant_id only has to be present, of any type; a matching element lacking either member
    // is skipped, and a later element for the same persona may still qualify.
    if (json::member(grant, "grant_id") == nullptr || capabilities == nullptr) continue;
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
    // Wire names are compared, so names {merge, main_ff, tags} with revoked {kMainFf} leave
    // {merge, tags}.
    const bool dropped = std::any_of(revoked.begin(), revoked.end(), [&](cli::MergeCapability c) {
      return merge_capability_wire_name(c) == name;
    });
    if (!dropped) left.push_back(name);
  }
  return left;
}

Result<std::string> created_persona_id(const nlohmann::ordered_json& reply) {
  // A missing id, or one that is not a string, is the error.
  if (const std::string* id = json::string_member(reply, "id")) return *id;
  return Error("persona create response did not include id");
}

namespace {

using Json = nlohmann::ordered_json;

// The row `browse-approve` binds, before its id and label are checked.
Result<const Json*> chosen_token_row(const Json& tokens, const std::optional<std::string>& token_id) {
  for (const Json& row : tokens) {
    // With an explicit id, the first row with that id wins, whatever its revoked_at.
    if (token_id) {
      const std::string* id = json::string_member(row, "id");
      if (id != nullptr && *id == *token_id) return &row;
    } else {
      // A row without the member may be revoked for all the list says.
      const Json* revoked_at = json::member(row, "revoked_at");
      // Only a member that is present and null counts as active; a timestamp, or no member at all,
      // skips the row.
      if (revoked_at != nullptr && revoked_at->is_null()) return &row;
    }
  }
  // A requested id absent from the list is reported as belonging to another persona.
  if (token_id) return token_foreign_error(*token_id);
  return Error("persona has no active machine token; run `orvel persona ensure`");
}

}  // namespace

bool is_authorization_run_id(std::string_view label) {
  // Sizes are in bytes; an empty label, one over 128 bytes, or one with any byte outside the
  // listed ASCII set fails.
  if (label.empty() || label.size() > 128) return false;
  return std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == ':' || c == '-';
  });
}

Result<ApprovalToken> approval_token(const Json& token_list,
                                     const std::optional<std::string>& token_id) {
  const Json* tokens = json::array_member(token_list, "tokens");
  // The list has to carry a tokens array member; a reply that is itself an array fails here.
  if (tokens == nullptr)
    return Error("unexpected token-list response: missing tokens array");
  ORVEL_ASSIGN_OR_RETURN(const Json* row, chosen_token_row(*tokens, token_id));
  const std::string* id = json::string_member(*row, "id");
  // Without token_id the chosen row was picked by revoked_at alone, so its id may be missing or
  // not a string.
  if (id == nullptr) return Error("token row is missing an id");
  const std::string* label = json::string_member(*row, "label");
  // A label that is missing or not a string is refused as unlabelled.
  if (label == nullptr) return token_unlabelled_error(*id);
  if (!is_authorization_run_id(*label))
    return Error("this token's label (" + cut_line(*label) +
                 ") cannot be an authorization run id: the approval records the label as the run, "
                 "and a run id may only carry letters, digits and . _ : - (1-128 of them). Bind a "
                 "token whose label names the RUN \u2014 `orvel persona ensure <slug> --label "
                 "<run-scoped-label>` mints one on a fresh token \u2014 and pass it with --token-id.");
  return ApprovalToken{*id, *label};
}

}  // namespace orvel
