#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "lib/base/json/decode_error.h"
#include "lib/base/json/text_decoder.h"

/// Non-template access to the generic value for the readers in `codec.h`, so
/// that headers describing records need only nlohmann's forward declarations.
namespace orvel::json::detail {

using Value = nlohmann::ordered_json;

Unexpected unexpected_of(const Value& v);
bool is_null(const Value& v);
bool is_array(const Value& v);
bool is_object(const Value& v);
/// Elements of an array or members of an object.
std::size_t size_of(const Value& v);
const Value& element(const Value& array, std::size_t i);
const std::string& member_key(const Value& object, std::size_t i);
const Value& member_value(const Value& object, std::size_t i);

DecodeStatus read_string(const Value& v, std::string& out, std::string_view expected);
DecodeStatus read_bool(const Value& v, bool& out, std::string_view expected);
DecodeStatus read_number(const Value& v, Number& out, std::string_view expected);
DecodeStatus read_unit(const Value& v, std::string_view expected);
void copy_value(const Value& from, Value& to);
/// A shared `null`.
const Value& null_value();

/// Owns a generic value where only its declaration is visible.
class ValueBox {
 public:
  ValueBox();
  ~ValueBox();
  ValueBox(const ValueBox&) = delete;
  ValueBox& operator=(const ValueBox&) = delete;
  Value& get() { return *v_; }

 private:
  Value* v_;
};
std::string compact_text(const Value& v);

}  // namespace orvel::json::detail
