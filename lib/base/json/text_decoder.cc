/*
 * Reads JSON text through a byte cursor (`pos_`) over a borrowed `string_view`, without copying
 * the text. The low-level scanners handle literals, strings with escapes and surrogate pairs, and
 * numbers classified as unsigned, signed or float. Three whole-value paths sit on top of them: the
 * recursive `parse_value_inner` builds an `ordered_json`, `read_events` walks the same grammar
 * iteratively and reports tokens, and `skip_value` steps over a value iteratively for `read_raw`.
 * All three share `remaining_depth_`: every successful `begin_compound` must be paired with a
 * `leave_compound`. A line and column are computed from a byte index only when an error is built.
 * `place` gives the current position to errors that lack one.
 */
#include "lib/base/json/text_decoder.h"

#include <charconv>
#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/utf8.h"

namespace orvel::json {

namespace {

// The message texts every path reports, shared so that the same failure reads the same whichever
// reader met it.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a non-hex byte; `decode_hex` relies on that sign to detect a bad digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Only the integer kinds return early; `kFloat` breaks out of the switch and reports `f`.
Unexpected Number::unexpected() const {
  switch (kind) {
    case Kind::kUnsigned: return Unexpected::unsigned_int(u);
    case Kind::kSigned: return Unexpected::signed_int(i);
    case Kind::kFloat: break;
  }
  return Unexpected::floating(f);
}

// Consumes only the four JSON whitespace bytes. At end of text it returns nullopt and leaves
// `pos_` equal to the text size.
std::optional<char> TextDecoder::peek_ws() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
    ++pos_;
  }
  return std::nullopt;
}

TextDecoder::Pos TextDecoder::position_of(std::size_t index) const {
  Pos p{1, 0};
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (text_[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  p.column = index - line_start;
  return p;
}

DecodeError TextDecoder::error_at(std::size_t index, std::string message) const {
  Pos p = position_of(index);
  return DecodeError{std::move(message), p.line, p.column};
}

DecodeError TextDecoder::error(std::string message) const { return error_at(pos_, std::move(message)); }

// Counts the byte under the cursor as consumed, but clamps to the text size so an error at EOF
// points at the end rather than past it.
DecodeError TextDecoder::peek_error(std::string message) const {
  return error_at(std::min(pos_ + 1, text_.size()), std::move(message));
}

// Uses `pos_` itself, not `pos_ + 1`, so the error sits just after whatever the failing reader
// consumed. An error that already has a position is left as it is.
void TextDecoder::place(DecodeStatus& s) const {
  if (s.ok() || s.error().placed()) return;
  Pos p = position_of(pos_);
  s.error().line = p.line;
  s.error().column = p.column;
}

// Any non-whitespace byte after the value fails; trailing whitespace alone is accepted.
DecodeStatus TextDecoder::end() {
  if (peek_ws()) return peek_error(std::string(kTrailingCharacters));
  return {};
}

// The caller has already eaten the first letter. Each byte is consumed before it is compared, so a
// mismatch is reported after the wrong byte. Running out of text first, as with "nul", gives the
// EOF error.
DecodeStatus TextDecoder::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) return error(std::string(kEofValue));
    char c = text_[pos_++];
    if (c != expected) return error(std::string(kExpectedIdent));
  }
  return {};
}

// With fewer than four bytes left, the cursor jumps to the end so the EOF error points there.
// Otherwise all four bytes are consumed before validity is checked. `v & 0xF` keeps the shift
// defined when `v` is -1; the resulting value is discarded in that case.
DecodeStatus TextDecoder::decode_hex(std::uint16_t& out) {
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return error(std::string(kEofString));
  }
  unsigned n = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    int v = hex_value(text_[pos_ + k]);
    if (v < 0) ok = false;
    n = (n << 4) | static_cast<unsigned>(v & 0xF);
  }
  pos_ += 4;
  if (!ok) return error(std::string(kInvalidEscape));
  out = static_cast<std::uint16_t>(n);
  return {};
}

