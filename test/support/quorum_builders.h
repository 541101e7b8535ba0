#pragma once

// Tamsy's quorum replies as JSON, with every required member filled in, so
// that a test names only the members it is about.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvel::testing {

/// One owned quorum, short: a list row or a create or edit reply.
struct SummaryJson {
  std::string id = "q1";
  std::string mode = "binary";
  std::string prompt = "Will rates fall by June?";
  std::string state = "draft";
  std::string created_at = "2026-01-05T10:00:00Z";

  nlohmann::ordered_json value() const {
    return {{"id", id}, {"mode", mode}, {"prompt", prompt}, {"state", state}, {"created_at", created_at}};
  }
};

inline std::string list_json(const std::vector<SummaryJson>& quorums, std::int64_t page, std::int64_t total) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const SummaryJson& q : quorums) rows.push_back(q.value());
  return nlohmann::ordered_json{{"page", page}, {"total", total}, {"quorums", rows}}.dump();
}

/// One quorum in full; `extra` members are added last as they are.
struct DetailJson {
  std::string id = "q1";
  std::string mode = "binary";
  std::string prompt = "Will rates fall by June?";
  std::vector<std::string> source_ids;
  std::string state = "draft";
  nlohmann::ordered_json extra = nlohmann::ordered_json::object();

  nlohmann::ordered_json value() const {
    nlohmann::ordered_json v = {{"id", id}, {"mode", mode}, {"prompt", prompt}, {"source_ids", source_ids},
                                {"state", state}};
    for (const auto& [key, member] : extra.items()) v[key] = member;
    return v;
  }
};

/// One finding of the gate, with its suggestions as they are.
inline nlohmann::ordered_json finding_json(std::string rule_id, std::optional<std::string> severity = std::nullopt,
                                           nlohmann::ordered_json suggestions = nlohmann::ordered_json::array()) {
  nlohmann::ordered_json v = {{"rule_id", rule_id}};
  if (severity) v["severity"] = *severity;
  v["suggestions"] = suggestions;
  return v;
}

/// The answer to a start (or a cancel).
inline std::string start_json(std::string state, std::optional<std::string> decision_id = std::nullopt,
                              nlohmann::ordered_json findings = nlohmann::ordered_json::array(),
                              std::string id = "q1") {
  nlohmann::ordered_json v = {{"id", id}, {"state", state}};
  if (decision_id) v["decision_id"] = *decision_id;
  v["findings"] = findings;
  return v.dump();
}

/// A start the gate refused; `details` as they are, or none.
inline std::string refusal_json(std::optional<nlohmann::ordered_json> details,
                                std::string message = "the gate refused this draft") {
  nlohmann::ordered_json error = {{"code", "gate_rejected"}, {"message", message}};
  if (details) error["details"] = *details;
  return nlohmann::ordered_json{{"error", error}}.dump();
}

}  // namespace orvel::testing
