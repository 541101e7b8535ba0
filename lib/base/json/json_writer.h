#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/base/error.h"

namespace orvel::json {

/// The one writer of JSON text, so that every file, frame and printout has
/// the same bytes: only `"`, `\`, the control characters (C0, DEL, C1 and
/// the bidirectional controls of `is_control_char`) and U+2028/U+2029
/// escaped (`\b \t \n \f \r` short, others `\uxxxx` lowercase), so the
/// text holds nothing a terminal acts on; floats in their shortest form
/// that reads back (`1.0`, `1e21`, `1e-7`), compact without any whitespace or
/// pretty with two spaces per level and `": "` after keys.
///
/// A string that is not valid UTF-8 is written with every invalid sequence
/// replaced by U+FFFD, so the output is always valid JSON text.
class JsonWriter {
 public:
  enum class Style { kCompact, kPretty };

  /// Takes the text in pieces; a failure ends the writing.
  using Sink = std::function<Status(std::string_view)>;

  explicit JsonWriter(Style style = Style::kCompact) : style_(style) {}
  /// Writes through to `sink` in pieces instead of keeping the whole text,
  /// so printing a large value costs a small buffer, not a second copy.
  JsonWriter(Style style, Sink sink) : style_(style), sink_(std::move(sink)) {}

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

  /// Hands the buffered text to the sink, if there is one. Once the sink has
  /// failed, nothing more is handed over and its failure is returned again.
  Status flush();
  /// `flush` once enough text is buffered to be worth a write.
  Status flush_when_full();

 private:
  struct Frame {
    bool object;
    bool empty;
  };
  void before_value();
  void end_container(char close);
  void newline_indent();

  Style style_;
  Sink sink_;
  std::optional<Error> sink_failure_;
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

/// Writes the one value of the JSON document `text` through `w` as it was
/// received: every number as written (`1.50`, `1e2`, `-0`, an integer past
/// 64 bits), every member in its place, a key the object repeats included;
/// strings and keys are written with the escaping above, and the layout is
/// `w`'s. A text that `parse_value` refuses fails with its error, having
/// written nothing. The text is read twice (checked whole, then written)
/// instead of being turned into a generic value, so a large reply costs no
/// memory beyond its text.
Status write_json_text(JsonWriter& w, std::string_view text);

/// `write_json_text` with every string and key cut as a line cuts a value
/// (`cut_value`): the document shown to a person, where one value of any
/// size leaves the rest in sight.
Status write_json_text_cut(JsonWriter& w, std::string_view text);

/// `print_json`'s form of the document `text` as received, through
/// `write_json_text`; a text that is no JSON document fails with the
/// reader's error and prints nothing.
Status print_json_text(std::ostream& out, std::string_view text);

/// Compact member writers: "," unless first, the key, ":", the value. They
/// fail only when `w` is not inside an object waiting for a member.
Status json_field_u64(JsonWriter& w, std::string_view key, std::uint64_t v);
Status json_field_opt_string(JsonWriter& w, std::string_view key, const std::optional<std::string>& v);

}  // namespace orvel::json
