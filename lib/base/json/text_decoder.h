#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "lib/base/json/decode_error.h"

namespace orvel::json {

/// A number as the decoder classifies it: a non-negative integer that fits
/// 64 bits, a negative one that fits, or anything else (fraction, exponent,
/// `-0`, an integer beyond both ranges) as a float.
struct Number {
  enum class Kind { kUnsigned, kSigned, kFloat };
  Kind kind = Kind::kUnsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  /// The number as written, sign and exponent included, in the decoder's
  /// text: what a value passed on as received keeps.
  std::string_view text;

  Unexpected unexpected() const;
};

/// What a reader of one whole value is told, token by token, in the order of
/// the text, instead of building the generic value: printing a large reply
/// from its text needs no second copy of it in memory. A key's and a
/// string's text are decoded (escapes resolved, valid UTF-8) and valid only
/// during the call.
class ValueEvents {
 public:
  virtual ~ValueEvents() = default;
  virtual void begin_object() = 0;
  virtual void key(std::string_view k) = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual void string(std::string_view s) = 0;
  virtual void number(const Number& n) = 0;
  virtual void boolean(bool b) = 0;
  virtual void null() = 0;
};

/// The byte-level reader of JSON text that every record reader drives.
///
/// It keeps the position that the messages quote: line from 1, column = bytes
/// of that line consumed so far. `error` places a failure after what was
/// consumed, `peek_error` also counts the byte being looked at, and `place`
/// pins a reader's position-less error where the enclosing value stopped.
/// Nesting is limited to 127 arrays/objects; the 128th is refused, so no
/// input can drive the readers' recursion deep.
class TextDecoder {
 public:
  explicit TextDecoder(std::string_view text) : text_(text) {}

  /// Skips whitespace and returns the next byte without consuming it.
  std::optional<char> peek_ws();
  std::optional<char> peek() const {
    if (pos_ < text_.size()) return text_[pos_];
    return std::nullopt;
  }
  void eat() { ++pos_; }
  std::size_t offset() const { return pos_; }
  std::string_view text() const { return text_; }

  DecodeError error(std::string message) const;
  DecodeError peek_error(std::string message) const;
  /// Gives a position-less error the current position.
  void place(DecodeStatus& s) const;

  /// Only whitespace may follow the value.
  DecodeStatus end();

  // --- Scalars. Each skips leading whitespace and places its own errors.
  DecodeStatus read_string(std::string& out, std::string_view expected);
  DecodeStatus read_bool(bool& out, std::string_view expected);
  DecodeStatus read_number(Number& out, std::string_view expected);
  /// `null` for true, or nothing consumed and false.
  DecodeStatus read_null_or_nothing(bool& was_null);
  DecodeStatus read_unit(std::string_view expected);

  /// Reads any value into the generic value type (objects keep key order; a
  /// repeated key keeps its first place and takes the later value).
  DecodeStatus read_value(nlohmann::ordered_json& out);
  /// How `read_events` takes a number: as `read_value` does, a magnitude
  /// past a double's refused ("number out of range"); or by its form alone,
  /// for a text passed on as written, whose numbers nobody here evaluates
  /// (its `Number` then holds only the text).
  enum class Numbers { kValues, kAsWritten };
  /// Reads any value as `read_value` does, with the same errors at the same
  /// places, telling `events` what it finds instead of building it; a
  /// repeated key is told again. Iterative: the depth of the value does not
  /// reach the call stack.
  DecodeStatus read_events(ValueEvents& events, Numbers numbers = Numbers::kValues);
  /// Reads any value and keeps its exact text (without surrounding whitespace).
  DecodeStatus read_raw(std::string_view& out);
  /// Reads a value only to step over it.
  DecodeStatus skip_value();

  /// The invalid-type error for whatever value starts here, consuming a scalar
  /// to describe it; a syntax error when no value starts here.
  DecodeError peek_invalid_type(std::string_view expected);

  // --- Compounds. `begin_*` consumes the opening bracket (after the depth
  // check); `end_*` the closing one, reporting what else it found.
  DecodeStatus begin_compound();
  void leave_compound() { ++remaining_depth_; }
  DecodeStatus end_seq();
  DecodeStatus end_map();

  /// Between array elements: false at `]`, true before the next element.
  DecodeStatus next_element(bool& first, bool& has);
  /// Between object members: false at `}`, else reads the key.
  DecodeStatus next_key(bool& first, bool& has, std::string& key);
  /// The `:` after a key.
  DecodeStatus colon();

 private:
  struct Pos {
    std::size_t line, column;
  };
  Pos position_of(std::size_t index) const;
  DecodeError error_at(std::size_t index, std::string message) const;

  DecodeStatus next_item(bool& first, bool& has, char close, std::string_view eof,
                         std::string_view expected_comma_or_end);
  DecodeStatus parse_ident(std::string_view rest);
  DecodeStatus parse_str(std::string& out, bool validate_utf8);
  DecodeStatus parse_escape(std::string& out);
  DecodeStatus decode_hex(std::uint16_t& out);
  DecodeStatus ignore_str();
  DecodeStatus parse_number_after_sign(bool positive, Number& out, bool text_only = false);
  DecodeStatus ignore_number_after_sign();
  DecodeStatus parse_value_inner(nlohmann::ordered_json& out);

  std::string_view text_;
  std::size_t pos_ = 0;
  int remaining_depth_ = 128;
};

}  // namespace orvel::json
