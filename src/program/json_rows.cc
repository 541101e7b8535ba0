/*
 * Splits a reply into rows, without copying: an array gives its elements in order, an object is
 * one row, and any other JSON value is refused.
 */
#include "src/program/json_rows.h"

#include <nlohmann/json.hpp>

namespace orvel {

Result<std::vector<const nlohmann::ordered_json*>> json_rows(const nlohmann::ordered_json& reply) {
  std::vector<const nlohmann::ordered_json*> rows;
  if (reply.is_array()) {
    // An empty array gives an empty list, not an error.
    rows.reserve(reply.size());
    for (const auto& element : reply) rows.push_back(&element);
  } else if (reply.is_object()) {
    rows.push_back(&reply);
  } else {
    return Error("expected JSON object or array");
  }
  return rows;
}

}  // namespace orvel