DecodeStatus TextDecoder::parse_escape(std::string& out) {
  if (pos_ >= text_.size()) return error(std::string(kEofString));
  char c = text_[pos_++];
  switch (c) {
    case '"': out += '"'; return {};
    case '\\': out += '\\'; return {};
    case '/': out += '/'; return {};
    case 'b': out += '\b'; return {};
    case 'f': out += '\f'; return {};
    case 'n': out += '\n'; return {};
    case 'r': out += '\r'; return {};
    case 't': out += '\t'; return {};
    case 'u': break;
    default: return error(std::string(kInvalidEscape));
  }
  std::uint16_t n1 = 0;
  ORVEL_JSON_TRY(decode_hex(n1));
  // A trailing surrogate cannot start a pair.
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return error(std::string(kLoneSurrogate));
  // A code unit outside the whole surrogate range is a complete code point.
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    append_utf8(out, n1);
    return {};
  }
  // A leading surrogate must be followed at once by an escaped trailing one;
  // anything else there (the string's end, another escape) leaves it alone.
  for (std::size_t i = 0; i < 2; ++i) {
    if (pos_ + i >= text_.size()) return error(std::string(kEofString));
    if (text_[pos_ + i] != "\\u"[i]) return error(std::string(kLoneSurrogate));
  }
  pos_ += 2;
  std::uint16_t n2 = 0;
  ORVEL_JSON_TRY(decode_hex(n2));
  if (n2 < 0xDC00 || n2 > 0xDFFF) return error(std::string(kLoneSurrogate));
  append_utf8(out, 0x10000 + ((static_cast<char32_t>(n1) - 0xD800) << 10) + (n2 - 0xDC00));
  return {};
}

// Called just past the opening quote. `out` is cleared first so a reused buffer starts empty.
// Plain bytes are copied one run at a time, up to a quote, a backslash or a byte below 0x20. Bytes
// of 0x80 and above pass through unchecked until the closing quote, when the whole decoded string
// is validated at once if `validate_utf8` is set.
DecodeStatus TextDecoder::parse_str(std::string& out, bool validate_utf8) {
  out.clear();
  while (true) {
    std::size_t run = pos_;
    while (run < text_.size()) {
      auto c = static_cast<unsigned char>(text_[run]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++run;
    }
    out.append(text_.data() + pos_, run - pos_);
    pos_ = run;
    if (pos_ == text_.size()) return error(std::string(kEofString));
    char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      if (validate_utf8 && !is_valid_utf8(out)) return error(std::string(kInvalidCodePoint));
      return {};
    }
    // The backslash or control byte is consumed before branching, so the control-character error
    // is placed after it.
    ++pos_;
    if (c == '\\') {
      ORVEL_JSON_TRY(parse_escape(out));
    } else {
      return error(std::string(kControlCharacter));
    }
  }
}

// Stepping over a string checks its escapes but not what they encode: the
// value is never used.
DecodeStatus TextDecoder::ignore_str() {
  while (true) {
    while (pos_ < text_.size()) {
      auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    if (pos_ == text_.size()) return error(std::string(kEofString));
    char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c != '\\') return error(std::string(kControlCharacter));
    ++pos_;
    if (pos_ >= text_.size()) return error(std::string(kEofString));
    char e = text_[pos_++];
    if (e == 'u') {
      std::uint16_t ignored = 0;
      ORVEL_JSON_TRY(decode_hex(ignored));
    } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
      return error(std::string(kInvalidEscape));
    }
  }
}

