#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace orvel::json {

/// A decoding failure while it travels up through the readers. Readers create
/// it without a place; the text decoder pins it to the place where the
/// enclosing value stopped, so the user sees " at line L column C".
struct DecodeError {
  std::string message;
  std::size_t line = 0;  // 0 until the text decoder places it
  std::size_t column = 0;

  bool placed() const { return line != 0; }
  /// The message with its position suffix when it has one.
  std::string text() const;
};

/// Success or one `DecodeError`. Cheap on the success path: readers return it
/// for every value they read.
class [[nodiscard]] DecodeStatus {
 public:
  DecodeStatus() = default;
  DecodeStatus(DecodeError e) : e_(std::make_unique<DecodeError>(std::move(e))) {}

  bool ok() const { return e_ == nullptr; }
  explicit operator bool() const { return ok(); }
  DecodeError& error() { return *e_; }
  const DecodeError& error() const { return *e_; }

 private:
  std::unique_ptr<DecodeError> e_;
};

#define ORVEL_JSON_TRY(expr)                                        \
  do {                                                              \
    if (::orvel::json::DecodeStatus orvel_json_s_ = (expr); !orvel_json_s_) \
      return orvel_json_s_;                                         \
  } while (0)

/// What a reader found where it wanted something else, as the messages
/// describe it ("integer `5`", "string \"x\"", "null", "sequence", ...).
struct Unexpected {
  enum class Kind { kNull, kBool, kUnsigned, kSigned, kFloat, kString, kSeq, kMap, kUnitVariant };
  Kind kind = Kind::kNull;
  bool b = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string_view s;

  static Unexpected null() { return {}; }
  static Unexpected boolean(bool v) { Unexpected x; x.kind = Kind::kBool; x.b = v; return x; }
  static Unexpected unsigned_int(std::uint64_t v) { Unexpected x; x.kind = Kind::kUnsigned; x.u = v; return x; }
  static Unexpected signed_int(std::int64_t v) { Unexpected x; x.kind = Kind::kSigned; x.i = v; return x; }
  static Unexpected floating(double v) { Unexpected x; x.kind = Kind::kFloat; x.f = v; return x; }
  static Unexpected string(std::string_view v) { Unexpected x; x.kind = Kind::kString; x.s = v; return x; }
  static Unexpected seq() { Unexpected x; x.kind = Kind::kSeq; return x; }
  static Unexpected map() { Unexpected x; x.kind = Kind::kMap; return x; }
  static Unexpected unit_variant() { Unexpected x; x.kind = Kind::kUnitVariant; return x; }

  std::string describe() const;
};

// The message forms shared by every reader.
DecodeError invalid_type(const Unexpected& found, std::string_view expected);
DecodeError invalid_value(const Unexpected& found, std::string_view expected);
DecodeError invalid_length(std::size_t count, std::string_view expected);
DecodeError missing_field(std::string_view field);
DecodeError duplicate_field(std::string_view field);
DecodeError unknown_field(std::string_view key, std::span<const std::string_view> expected);
DecodeError unknown_variant(std::string_view name, std::span<const std::string_view> expected);

/// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

/// "struct X with 3 elements" / "... with 1 element".
std::string with_elements(std::string_view phrase, std::size_t n);

}  // namespace orvel::json
