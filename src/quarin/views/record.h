#pragma once

// The board's records (threads, pages of threads and what they hold) are read
// by key from the JSON the client returns, never decoded into structures: a
// view must show what it can of a thread whatever the board leaves out or
// sends in another type, so each reader below turns a missing or mistyped
// value into "absent" instead of failing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "lib/base/json/lenient_member.h"

namespace orvel::quarin {

using Json = nlohmann::ordered_json;

/// The value of `key` when `record` is an object holding it (a null
/// included), else none. Keys whose presence alone matters are read with it.
using json::member;

/// The value of `key` unless it is missing or null: the board says "none"
/// (no home, waiting on nothing, not parked) with a null as well as by
/// leaving the key out.
const Json* held(const Json& record, std::string_view key);

/// A string value; empty for anything else.
std::string_view text_of(const Json& value);
/// The string at `key`; empty when missing, null or of another type.
std::string_view text(const Json& record, std::string_view key);
/// The string at `key` when it is a non-empty string.
std::optional<std::string_view> filled_text(const Json& record, std::string_view key);

/// A number that is a whole number fitting 64 signed bits, written without
/// fraction or exponent (5.0 and 5e0 are not integers here).
std::optional<std::int64_t> integer_of(const Json& value);
std::optional<std::int64_t> integer(const Json& record, std::string_view key);

/// A whole number from 0 to the largest unsigned 64-bit value, written as
/// `integer_of` requires: counts, indexes and totals.
std::optional<std::uint64_t> count_of(const Json& value);
std::optional<std::uint64_t> count(const Json& record, std::string_view key);

/// Any number at `key`, as hours.
std::optional<double> hours(const Json& record, std::string_view key);

/// True only for the JSON value true at `key`.
bool flag(const Json& record, std::string_view key);

/// The object or array at `key`, when the value has that type.
const Json* object(const Json& record, std::string_view key);
const Json* array(const Json& record, std::string_view key);
/// The array at `key` when it holds at least one element.
const Json* filled_array(const Json& record, std::string_view key);

/// `text` with every "_" shown as a space (states and stages).
std::string underscores_as_spaces(std::string_view text);

/// Nothing when `page` is a page of threads the listing can trust (an object
/// with `items`, a whole non-negative `total`, a `nextCursor` of null or 1 to
/// 256 bytes that only a page with items carries, at most `page_size` and
/// `total` items, each an object with an id of its own); else the one error
/// of every broken rule.
Status check_thread_page(const Json& page, std::size_t page_size);

/// The `total` of a page that passed `check_thread_page`.
std::uint64_t page_total(const Json& page);

}  // namespace orvel::quarin
