/*
 * Decodes and encodes described records through RecordShape, the type-erased list of FieldBase
 * members that RecordDescriptor builds, each member reading and writing its own slot through a
 * void pointer to the record. Text decoding chooses the form by the first non-space character: `[`
 * reads members by position, `{` by key, and anything else is an invalid type. Decoding an already
 * parsed Value follows the same rules through read_array_elements and read_object_members. Writing
 * walks the members in declaration order, skipping omitted members and keys listed in left_out.
 * The detail helpers read the name of an externally tagged variant, given as a bare string or as
 * the one key of an object.
 */
#include "lib/base/json/record.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace orvel::json {

void RecordShape::add(std::unique_ptr<FieldBase> field) {
  // names_ stays index-aligned with fields_ and keeps declaration order, so unknown_field can list
  // every accepted key.
  names_.push_back(field->key());
  fields_.push_back(std::move(field));
}

// Linear search in declaration order; if two members share a key, the first one wins.
int RecordShape::find(std::string_view key) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i]->key() == key) return static_cast<int>(i);
  }
  return -1;
}

// Only kRequired members count as missing, so a kNullable member may be left out in object form
// even though array form requires it; only the first missing member in declaration order is
// reported.
DecodeStatus RecordShape::check_missing(const std::vector<bool>& seen) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (!seen[i] && fields_[i]->presence() == Presence::kRequired) return missing_field(fields_[i]->key());
  }
  return {};
}

// Maps elements to members one to one. For a three-member record whose second member is required,
// `[1]` fails as invalid length 1. Elements past the last member are not read here; end_seq in
// read_text meets them.
DecodeStatus RecordShape::read_seq_text(TextDecoder& d, void* record) const {
  bool first = true;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    bool has = false;
    ORVEL_JSON_TRY(d.next_element(first, has));
    if (has) {
      ORVEL_JSON_TRY(fields_[i]->read_text(d, record));
    } else if (Presence p = fields_[i]->presence(); p == Presence::kRequired || p == Presence::kNullable) {
      // The count names the first member that is missing, not how many came.
      return invalid_length(i, positional_phrase());
    }
  }
  return {};
}

// Unknown keys are either refused or have their value skipped. seen records which members were
// read, so check_missing can run after the last key.
DecodeStatus RecordShape::read_map_text(TextDecoder& d, void* record) const {
  std::vector<bool> seen(fields_.size());
  bool first = true;
  std::string key;
  while (true) {
    bool has = false;
    ORVEL_JSON_TRY(d.next_key(first, has, key));
    if (!has) break;
    int i = find(key);
    if (i < 0) {
      if (unknown_ == UnknownKeys::kRefuse) return unknown_field(key, names_);
      // The colon is consumed first so that skip_value starts at the value.
      ORVEL_JSON_TRY(d.colon());
      ORVEL_JSON_TRY(d.skip_value());
      continue;
    }
    // Only known keys are checked for repeats; an ignored unknown key may appear any number of
    // times.
    if (seen[i]) return duplicate_field(fields_[i]->key());
    seen[i] = true;
    ORVEL_JSON_TRY(d.colon());
    ORVEL_JSON_TRY(fields_[i]->read_text(d, record));
  }
  return check_missing(seen);
}

// The closing bracket is read even when the members failed, so a missing
// field or a short array is reported after it, and an error raised inside
// the record without a position gets the one where the record stopped.
DecodeStatus RecordShape::read_text(TextDecoder& d, void* record) const {
  auto c = d.peek_ws();
  if (!c) return d.peek_error("EOF while parsing a value");
  DecodeStatus s;
  if (*c == '[') {
    ORVEL_JSON_TRY(d.begin_compound());
    s = read_seq_text(d, record);
    d.leave_compound();
    DecodeStatus e = d.end_seq();
    // A success-valued status means no error, so an error from the members is kept and the closing
    // bracket's error only replaces a success.
    if (s) s = std::move(e);
  } else if (*c == '{') {
    ORVEL_JSON_TRY(d.begin_compound());
    s = read_map_text(d, record);
    d.leave_compound();
    DecodeStatus e = d.end_map();
    if (s) s = std::move(e);
  } else {
    // Anything but an array or an object fails with the record's phrase, for example "struct X".
    s = d.peek_invalid_type(phrase_);
  }
  d.place(s);
  return s;
}

