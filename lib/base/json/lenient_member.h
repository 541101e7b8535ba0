#pragma once

// Reading a reply that is looked at rather than decoded: where the strict
// reader refuses a document of the wrong shape, these take what is there and
// treat anything else as missing. Every reader takes any value: one that is
// not an object has no members, and a member of another type than the one
// asked for is missing too. A null member is missing to every typed reader;
// `member` alone sees it, for keys whose presence is what counts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orvel::json {

/// The member `key` of `value` when `value` is an object holding it (a null
/// included); null otherwise.
const nlohmann::ordered_json* member(const nlohmann::ordered_json& value, std::string_view key);

/// True when the member `key` is there with any value but null: a field
/// whose being set is the answer (`revoked_at`, `archived_at`).
bool member_is_set(const nlohmann::ordered_json& value, std::string_view key);

/// The member `key` of `value` when `value` is an object and the member is a
/// string; null when either is not so.
const std::string* string_member(const nlohmann::ordered_json& value, std::string_view key);

/// The same member as text, or `fallback` when it is not there as a string.
std::string string_member_or(const nlohmann::ordered_json& value, std::string_view key, std::string_view fallback);

/// A whole number in the range of the type. The strict reader keeps a number
/// written with a fraction or an exponent as a float, so 5.0 and 5e0 are not
/// whole numbers here, whatever their value; neither is a number out of range.
std::optional<std::int64_t> int64_value(const nlohmann::ordered_json& value);
std::optional<std::uint64_t> uint64_value(const nlohmann::ordered_json& value);

/// `int64_value` and `uint64_value` of the member `key`.
std::optional<std::int64_t> int64_member(const nlohmann::ordered_json& value, std::string_view key);
std::int64_t int64_member_or(const nlohmann::ordered_json& value, std::string_view key, std::int64_t fallback);
std::optional<std::uint64_t> uint64_member(const nlohmann::ordered_json& value, std::string_view key);
std::uint64_t uint64_member_or(const nlohmann::ordered_json& value, std::string_view key, std::uint64_t fallback);

/// Any number at `key`, whole or not, as a double.
std::optional<double> number_member(const nlohmann::ordered_json& value, std::string_view key);
double number_member_or(const nlohmann::ordered_json& value, std::string_view key, double fallback);

/// The boolean at `key`.
std::optional<bool> bool_member(const nlohmann::ordered_json& value, std::string_view key);
bool bool_member_or(const nlohmann::ordered_json& value, std::string_view key, bool fallback);

/// The object or array at `key`, in place; null when it is not one.
const nlohmann::ordered_json* object_member(const nlohmann::ordered_json& value, std::string_view key);
const nlohmann::ordered_json* array_member(const nlohmann::ordered_json& value, std::string_view key);

/// The same, or an empty object or array that lives as long as the program,
/// for callers that walk whatever is there.
const nlohmann::ordered_json& object_member_or_empty(const nlohmann::ordered_json& value, std::string_view key);
const nlohmann::ordered_json& array_member_or_empty(const nlohmann::ordered_json& value, std::string_view key);

}  // namespace orvel::json
