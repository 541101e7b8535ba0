/*
 * Builds the readable text of decoding failures. A reader describes what it found with an
 * `Unexpected`, whose `describe` picks a phrase by its kind. The shared builders then wrap that
 * phrase with what was expected, and `one_of` joins the expected names. Found strings and unknown
 * keys are cut to a bounded length, so a huge input still gives a short message. `text` adds a
 * position only once the error has been placed.
 */
#include "lib/base/json/decode_error.h"

#include "lib/base/json/json_writer.h"
#include "lib/base/line_text.h"

namespace orvel::json {

std::string DecodeError::text() const {
  if (!placed()) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace {

// A found string is quoted with backslash escapes for the quotation mark, the
// backslash and control characters, so that odd input stays readable, and
// cut as `cut_line` cuts, so that a huge one leaves a message to read.
void append_debug_string(std::string& out, std::string_view s) {
  out += '"';
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    // Only bytes that start a character are counted, not UTF-8 continuation bytes (10xxxxxx), so
    // the cut falls between characters. After kCutLineChars characters the quote is closed and an
    // ellipsis follows outside it.
    if ((c & 0xC0) != 0x80 && chars++ == kCutLineChars) {
      out += "\"\u2026";
      return;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += kHex[c >> 4];
          out += kHex[c & 0xF];
          out += '}';
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
          // C1 control characters U+0080..U+009F.
          static constexpr char kHex[] = "0123456789abcdef";
          auto d = static_cast<unsigned char>(s[++i]);
          out += "\\u{";
          out += kHex[d >> 4];
          out += kHex[d & 0xF];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace

std::string Unexpected::describe() const {
  std::string out;
  switch (kind) {
    case Kind::kNull: return "null";
    case Kind::kBool: return std::string("boolean `") + (b ? "true" : "false") + "`";
    case Kind::kUnsigned: return "integer `" + std::to_string(u) + "`";
    case Kind::kSigned: return "integer `" + std::to_string(i) + "`";
    case Kind::kFloat:
      out = "floating point `";
      append_f64(out, f);
      out += '`';
      return out;
    case Kind::kString:
      out = "string ";
      append_debug_string(out, s);
      return out;
    case Kind::kSeq: return "sequence";
    case Kind::kMap: return "map";
    case Kind::kUnitVariant: return "unit variant";
  }
  return out;
}

DecodeError invalid_type(const Unexpected& found, std::string_view expected) {
  return {"invalid type: " + found.describe() + ", expected " + std::string(expected)};
}

DecodeError invalid_value(const Unexpected& found, std::string_view expected) {
  return {"invalid value: " + found.describe() + ", expected " + std::string(expected)};
}

DecodeError invalid_length(std::size_t count, std::string_view expected) {
  return {"invalid length " + std::to_string(count) + ", expected " + std::string(expected)};
}

DecodeError missing_field(std::string_view field) { return {"missing field `" + std::string(field) + "`"}; }

DecodeError duplicate_field(std::string_view field) {
  return {"duplicate field `" + std::string(field) + "`"};
}

// Two names read "`a` or `b`", and three or more get the "one of" prefix and commas. An empty span
// gives an empty string, which is why the unknown_* builders handle the empty case themselves.
std::string one_of(std::span<const std::string_view> names) {
  std::string out;
  auto quoted = [&](std::string_view n) { out += '`', out += n, out += '`'; };
  if (names.size() == 1) {
    quoted(names[0]);
  } else if (names.size() == 2) {
    quoted(names[0]);
    out += " or ";
    quoted(names[1]);
  } else {
    out += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) out += ", ";
      quoted(names[i]);
    }
  }
  return out;
}

DecodeError unknown_field(std::string_view key, std::span<const std::string_view> expected) {
  // The key is cut because it comes from input of any length; the expected names are written
  // whole.
  if (expected.empty()) return {"unknown field `" + cut_line(key) + "`, there are no fields"};
  return {"unknown field `" + cut_line(key) + "`, expected " + one_of(expected)};
}

DecodeError unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  if (expected.empty()) return {"unknown variant `" + cut_line(name) + "`, there are no variants"};
  return {"unknown variant `" + cut_line(name) + "`, expected " + one_of(expected)};
}

std::string with_elements(std::string_view phrase, std::size_t n) {
  // Only exactly one element takes the singular, so 0 reads "with 0 elements".
  return std::string(phrase) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

}  // namespace orvel::json