// For a negative number the caller has already eaten the `-`, so `start` steps back one byte to
// keep the sign in `text`. Integer digits accumulate only while they fit 64 bits. After an
// overflow the remaining digits are still consumed and the number becomes a float.
DecodeStatus TextDecoder::parse_number_after_sign(bool positive, Number& out, bool text_only) {
  const std::size_t start = positive ? pos_ : pos_ - 1;
  if (pos_ >= text_.size()) return error(std::string(kEofValue));
  char first = text_[pos_++];
  bool integer_fits = true;
  std::uint64_t significand = 0;
  // A leading zero may not be followed by another digit, so "01" fails.
  if (first == '0') {
    if (auto p = peek(); p && is_digit(*p)) return peek_error(std::string(kInvalidNumber));
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (auto p = peek()) {
      if (!is_digit(*p)) break;
      auto digit = static_cast<std::uint64_t>(*p - '0');
      // `significand * 10 + digit` fits only if `significand <= (UINT64_MAX - digit) / 10`. Thus
      // 18446744073709551615 stays an integer, while 18446744073709551616 turns into a float.
      if (integer_fits && significand > (UINT64_MAX - digit) / 10) integer_fits = false;
      if (integer_fits) significand = significand * 10 + digit;
      eat();
    }
  } else {
    return error(std::string(kInvalidNumber));
  }

  bool is_float = !integer_fits;
  if (auto p = peek(); p && *p == '.') {
    is_float = true;
    eat();
    bool digits = false;
    while (auto q = peek()) {
      if (!is_digit(*q)) break;
      eat();
      digits = true;
    }
    if (!digits) {
      // "1." at the end of text is an EOF error; "1.x" is an invalid number.
      return peek() ? peek_error(std::string(kInvalidNumber)) : peek_error(std::string(kEofValue));
    }
  }
  if (auto p = peek(); p && (*p == 'e' || *p == 'E')) {
    is_float = true;
    eat();
    if (auto q = peek(); q && (*q == '+' || *q == '-')) eat();
    // An exponent needs at least one digit; that byte is consumed before it is checked.
    if (pos_ >= text_.size()) return error(std::string(kEofValue));
    if (!is_digit(text_[pos_++])) return error(std::string(kInvalidNumber));
    while (auto q = peek()) {
      if (!is_digit(*q)) break;
      eat();
    }
  }

  // `text` views into the decoder's text, so it is only valid as long as that text is.
  out.text = text_.substr(start, pos_ - start);
  // With `text_only`, the kind and value fields keep whatever they held before.
  if (text_only) return {};
  if (!is_float) {
    if (positive) {
      out.kind = Number::Kind::kUnsigned;
      out.u = significand;
      return {};
    }
    // `-0` and negatives below the i64 range are floats.
    if (significand != 0 && significand <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
      out.kind = Number::Kind::kSigned;
      // The negation is done in unsigned arithmetic, so a significand of 9223372036854775808
      // becomes INT64_MIN.
      out.i = static_cast<std::int64_t>(0 - significand);
      return {};
    }
  }

  std::string_view literal = out.text;
  double value = 0;
  // `from_chars` is given the literal with its sign and must consume all of it.
  auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Tell an overflow from an underflow by the decimal exponent: tiny values
    // read as zero, huge ones are an error.
    std::size_t i = positive ? 0 : 1;
    long long int_digits = 0;
    bool seen_nonzero = false;
    long long leading_frac_zeros = 0;
    for (; i < literal.size() && is_digit(literal[i]); ++i) {
      if (literal[i] != '0') seen_nonzero = true;
      if (seen_nonzero) ++int_digits;
    }
    if (i < literal.size() && literal[i] == '.') {
      for (++i; i < literal.size() && is_digit(literal[i]); ++i) {
        if (seen_nonzero) continue;
        if (literal[i] == '0') {
          ++leading_frac_zeros;
        } else {
          seen_nonzero = true;
        }
      }
    }
    long long exp = 0;
    if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
      ++i;
      bool neg = false;
      // At least one exponent digit was required above, so `literal[i]` exists here.
      if (literal[i] == '+' || literal[i] == '-') neg = literal[i++] == '-';
      for (; i < literal.size(); ++i) {
        // Growth stops near 1e9, keeping `exp` far from `long long` overflow while still being
        // decisive.
        if (exp < 1'000'000'000) exp = exp * 10 + (literal[i] - '0');
      }
      if (neg) exp = -exp;
    }
    long long magnitude = (int_digits > 0 ? int_digits : -leading_frac_zeros) + exp;
    if (seen_nonzero && magnitude > 0) return error(std::string(kNumberOutOfRange));
    // An underflow keeps the sign of the literal.
    value = positive ? 0.0 : -0.0;
  } else if (ec != std::errc() || ptr != literal.data() + literal.size()) {
    return error(std::string(kInvalidNumber));
  }
  // A result that comes back as an infinity without a range error is refused the same way.
  if (std::isinf(value)) return error(std::string(kNumberOutOfRange));
  out.kind = Number::Kind::kFloat;
  out.f = value;
  return {};
}

