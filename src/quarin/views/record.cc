/*
 * Lenient readers over board JSON. Each reader returns an empty, absent or false value when a key
 * is missing or holds the wrong type, so views cope with a partial record instead of failing.
 * check_thread_page is the stricter gate a listing's page must pass, and page_total relies on it
 * having passed.
 */
#include "src/quarin/views/record.h"

#include <string>
#include <unordered_set>

namespace orvel::quarin {

const Json* held(const Json& record, std::string_view key) {
  const Json* value = member(record, key);
  // A null counts as absent here, unlike member, which returns it.
  return value && !value->is_null() ? value : nullptr;
}

std::string_view text_of(const Json& value) {
  if (!value.is_string()) return {};
  // The view points into value, so it is valid only as long as value is.
  return value.get_ref<const std::string&>();
}

std::string_view text(const Json& record, std::string_view key) {
  const std::string* t = json::string_member(record, key);
  return t ? std::string_view(*t) : std::string_view();
}

std::optional<std::string_view> filled_text(const Json& record, std::string_view key) {
  std::string_view t = text(record, key);
  // An empty string is treated like a missing one.
  if (t.empty()) return std::nullopt;
  return t;
}

std::optional<std::int64_t> integer_of(const Json& value) { return json::int64_value(value); }

std::optional<std::int64_t> integer(const Json& record, std::string_view key) {
  return json::int64_member(record, key);
}

std::optional<std::uint64_t> count_of(const Json& value) { return json::uint64_value(value); }

std::optional<std::uint64_t> count(const Json& record, std::string_view key) {
  return json::uint64_member(record, key);
}

std::optional<double> hours(const Json& record, std::string_view key) { return json::number_member(record, key); }

bool flag(const Json& record, std::string_view key) { return json::bool_member_or(record, key, false); }

const Json* object(const Json& record, std::string_view key) { return json::object_member(record, key); }

const Json* array(const Json& record, std::string_view key) { return json::array_member(record, key); }

const Json* filled_array(const Json& record, std::string_view key) {
  const Json* v = array(record, key);
  // An empty array is treated as absent, so callers can skip a heading that would have no entries.
  return v && !v->empty() ? v : nullptr;
}

std::string underscores_as_spaces(std::string_view text) {
  std::string out(text);
  // A byte-wise swap; for example, "in_flight" becomes "in flight".
  for (char& c : out)
    if (c == '_') c = ' ';
  return out;
}

namespace {

constexpr std::size_t kMaxCursorBytes = 256;

bool page_is_sound(const Json& page, std::size_t page_size) {
  if (!page.is_object()) return false;
  const Json* items = array(page, "items");
  if (!items) return false;
  const std::optional<std::uint64_t> total = count(page, "total");
  if (!total) return false;
  const Json* cursor = member(page, "nextCursor");
  if (!cursor) return false;
  // A page may not hold more items than were asked for, or more than its own total.
  if (items->size() > page_size || items->size() > *total) return false;
  // A string cursor must be non-empty, at most kMaxCursorBytes long, and come with items; a null
  // cursor marks the last page.
  if (!cursor->is_null()) {
    if (!cursor->is_string()) return false;
    const std::size_t bytes = cursor->get_ref<const std::string&>().size();
    if (bytes == 0 || bytes > kMaxCursorBytes || items->empty()) return false;
  }
  // The ids are views into page, which outlives the set; a repeated or empty id, or a non-object
  // item, fails the page.
  std::unordered_set<std::string_view> ids;
  for (const Json& item : *items) {
    std::string_view id = text(item, "id");
    if (!item.is_object() || id.empty() || !ids.insert(id).second) return false;
  }
  return true;
}

}  // namespace

Status check_thread_page(const Json& page, std::size_t page_size) {
  if (page_is_sound(page, page_size)) return {};
  return Error("invalid thread page: the Quarin server must support cursor pagination");
}

// at throws when total is missing, so call this only after check_thread_page has succeeded.
std::uint64_t page_total(const Json& page) { return page.at("total").get<std::uint64_t>(); }

}  // namespace orvel::quarin
