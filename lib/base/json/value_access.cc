/*
 * Wraps nlohmann's ordered_json in plain functions: type tests, indexed access to array elements
 * and object members, and readers that copy a scalar into an out-parameter. Each reader returns an
 * empty DecodeStatus on success. On a type mismatch it returns invalid_type, built from
 * unexpected_of's description of the value found and the caller's expected text. ValueBox holds a
 * heap-allocated value, so code that sees only the forward declaration can own one.
 */
#include "lib/base/json/value_access.h"

#include <nlohmann/json.hpp>

#include "lib/base/json/json_writer.h"

namespace orvel::json::detail {

Unexpected unexpected_of(const Value& v) {
  switch (v.type()) {
    case Value::value_t::boolean: return Unexpected::boolean(v.get<bool>());
    case Value::value_t::number_unsigned: return Unexpected::unsigned_int(v.get<std::uint64_t>());
    case Value::value_t::number_integer:
      // A non-negative signed integer is described as unsigned, as read_number also treats it. So
      // 5 reads the same whether it is stored signed or unsigned.
      if (v.get<std::int64_t>() >= 0) return Unexpected::unsigned_int(static_cast<std::uint64_t>(v.get<std::int64_t>()));
      return Unexpected::signed_int(v.get<std::int64_t>());
    case Value::value_t::number_float: return Unexpected::floating(v.get<double>());
    case Value::value_t::string: return Unexpected::string(v.get_ref<const std::string&>());
    case Value::value_t::array: return Unexpected::seq();
    case Value::value_t::object: return Unexpected::map();
    // Covers null and every type not listed above.
    default: return Unexpected::null();
  }
}

bool is_null(const Value& v) { return v.is_null(); }
bool is_array(const Value& v) { return v.is_array(); }
bool is_object(const Value& v) { return v.is_object(); }

std::size_t size_of(const Value& v) { return v.size(); }

// The index must be below size_of(array). get_ref throws nlohmann's type_error when the value is
// not an array.
const Value& element(const Value& array, std::size_t i) { return array.get_ref<const Value::array_t&>()[i]; }

const std::string& member_key(const Value& object, std::size_t i) {
  // ordered_json keeps members in insertion order in a vector of pairs, so begin() + i is random
  // access. member_key and member_value with the same i name the same member.
  return (object.get_ref<const Value::object_t&>().begin() + static_cast<std::ptrdiff_t>(i))->first;
}

const Value& member_value(const Value& object, std::size_t i) {
  return (object.get_ref<const Value::object_t&>().begin() + static_cast<std::ptrdiff_t>(i))->second;
}

DecodeStatus read_string(const Value& v, std::string& out, std::string_view expected) {
  if (!v.is_string()) return invalid_type(unexpected_of(v), expected);
  // On a type mismatch, out is left as it was.
  out = v.get_ref<const std::string&>();
  return {};
}

DecodeStatus read_bool(const Value& v, bool& out, std::string_view expected) {
  if (!v.is_boolean()) return invalid_type(unexpected_of(v), expected);
  out = v.get<bool>();
  return {};
}

DecodeStatus read_number(const Value& v, Number& out, std::string_view expected) {
  switch (v.type()) {
    case Value::value_t::number_unsigned:
      out.kind = Number::Kind::kUnsigned;
      out.u = v.get<std::uint64_t>();
      return {};
    case Value::value_t::number_integer:
      // Values built in code may hold a non-negative signed integer.
      if (v.get<std::int64_t>() >= 0) {
        // Keeping the kind unsigned for these means callers see one kind for every non-negative
        // integer.
        out.kind = Number::Kind::kUnsigned;
        out.u = static_cast<std::uint64_t>(v.get<std::int64_t>());
      } else {
        out.kind = Number::Kind::kSigned;
        out.i = v.get<std::int64_t>();
      }
      return {};
    case Value::value_t::number_float:
      out.kind = Number::Kind::kFloat;
      out.f = v.get<double>();
      return {};
    default:
      return invalid_type(unexpected_of(v), expected);
  }
}

DecodeStatus read_unit(const Value& v, std::string_view expected) {
  if (!v.is_null()) return invalid_type(unexpected_of(v), expected);
  return {};
}

void copy_value(const Value& from, Value& to) { to = from; }

const Value& null_value() {
  // This is a function-local static, built on the first call and shared by every caller for the
  // rest of the run.
  static const Value null;
  return null;
}

// The value is allocated here, where its full type is known. Copying is deleted so that exactly
// one box deletes v_.
ValueBox::ValueBox() : v_(new Value()) {}
ValueBox::~ValueBox() { delete v_; }

std::string compact_text(const Value& v) { return to_compact(v); }

}  // namespace orvel::json::detail