// Stepping over a number checks its form only; its value is never computed.
DecodeStatus TextDecoder::ignore_number_after_sign() {
  // Same grammar as `parse_number_after_sign`. The first byte is consumed even when it is invalid,
  // so that error is placed after it.
  char first = pos_ < text_.size() ? text_[pos_] : '\0';
  if (pos_ < text_.size()) ++pos_;
  if (first == '0') {
    if (auto p = peek(); p && is_digit(*p)) return peek_error(std::string(kInvalidNumber));
  } else if (first >= '1' && first <= '9') {
    while (auto p = peek()) {
      if (!is_digit(*p)) break;
      eat();
    }
  } else {
    return error(std::string(kInvalidNumber));
  }
  if (auto p = peek(); p && *p == '.') {
    eat();
    bool digits = false;
    while (auto q = peek()) {
      if (!is_digit(*q)) break;
      eat();
      digits = true;
    }
    if (!digits) return peek_error(std::string(kInvalidNumber));
  }
  if (auto p = peek(); p && (*p == 'e' || *p == 'E')) {
    eat();
    if (auto q = peek(); q && (*q == '+' || *q == '-')) eat();
    char d = pos_ < text_.size() ? text_[pos_] : '\0';
    if (pos_ < text_.size()) ++pos_;
    if (!is_digit(d)) return error(std::string(kInvalidNumber));
    while (auto q = peek()) {
      if (!is_digit(*q)) break;
      eat();
    }
  }
  return {};
}

// Consumes a scalar so the error can describe its value; for `[` or `{` nothing is consumed. A
// syntax error inside the scalar is returned in place of the type error.
DecodeError TextDecoder::peek_invalid_type(std::string_view expected) {
  DecodeStatus s;
  auto c = peek();
  if (!c) return peek_error(std::string(kExpectedValue));
  switch (*c) {
    case 'n':
      eat();
      if (s = parse_ident("ull"); !s) return std::move(s.error());
      s = invalid_type(Unexpected::null(), expected);
      break;
    case 't':
      eat();
      if (s = parse_ident("rue"); !s) return std::move(s.error());
      s = invalid_type(Unexpected::boolean(true), expected);
      break;
    case 'f':
      eat();
      if (s = parse_ident("alse"); !s) return std::move(s.error());
      s = invalid_type(Unexpected::boolean(false), expected);
      break;
    case '"': {
      eat();
      std::string str;
      if (s = parse_str(str, true); !s) return std::move(s.error());
      s = invalid_type(Unexpected::string(str), expected);
      break;
    }
    case '[': s = invalid_type(Unexpected::seq(), expected); break;
    case '{': s = invalid_type(Unexpected::map(), expected); break;
    default: {
      // A byte that cannot start any value is a syntax error, not a type error.
      if (*c != '-' && !is_digit(*c)) return peek_error(std::string(kExpectedValue));
      bool positive = *c != '-';
      if (!positive) eat();
      Number n;
      if (s = parse_number_after_sign(positive, n); !s) return std::move(s.error());
      s = invalid_type(n.unexpected(), expected);
      break;
    }
  }
  // The type error gets the position just after the scalar, or at the bracket for a container.
  place(s);
  return std::move(s.error());
}

// Pattern shared by the typed readers: EOF gives an EOF error, a matching first byte is parsed,
// anything else gets `peek_invalid_type`, and `place` fills in a position where one is missing.
DecodeStatus TextDecoder::read_string(std::string& out, std::string_view expected) {
  auto c = peek_ws();
  if (!c) return peek_error(std::string(kEofValue));
  DecodeStatus s;
  if (*c == '"') {
    eat();
    s = parse_str(out, true);
  } else {
    s = peek_invalid_type(expected);
  }
  place(s);
  return s;
}

DecodeStatus TextDecoder::read_bool(bool& out, std::string_view expected) {
  auto c = peek_ws();
  if (!c) return peek_error(std::string(kEofValue));
  DecodeStatus s;
  if (*c == 't') {
    eat();
    s = parse_ident("rue");
    // `out` is set before the literal's result is checked, so it changes even when the status is a
    // failure.
    out = true;
  } else if (*c == 'f') {
    eat();
    s = parse_ident("alse");
    out = false;
  } else {
    s = peek_invalid_type(expected);
  }
  place(s);
  return s;
}

DecodeStatus TextDecoder::read_number(Number& out, std::string_view expected) {
  auto c = peek_ws();
  if (!c) return peek_error(std::string(kEofValue));
  DecodeStatus s;
  if (*c == '-') {
    eat();
    s = parse_number_after_sign(false, out);
  } else if (is_digit(*c)) {
    s = parse_number_after_sign(true, out);
  } else {
    s = peek_invalid_type(expected);
  }
  place(s);
  return s;
}

