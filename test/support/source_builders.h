#pragma once

// Tamsy's replies about hosted sources, built with every member a source
// has, so that a test names only what it is about.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvel::testing {

/// One source as Tamsy describes it.
struct SourceJson {
  std::string id = "5f0c1a2b-7d3e-4c1f-9a2b-3c4d5e6f7a8b";
  std::string display_name = "Notes";
  std::string kind = "directory";
  std::string adapter_policy = "default";
  bool attached = false;
  std::optional<std::string> last_attached_at;
  std::string created_at = "2025-03-01T09:30:00Z";

  nlohmann::ordered_json value() const {
    nlohmann::ordered_json v;
    v["id"] = id;
    v["display_name"] = display_name;
    v["kind"] = kind;
    v["adapter_policy"] = adapter_policy;
    v["attached"] = attached;
    if (last_attached_at) v["last_attached_at"] = *last_attached_at;
    v["created_at"] = created_at;
    return v;
  }
  std::string dump() const { return value().dump(); }
};

/// The reply of the account's source list.
inline std::string source_list_json(const std::vector<SourceJson>& sources) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const SourceJson& s : sources) list.push_back(s.value());
  nlohmann::ordered_json reply;
  reply["sources"] = std::move(list);
  return reply.dump();
}

}  // namespace orvel::testing
