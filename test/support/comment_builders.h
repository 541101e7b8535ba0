#pragma once

// Tamsy's comment threads as JSON, with every required member filled in, so
// that a test names only the members it is about.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvel::testing {

/// One comment; `extra` members (author, counts, state…) are added last.
inline nlohmann::ordered_json comment_json(std::string id, std::optional<std::string> body = "text",
                                           std::vector<nlohmann::ordered_json> replies = {},
                                           nlohmann::ordered_json extra = nlohmann::ordered_json::object()) {
  nlohmann::ordered_json c = {{"id", std::move(id)}, {"created_at", "2026-03-01T10:00:00Z"}};
  if (body) c["body"] = *body;
  if (!replies.empty()) c["replies"] = std::move(replies);
  for (auto& [key, value] : extra.items()) c[key] = value;
  return c;
}

/// One page of a thread.
inline nlohmann::ordered_json thread_json(std::vector<nlohmann::ordered_json> comments, std::int64_t count,
                                          std::optional<std::string> next_cursor = std::nullopt,
                                          bool truncated = false) {
  nlohmann::ordered_json t = {{"comments", nlohmann::ordered_json::array()}, {"comment_count", count}};
  for (auto& c : comments) t["comments"].push_back(std::move(c));
  t["next_cursor"] = next_cursor ? nlohmann::ordered_json(*next_cursor) : nlohmann::ordered_json(nullptr);
  t["truncated"] = truncated;
  return t;
}

/// A PNG signature and padding: enough for the type check.
inline std::string tiny_png(char fill = 'a') { return std::string("\x89PNG\r\n\x1A\n", 8) + std::string(8, fill); }

}  // namespace orvel::testing
