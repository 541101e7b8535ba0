#include "lib/base/json/lenient_member.h"

#include <nlohmann/json.hpp>

namespace orvel::json {

const std::string* string_member(const nlohmann::ordered_json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

std::string string_member_or(const nlohmann::ordered_json& value, const char* key, std::string_view fallback) {
  const std::string* member = string_member(value, key);
  return member != nullptr ? *member : std::string(fallback);
}

}  // namespace orvel::json