// Elements from `first` onward fill members in order. Surplus elements are ignored here; callers
// check the length after all members have been read.
DecodeStatus RecordShape::read_array_elements(const Value& array, std::size_t first, void* record) const {
  const std::size_t n = array.size();
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (first + i < n) {
      ORVEL_JSON_TRY(fields_[i]->read_value(array[first + i], record));
    } else if (Presence p = fields_[i]->presence(); p == Presence::kRequired || p == Presence::kNullable) {
      return invalid_length(i, positional_phrase());
    }
  }
  return {};
}

DecodeStatus RecordShape::read_object_members(const Value& object, std::string_view skip_key, void* record) const {
  std::vector<bool> seen(fields_.size());
  for (const auto& [key, value] : object.items()) {
    // An empty skip_key skips nothing, which is why read_value passes {}.
    if (!skip_key.empty() && key == skip_key) continue;
    int i = find(key);
    if (i < 0) {
      if (unknown_ == UnknownKeys::kRefuse) return unknown_field(key, names_);
      continue;
    }
    seen[i] = true;
    ORVEL_JSON_TRY(fields_[i]->read_value(value, record));
  }
  return check_missing(seen);
}

DecodeStatus RecordShape::read_value(const Value& v, void* record) const {
  if (v.is_array()) {
    ORVEL_JSON_TRY(read_array_elements(v, 0, record));
    // Members are read first, so a member error takes precedence over this one. For example, four
    // elements for three members give "invalid length 4, expected fewer elements in array".
    if (v.size() > fields_.size()) return invalid_length(v.size(), "fewer elements in array");
    return {};
  }
  if (v.is_object()) return read_object_members(v, {}, record);
  return invalid_type(detail::unexpected_of(v), phrase_);
}

DecodeStatus RecordShape::read_buffered_elements(const Value& array, std::size_t first, void* record) const {
  ORVEL_JSON_TRY(read_array_elements(array, first, record));
  // The guard keeps the unsigned subtraction from wrapping when first is past the end. For
  // example, size 5 with first 1 and three members gives 4, which is reported as "expected 3
  // elements in sequence".
  const std::size_t given = array.size() > first ? array.size() - first : 0;
  if (given > fields_.size()) {
    const std::size_t k = fields_.size();
    return invalid_length(given, std::to_string(k) + (k == 1 ? " element in sequence" : " elements in sequence"));
  }
  return {};
}

void RecordShape::write_members(JsonWriter& w, const void* record, std::span<const std::string_view> left_out) const {
  for (const auto& f : fields_) {
    // left_out is searched linearly for each member.
    if (f->omitted(record) || std::find(left_out.begin(), left_out.end(), f->key()) != left_out.end()) continue;
    w.key(f->key());
    f->write(w, record);
  }
}

void RecordShape::write(JsonWriter& w, const void* record, std::span<const std::string_view> left_out) const {
  w.begin_object();
  write_members(w, record, left_out);
  w.end_object();
}

namespace detail {

// A string is the content-less form. `{` opens the compound and reads its first key, leaving the
// decoder before that key's colon for the caller.
DecodeStatus read_variant_name_text(TextDecoder& d, std::string& name, bool& map_form) {
  auto c = d.peek_ws();
  if (!c) return d.peek_error("EOF while parsing a value");
  if (*c == '"') {
    map_form = false;
    return d.read_string(name, "variant identifier");
  }
  if (*c == '{') {
    map_form = true;
    ORVEL_JSON_TRY(d.begin_compound());
    return d.read_string(name, "variant identifier");
  }
  return d.peek_error("expected value");
}

// Only `}` may follow the content of `{"name":...}`; a second member fails with "expected value".
DecodeStatus finish_variant_map_text(TextDecoder& d) {
  auto c = d.peek_ws();
  if (!c) return d.error("EOF while parsing an object");
  if (*c != '}') return d.error("expected value");
  d.eat();
  return {};
}

// content points into v and is only valid while v is alive. A string leaves it null, and
// {"a":1,"b":2} fails because it has two keys.
DecodeStatus read_variant_name_value(const Value& v, std::string& name, const Value*& content) {
  content = nullptr;
  if (v.is_string()) {
    name = v.get_ref<const std::string&>();
    return {};
  }
  if (v.is_object()) {
    if (v.size() != 1) return invalid_value(Unexpected::map(), "map with a single key");
    name = v.begin().key();
    content = &v.begin().value();
    return {};
  }
  return invalid_type(unexpected_of(v), "string or map");
}

}  // namespace detail

}  // namespace orvel::json
