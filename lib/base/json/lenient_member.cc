/*
 * Looks up members of a generic JSON value without failing. Each accessor returns null, nullopt or
 * the caller's fallback when the value is not an object, the key is absent, or the member has
 * another type. The typed getters build on `member`, and the `_or` forms only add a default
 * through value_or. So a present member of the wrong type reads the same as a missing one.
 */
#include "lib/base/json/lenient_member.h"

#include <limits>

#include <nlohmann/json.hpp>

namespace orvel::json {

using Json = nlohmann::ordered_json;

const Json* member(const Json& value, std::string_view key) {
  // Arrays, scalars and null have no members, so every key counts as absent.
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

bool member_is_set(const Json& value, std::string_view key) {
  const Json* m = member(value, key);
  // A member holding JSON null counts as unset, the same as a missing key.
  return m != nullptr && !m->is_null();
}

const std::string* string_member(const Json& value, std::string_view key) {
  const Json* m = member(value, key);
  // The returned pointer points into `value` and stays valid only while that value is unchanged.
  return m != nullptr && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

std::string string_member_or(const Json& value, std::string_view key, std::string_view fallback) {
  const std::string* m = string_member(value, key);
  return m != nullptr ? *m : std::string(fallback);
}

std::optional<std::int64_t> int64_value(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    // Unsigned values above INT64_MAX are refused, so 9223372036854775808 gives nullopt and not a
    // wrapped negative.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint64_t> uint64_value(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // Negative integers are refused, so -1 gives nullopt and not 2^64 - 1. A float such as 3.0 is
  // refused by both integer getters.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::int64_t> int64_member(const Json& value, std::string_view key) {
  const Json* m = member(value, key);
  return m != nullptr ? int64_value(*m) : std::nullopt;
}

std::int64_t int64_member_or(const Json& value, std::string_view key, std::int64_t fallback) {
  return int64_member(value, key).value_or(fallback);
}

std::optional<std::uint64_t> uint64_member(const Json& value, std::string_view key) {
  const Json* m = member(value, key);
  return m != nullptr ? uint64_value(*m) : std::nullopt;
}

std::uint64_t uint64_member_or(const Json& value, std::string_view key, std::uint64_t fallback) {
  return uint64_member(value, key).value_or(fallback);
}

std::optional<double> number_member(const Json& value, std::string_view key) {
  const Json* m = member(value, key);
  if (m == nullptr || !m->is_number()) return std::nullopt;
  // Any number is accepted, integers included, and converted to double; integers beyond 2^53 may
  // come back rounded.
  return m->get<double>();
}

double number_member_or(const Json& value, std::string_view key, double fallback) {
  return number_member(value, key).value_or(fallback);
}

std::optional<bool> bool_member(const Json& value, std::string_view key) {
  const Json* m = member(value, key);
  // Only JSON booleans count; 0, 1 and "true" all give nullopt.
  if (m == nullptr || !m->is_boolean()) return std::nullopt;
  return m->get<bool>();
}

bool bool_member_or(const Json& value, std::string_view key, bool fallback) {
  return bool_member(value, key).value_or(fallback);
}

const Json* object_member(const Json& value, std::string_view key) {
  const Json* m = member(value, key);
  return m != nullptr && m->is_object() ? m : nullptr;
}

const Json* array_member(const Json& value, std::string_view key) {
  const Json* m = member(value, key);
  return m != nullptr && m->is_array() ? m : nullptr;
}

const Json& object_member_or_empty(const Json& value, std::string_view key) {
  // The empty value is a function-local static, so the returned reference outlives the call and
  // callers can iterate it without checking for absence.
  static const Json kEmpty = Json::object();
  const Json* m = object_member(value, key);
  return m != nullptr ? *m : kEmpty;
}

const Json& array_member_or_empty(const Json& value, std::string_view key) {
  static const Json kEmpty = Json::array();
  const Json* m = array_member(value, key);
  return m != nullptr ? *m : kEmpty;
}

}  // namespace orvel::json
