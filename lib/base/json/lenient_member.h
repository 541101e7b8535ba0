#pragma once

// Reading a reply that is looked at rather than decoded: where the strict
// reader refuses a document of the wrong shape, these take what is there and
// treat anything else as missing.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orvel::json {

/// The member `key` of `value` when `value` is an object and the member is a
/// string; null when either is not so.
const std::string* string_member(const nlohmann::ordered_json& value, const char* key);

/// The same member as text, or `fallback` when it is not there as a string.
std::string string_member_or(const nlohmann::ordered_json& value, const char* key, std::string_view fallback);

}  // namespace orvel::json
