#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/base/error.h"

namespace orvel::json {

/// The one writer of JSON text, so that every file, frame and printout has
/// the same bytes: only `"`, `\` and control characters escaped (`\b \t \n
/// \f \r` short, others `\u00xx` lowercase), floats in their shortest form
/// that reads back (`1.0`, `1e21`, `1e-7`), compact without any whitespace or
/// pretty with two spaces per level and `": "` after keys.
///
/// A string that is not valid UTF-8 is written with every invalid sequence
/// replaced by U+FFFD, so the output is always valid JSON text.
class JsonWriter {
 public:
  enum class Style { kCompact, kPretty };

  explicit JsonWriter(Style style = Style::kCompact) : style_(style) {}
  /// Writes through to `sink` in pieces instead of keeping the whole text,
  /// so printing a large value costs a small buffer, not a second copy.
  JsonWriter(Style style, std::ostream& sink) : style_(style), sink_(&sink) {}

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  /// The next member's key; its value follows with one of the value calls.
  void key(std::string_view k);

  void string(std::string_view s);
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  /// Non-finite values have no JSON form and are written as `null`.
  void f64(double v);
  void boolean(bool v);
  void null();
  /// Text that is already JSON (a kept raw value), written compact in either
  /// style (`append_compact_json_text`).
  void raw(std::string_view json_text);
  /// A generic value, members in their stored order. Iterative: the depth of
  /// the value does not reach the call stack.
  void value(const nlohmann::ordered_json& v);

  /// True while the innermost open container is an object awaiting a key.
  bool expecting_key() const;

  /// Hands the buffered text to the sink, if there is one; false when the
  /// sink failed.
  bool flush();

 private:
  struct Frame {
    bool object;
    bool empty;
  };
  void before_value();
  void end_container(char close);
  void newline_indent();

  Style style_;
  std::ostream* sink_ = nullptr;
  std::string out_;
  std::vector<Frame> stack_;
  bool after_key_ = false;
};

/// Appends `s` as a JSON string (quotes included) with the escaping above.
void append_json_string(std::string& out, std::string_view s);

/// Appends JSON text with the white space between its tokens left out and
/// its tokens byte for byte (a number's text, a string's escapes): a value
/// kept from outside, such as a model's reply, is written like every other
/// value, so none brings white space into a frame.
void append_compact_json_text(std::string& out, std::string_view json_text);

/// Appends a float the way JSON output and decoding errors show it: the
/// shortest digits that read back to the same value, positional between
/// 1e-5 and 1e16 (whole values with ".0"), otherwise `1e21` / `1.5e-7`.
void append_f64(std::string& out, double v);

std::string to_compact(const nlohmann::ordered_json& v);
/// Two-space pretty form without a final line feed.
std::string to_pretty(const nlohmann::ordered_json& v);

/// The printer of `--json` output: pretty, members in stored order, then one
/// line feed. A failed write of the value is "write JSON" over the cause; a
/// failed final line feed is the bare operating-system error.
Status print_json(std::ostream& out, const nlohmann::ordered_json& v);

/// Compact member writers: "," unless first, the key, ":", the value. They
/// fail only when `w` is not inside an object waiting for a member.
Status json_field_u64(JsonWriter& w, std::string_view key, std::uint64_t v);
Status json_field_opt_string(JsonWriter& w, std::string_view key, const std::optional<std::string>& v);

}  // namespace orvel::json