DecodeStatus TextDecoder::read_null_or_nothing(bool& was_null) {
  was_null = false;
  // An optional compared to 'n' is false at EOF, so an empty rest is "nothing". A byte 'n' not
  // followed by "ull" is an error.
  if (peek_ws() == 'n') {
    eat();
    ORVEL_JSON_TRY(parse_ident("ull"));
    was_null = true;
  }
  return {};
}

DecodeStatus TextDecoder::read_unit(std::string_view expected) {
  auto c = peek_ws();
  if (!c) return peek_error(std::string(kEofValue));
  DecodeStatus s;
  if (*c == 'n') {
    eat();
    s = parse_ident("ull");
  } else {
    s = peek_invalid_type(expected);
  }
  place(s);
  return s;
}

DecodeStatus TextDecoder::begin_compound() {
  // Starting at 128, the 128th nested bracket brings the count to 0 and is refused. The bracket is
  // left unconsumed, and the count stays decremented.
  if (--remaining_depth_ == 0) return peek_error(std::string(kRecursionLimit));
  eat();
  return {};
}

DecodeStatus TextDecoder::end_seq() {
  auto c = peek_ws();
  // Runs after the item loop stopped. Only `]` succeeds; anything else is reported by what it is.
  if (!c) return peek_error(std::string(kEofList));
  if (*c == ']') {
    eat();
    return {};
  }
  if (*c == ',') {
    eat();
    // A comma directly followed by `]`.
    if (peek_ws() == ']') return peek_error(std::string(kTrailingComma));
  }
  return peek_error(std::string(kTrailingCharacters));
}

DecodeStatus TextDecoder::end_map() {
  auto c = peek_ws();
  if (!c) return peek_error(std::string(kEofObject));
  if (*c == '}') {
    eat();
    return {};
  }
  // Here any comma before the closing brace is reported as a trailing comma.
  if (*c == ',') return peek_error(std::string(kTrailingComma));
  return peek_error(std::string(kTrailingCharacters));
}

