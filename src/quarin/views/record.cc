#include "src/quarin/views/record.h"

#include <limits>
#include <string>
#include <unordered_set>

namespace orvel::quarin {

const Json* member(const Json& record, std::string_view key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

std::string_view text_of(const Json& value) {
  if (!value.is_string()) return {};
  return value.get_ref<const std::string&>();
}

std::string_view text(const Json& record, std::string_view key) {
  const Json* v = member(record, key);
  return v ? text_of(*v) : std::string_view();
}

std::optional<std::string_view> filled_text(const Json& record, std::string_view key) {
  std::string_view t = text(record, key);
  if (t.empty()) return std::nullopt;
  return t;
}

std::optional<std::int64_t> integer_of(const Json& value) {
  // The reader keeps fractions and exponents as floats, so only these two
  // kinds were written as plain whole numbers.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

std::optional<std::int64_t> integer(const Json& record, std::string_view key) {
  const Json* v = member(record, key);
  return v ? integer_of(*v) : std::nullopt;
}

std::optional<std::uint64_t> count_of(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::uint64_t> count(const Json& record, std::string_view key) {
  const Json* v = member(record, key);
  return v ? count_of(*v) : std::nullopt;
}

std::optional<double> hours(const Json& record, std::string_view key) {
  const Json* v = member(record, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

bool flag(const Json& record, std::string_view key) {
  const Json* v = member(record, key);
  return v && v->is_boolean() && v->get<bool>();
}

const Json* object(const Json& record, std::string_view key) {
  const Json* v = member(record, key);
  return v && v->is_object() ? v : nullptr;
}

const Json* array(const Json& record, std::string_view key) {
  const Json* v = member(record, key);
  return v && v->is_array() ? v : nullptr;
}

const Json* filled_array(const Json& record, std::string_view key) {
  const Json* v = array(record, key);
  return v && !v->empty() ? v : nullptr;
}

std::string underscores_as_spaces(std::string_view text) {
  std::string out(text);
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
  if (items->size() > page_size || items->size() > *total) return false;
  if (!cursor->is_null()) {
    if (!cursor->is_string()) return false;
    const std::size_t bytes = cursor->get_ref<const std::string&>().size();
    if (bytes == 0 || bytes > kMaxCursorBytes || items->empty()) return false;
  }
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

std::uint64_t page_total(const Json& page) { return page.at("total").get<std::uint64_t>(); }

}  // namespace orvel::quarin