// Lists and objects share their separators: a comma only between items, and
// no comma right before the closing bracket.
DecodeStatus TextDecoder::next_item(bool& first, bool& has, char close, std::string_view eof,
                                    std::string_view expected_comma_or_end) {
  // `has` stays false until it is certain that an item follows. `first` is cleared at the first
  // item, so a comma is accepted only after one. Example: in "[1 2]", the `2` arrives with `first`
  // false and no comma, giving "expected `,` or `]`".
  has = false;
  auto c = peek_ws();
  if (!c) return peek_error(std::string(eof));
  // The closing bracket is not consumed; `end_seq` or `end_map` does that.
  if (*c == close) return {};
  if (*c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (first) {
    first = false;
  } else {
    return peek_error(std::string(expected_comma_or_end));
  }
  if (!c) return peek_error(std::string(kEofValue));
  if (*c == close) return peek_error(std::string(kTrailingComma));
  has = true;
  return {};
}

DecodeStatus TextDecoder::next_element(bool& first, bool& has) {
  return next_item(first, has, ']', kEofList, kExpectedListCommaOrEnd);
}

DecodeStatus TextDecoder::next_key(bool& first, bool& has, std::string& key) {
  ORVEL_JSON_TRY(next_item(first, has, '}', kEofObject, kExpectedObjectCommaOrEnd));
  if (!has) return {};
  // Reset so that a failed key read leaves `has` false.
  has = false;
  if (peek_ws() != '"') return peek_error(std::string(kKeyMustBeString));
  eat();
  ORVEL_JSON_TRY(parse_str(key, true));
  has = true;
  return {};
}

DecodeStatus TextDecoder::colon() {
  auto c = peek_ws();
  if (!c) return peek_error(std::string(kEofObject));
  if (*c != ':') return peek_error(std::string(kExpectedColon));
  eat();
  return {};
}

DecodeStatus TextDecoder::parse_value_inner(nlohmann::ordered_json& out) {
  auto c = peek_ws();
  if (!c) return peek_error(std::string(kEofValue));
  switch (*c) {
    case 'n':
      eat();
      out = nullptr;
      return parse_ident("ull");
    case 't':
      eat();
      out = true;
      return parse_ident("rue");
    case 'f':
      eat();
      out = false;
      return parse_ident("alse");
    case '"': {
      eat();
      std::string s;
      ORVEL_JSON_TRY(parse_str(s, true));
      out = std::move(s);
      return {};
    }
    case '[': {
      // Recursion depth is bounded by `begin_compound`.
      ORVEL_JSON_TRY(begin_compound());
      out = nlohmann::ordered_json::array();
      DecodeStatus s;
      bool first = true, has = false;
      while (true) {
        if (s = next_element(first, has); !s || !has) break;
        nlohmann::ordered_json element;
        if (s = parse_value_inner(element); !s) break;
        out.push_back(std::move(element));
      }
      // The depth is restored whether the loop ended at the bracket or on an error.
      leave_compound();
      DecodeStatus e = end_seq();
      // An earlier error takes precedence; the `end_seq` result counts only when the loop
      // succeeded.
      if (s) s = std::move(e);
      place(s);
      return s;
    }
    case '{': {
      ORVEL_JSON_TRY(begin_compound());
      out = nlohmann::ordered_json::object();
      DecodeStatus s;
      bool first = true, has = false;
      std::string key;
      while (true) {
        if (s = next_key(first, has, key); !s || !has) break;
        if (s = colon(); !s) break;
        nlohmann::ordered_json member;
        if (s = parse_value_inner(member); !s) break;
        // `operator[]` assigns to an existing key in place rather than appending it again.
        out[key] = std::move(member);
      }
      leave_compound();
      DecodeStatus e = end_map();
      if (s) s = std::move(e);
      place(s);
      return s;
    }
    default:
      break;
  }
  if (*c != '-' && !is_digit(*c)) return peek_error(std::string(kExpectedValue));
  bool positive = *c != '-';
  if (!positive) eat();
  Number n;
  ORVEL_JSON_TRY(parse_number_after_sign(positive, n));
  // The JSON value keeps the decoder's integer signedness.
  switch (n.kind) {
    case Number::Kind::kUnsigned: out = n.u; break;
    case Number::Kind::kSigned: out = n.i; break;
    case Number::Kind::kFloat: out = n.f; break;
  }
  return {};
}

DecodeStatus TextDecoder::read_value(nlohmann::ordered_json& out) { return parse_value_inner(out); }

// The grammar of `parse_value_inner`, step for step, so that a text fails
// here exactly where and how it fails there; the open containers are kept
// on a heap stack instead of the call stack.
DecodeStatus TextDecoder::read_events(ValueEvents& events, Numbers numbers) {
  // One frame per open container: its kind, and the `first` flag that `next_key` and
  // `next_element` update.
  struct Open {
    bool object;
    bool first;
  };
  std::vector<Open> open;
  // Shared buffer for strings and keys; `parse_str` clears it on each use.
  std::string text;
  while (true) {
    auto c = peek_ws();
    if (!c) return peek_error(std::string(kEofValue));
    switch (*c) {
      case 'n':
        eat();
        ORVEL_JSON_TRY(parse_ident("ull"));
        events.null();
        break;
      case 't':
        eat();
        ORVEL_JSON_TRY(parse_ident("rue"));
        events.boolean(true);
        break;
      case 'f':
        eat();
        ORVEL_JSON_TRY(parse_ident("alse"));
        events.boolean(false);
        break;
      case '"':
        eat();
        ORVEL_JSON_TRY(parse_str(text, true));
        events.string(text);
        break;
      case '[':
      case '{': {
        // Once the bracket is consumed, the loop below immediately finds the first item or the
        // closing bracket.
        ORVEL_JSON_TRY(begin_compound());
        const bool object = *c == '{';
        if (object) {
          events.begin_object();
        } else {
          events.begin_array();
        }
        open.push_back({object, true});
        break;
      }
      default: {
        if (*c != '-' && !is_digit(*c)) return peek_error(std::string(kExpectedValue));
        const bool positive = *c != '-';
        if (!positive) eat();
        Number n;
        // `kAsWritten` only fills in `text`.
        ORVEL_JSON_TRY(parse_number_after_sign(positive, n, numbers == Numbers::kAsWritten));
        events.number(n);
        break;
      }
    }
    // On to the next value: past every container that closes here.
    while (true) {
      if (open.empty()) return {};
      Open& top = open.back();
      bool has = false;
      if (top.object) {
        // The key lands in `text`; the break returns to the outer loop to read its value.
        ORVEL_JSON_TRY(next_key(top.first, has, text));
        if (has) {
          ORVEL_JSON_TRY(colon());
          events.key(text);
          break;
        }
        // Depth is left before `end_map`, in the same order as `parse_value_inner`, so both paths
        // report the same errors.
        leave_compound();
        ORVEL_JSON_TRY(end_map());
        events.end_object();
      } else {
        ORVEL_JSON_TRY(next_element(top.first, has));
        if (has) break;
        leave_compound();
        ORVEL_JSON_TRY(end_seq());
        events.end_array();
      }
      // After a container closes, its parent is checked for a comma or its own end.
      open.pop_back();
    }
  }
}

DecodeStatus TextDecoder::read_raw(std::string_view& out) {
  // `start` is taken after whitespace and `skip_value` stops right after the value, so the slice
  // has no surrounding whitespace.
  if (!peek_ws()) return peek_error(std::string(kEofValue));
  std::size_t start = pos_;
  ORVEL_JSON_TRY(skip_value());
  out = text_.substr(start, pos_ - start);
  // The whole slice is checked here because `ignore_str` passes raw bytes through unchecked.
  if (!is_valid_utf8(out)) return error(std::string(kInvalidCodePoint));
  return {};
}

// Iterative, with the open brackets on a heap stack: a skipped value never
// recurses. It still counts towards the nesting limit, so every value of
// the text is held to the same 127 levels.
DecodeStatus TextDecoder::skip_value() {
  // `over_limit` reads `remaining_depth_` without changing it. At top level (128) the 128th pushed
  // bracket is refused. Inside d open levels, the limit is 128 - d, which matches
  // `begin_compound`.
  std::vector<char> stack;
  auto over_limit = [&] { return static_cast<int>(stack.size()) >= remaining_depth_; };
  while (true) {
    auto c = peek_ws();
    if (!c) return peek_error(std::string(kEofValue));
    bool opened = false;
    switch (*c) {
      case 'n': eat(); ORVEL_JSON_TRY(parse_ident("ull")); break;
      case 't': eat(); ORVEL_JSON_TRY(parse_ident("rue")); break;
      case 'f': eat(); ORVEL_JSON_TRY(parse_ident("alse")); break;
      // After `-` the sign is eaten first; for a digit, `ignore_number_after_sign` reads that
      // digit itself.
      case '-': eat(); ORVEL_JSON_TRY(ignore_number_after_sign()); break;
      case '"': eat(); ORVEL_JSON_TRY(ignore_str()); break;
      case '[':
      case '{':
        stack.push_back(*c);
        if (over_limit()) return peek_error(std::string(kRecursionLimit));
        eat();
        opened = true;
        break;
      default:
        if (!is_digit(*c)) return peek_error(std::string(kExpectedValue));
        ORVEL_JSON_TRY(ignore_number_after_sign());
        break;
    }
    // A scalar at top level is the whole value.
    if (stack.empty()) return {};

    // After a scalar or a closed container: a comma or the closing bracket.
    // Right after an opening bracket: its closing bracket or the first item.
    bool accept_comma = !opened;
    while (true) {
      char frame = stack.back();
      auto d = peek_ws();
      if (!d) return peek_error(std::string(frame == '[' ? kEofList : kEofObject));
      // A comma is accepted only after an item; the break goes on to read the next one, preceded
      // by a key in objects.
      if (*d == ',' && accept_comma) {
        eat();
        break;
      }
      // The closing bracket must match the innermost frame. After it, a comma or another closing
      // bracket may follow.
      if ((*d == ']' && frame == '[') || (*d == '}' && frame == '{')) {
        eat();
        stack.pop_back();
        if (stack.empty()) return {};
        accept_comma = true;
        continue;
      }
      if (accept_comma) {
        return peek_error(std::string(frame == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd));
      }
      // Right after an opening bracket, any other byte starts the first item. For "[,]", the `,`
      // then fails as "expected value".
      break;
    }
    // Object members read a string key and a `:` before their value.
    if (stack.back() == '{') {
      auto d = peek_ws();
      if (!d) return peek_error(std::string(kEofObject));
      if (*d != '"') return peek_error(std::string(kKeyMustBeString));
      eat();
      ORVEL_JSON_TRY(ignore_str());
      auto e = peek_ws();
      if (!e) return peek_error(std::string(kEofObject));
      if (*e != ':') return peek_error(std::string(kExpectedColon));
      eat();
    }
  }
}

}  // namespace orvel::json
