/*
 * Produces JSON text in one fixed form, both for record encoders and for generic nlohmann values.
 * Free helpers escape strings, compact JSON that is already encoded, and lay out doubles.
 * JsonWriter keeps a stack of open containers and a flag for a pending key, so each value call
 * decides by itself whether a comma and, in pretty style, a newline and indent come first. A
 * writer given a sink hands its buffer over in pieces and remembers the first sink failure.
 * print_json and print_json_text drive such a writer over an ostream and end with one line feed.
 */
#include "lib/base/json/json_writer.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <ostream>

#include <nlohmann/json.hpp>

#include "lib/base/backslash_escape.h"
#include "lib/base/printable_text.h"
#include "lib/base/utf8.h"

namespace orvel::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, char32_t c) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
}

// JSON read by a person lands on a terminal: what a terminal would act on, or
// what turns the direction of the rest of a line, goes out as its escape,
// which reads back as the same value. The line and paragraph separators join
// them: editors and some terminals break the line there.
bool escaped_beyond_ascii(char32_t c) { return is_control_char(c) || c == 0x2028 || c == 0x2029; }

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    // Most text is printable ASCII, which goes out as it is, a run at a time.
    std::size_t run = i;
    while (run < s.size()) {
      auto b = static_cast<unsigned char>(s[run]);
      // A run stops at controls, DEL, any non-ASCII byte, the quote and the backslash; all other
      // bytes are copied in one append.
      if (b < 0x20 || b >= 0x7F || b == '"' || b == '\\') break;
      ++run;
    }
    out.append(s, i, run - i);
    i = run;
    if (i == s.size()) break;
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // Each maximal invalid part becomes one U+FFFD, as lossy decoders do;
      // a valid sequence re-encodes to its own bytes.
      const char32_t decoded = next_char(s, i);
      if (escaped_beyond_ascii(decoded)) {
        append_u_escape(out, decoded);
      } else {
        append_utf8(out, decoded);
      }
      continue;
    }
    if (const std::string_view e = backslash_escape(c); !e.empty()) {
      out += e;
    } else if (is_control_char(c)) {
      append_u_escape(out, c);
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  out += '"';
}

void append_compact_json_text(std::string& out, std::string_view json_text) {
  constexpr std::string_view kOutside = " \t\n\r\"";
  constexpr std::string_view kInside = "\"\\";
  std::size_t i = 0;
  while (i < json_text.size()) {
    // Outside strings, whitespace bytes are dropped and every other byte is copied; a quote
    // switches to the in-string scan.
    const std::size_t stop = std::min(json_text.find_first_of(kOutside, i), json_text.size());
    out.append(json_text, i, stop - i);
    if (stop == json_text.size()) break;
    i = stop + 1;
    if (json_text[stop] != '"') continue;
    out += '"';
    // Inside a string only the quote and the backslash matter. For example, {"a" : "x\"y" }
    // becomes {"a":"x\"y"}: the backslash-quote pair is copied as two bytes and does not close the
    // string. An unterminated string is copied through to the end.
    while (i < json_text.size()) {
      const std::size_t special = std::min(json_text.find_first_of(kInside, i), json_text.size());
      const bool closes = special < json_text.size() && json_text[special] == '"';
      // An escape's backslash takes the next byte with it, a quote included.
      const std::size_t end = std::min(special + (closes ? 1 : 2), json_text.size());
      out.append(json_text, i, end - i);
      i = end;
      if (closes) break;
    }
  }
}

void append_f64(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  // The sign is written on its own so that -0.0 keeps it and prints as "-0.0".
  if (std::signbit(v)) out += '-';
  v = std::fabs(v);
  if (v == 0) {
    out += "0.0";
    return;
  }
  // Shortest round-trip digits come from to_chars; only the layout is ours.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  int sci_exp = 0;
  std::string_view exp_text = sci.substr(e_at + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), sci_exp);

  // Worked examples: 12.5 gives "1.25e+01", digits 125, sci_exp 1, k = -1, kk = 2, so the second
  // branch writes "12.5". 100 gives k = 2, kk = 3, so the first branch writes "100.0". 0.001 gives
  // k = -3, kk = -2, so the third branch writes "0.001". 1.5e-7 gives k = -8, kk = -6, so the last
  // branch writes "1.5e-7".
  const int length = static_cast<int>(digits.size());
  const int k = sci_exp - (length - 1);  // value = digits * 10^k
  const int kk = length + k;             // 10^(kk-1) <= value < 10^kk
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out += '.';
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

void JsonWriter::newline_indent() {
  out_ += '\n';
  // Indent depth is the number of open frames; end_container pops first, so the closer lines up
  // with its opener.
  out_.append(stack_.size() * 2, ' ');
}

void JsonWriter::before_value() {
  if (stack_.empty()) return;
  // The value after a key stays on the key's line and needs no comma, because key already wrote
  // the separator.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  Frame& f = stack_.back();
  // The frame's empty flag is cleared by its first element, so every later element is preceded by
  // ",".
  if (!f.empty) out_ += ',';
  f.empty = false;
  if (style_ == Style::kPretty) newline_indent();
}

Status JsonWriter::flush() {
  // A sink failure is sticky: every later flush returns the same error and writes nothing.
  if (sink_failure_) return *sink_failure_;
  if (!sink_) return {};
  Status written = sink_(out_);
  // The buffer is cleared even when the write failed, so the writer never holds more than one
  // unflushed piece.
  out_.clear();
  if (!written) sink_failure_ = written.error();
  return written;
}

Status JsonWriter::flush_when_full() {
  constexpr std::size_t kFlushAt = 64 * 1024;
  if (sink_failure_) return *sink_failure_;
  // Without a sink, the whole text stays buffered for str() or take(). With a sink, writes go out
  // in pieces of at least 64 KiB.
  if (!sink_ || out_.size() < kFlushAt) return {};
  return flush();
}

bool JsonWriter::expecting_key() const { return !stack_.empty() && stack_.back().object && !after_key_; }

void JsonWriter::begin_object() {
  before_value();
  out_ += '{';
  stack_.push_back({true, true});
}

void JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  stack_.push_back({false, true});
}

void JsonWriter::end_container(char close) {
  // Read before the pop. An empty container closes on the same line, giving "{}" or "[]" even in
  // pretty style.
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (style_ == Style::kPretty && !empty) newline_indent();
  out_ += close;
}

void JsonWriter::end_object() { end_container('}'); }
void JsonWriter::end_array() { end_container(']'); }

void JsonWriter::key(std::string_view k) {
  // Requires an open object frame. key writes its own comma and indent instead of calling
  // before_value, and sets after_key_ so the following value skips both.
  Frame& f = stack_.back();
  if (!f.empty) out_ += ',';
  f.empty = false;
  if (style_ == Style::kPretty) newline_indent();
  append_json_string(out_, k);
  out_ += style_ == Style::kPretty ? ": " : ":";
  after_key_ = true;
}

void JsonWriter::string(std::string_view s) {
  before_value();
  append_json_string(out_, s);
}

namespace {

template <class I>
void append_integer(std::string& out, I v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

}  // namespace

void JsonWriter::u64(std::uint64_t v) {
  before_value();
  append_integer(out_, v);
}

void JsonWriter::i64(std::int64_t v) {
  before_value();
  append_integer(out_, v);
}

void JsonWriter::f64(double v) {
  before_value();
  // Handled here and not in append_f64, which would print "NaN" or "inf", and neither is JSON.
  if (!std::isfinite(v)) {
    out_ += "null";
    return;
  }
  append_f64(out_, v);
}

void JsonWriter::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

void JsonWriter::raw(std::string_view json_text) {
  before_value();
  append_compact_json_text(out_, json_text);
}

void JsonWriter::value(const nlohmann::ordered_json& root) {
  using J = nlohmann::ordered_json;
  struct Open {
    const J* container;
    std::size_t next;
  };
  std::vector<Open> open;
  // Containers are opened and pushed instead of recursed into; the loop below then feeds their
  // members one at a time.
  auto scalar_or_open = [&](const J& v) {
    switch (v.type()) {
      case J::value_t::object:
        begin_object();
        open.push_back({&v, 0});
        break;
      case J::value_t::array:
        begin_array();
        open.push_back({&v, 0});
        break;
      case J::value_t::string: string(v.get_ref<const J::string_t&>()); break;
      case J::value_t::boolean: boolean(v.get<bool>()); break;
      case J::value_t::number_unsigned: u64(v.get<std::uint64_t>()); break;
      case J::value_t::number_integer: i64(v.get<std::int64_t>()); break;
      case J::value_t::number_float: f64(v.get<double>()); break;
      default: null(); break;
    }
  };
  scalar_or_open(root);
  while (!open.empty()) {
    // Flushing is checked between items. On a sink failure the loop stops with containers still
    // open, and the stored failure is what the next flush, the one in finish_print, reports.
    if (!flush_when_full()) return;
    Open& top = open.back();
    const J& c = *top.container;
    if (c.is_object()) {
      const auto& members = c.get_ref<const J::object_t&>();
      if (top.next == members.size()) {
        open.pop_back();
        end_object();
        continue;
      }
      // `top` is advanced before scalar_or_open runs, because scalar_or_open may push onto `open`,
      // and after that push the reference can no longer be used. Indexing the ordered object keeps
      // members in stored order.
      const auto& [k, v] = *(members.begin() + static_cast<std::ptrdiff_t>(top.next++));
      key(k);
      scalar_or_open(v);
    } else {
      const auto& elements = c.get_ref<const J::array_t&>();
      if (top.next == elements.size()) {
        open.pop_back();
        end_array();
        continue;
      }
      scalar_or_open(elements[top.next++]);
    }
  }
}

std::string to_compact(const nlohmann::ordered_json& v) {
  JsonWriter w(JsonWriter::Style::kCompact);
  w.value(v);
  return w.take();
}

std::string to_pretty(const nlohmann::ordered_json& v) {
  JsonWriter w(JsonWriter::Style::kPretty);
  w.value(v);
  return w.take();
}

namespace {

JsonWriter::Sink stream_sink(std::ostream& out) {
  return [&out](std::string_view bytes) -> Status {
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The failed write's cause is taken from errno, and EIO is used when errno is zero. Callers
    // reset errno first so that a stale value is not reported.
    if (!out) return Error::os(errno != 0 ? errno : EIO);
    return {};
  };
}

// The value has been written through `w`; its last piece and the final line
// feed follow.
Status finish_print(std::ostream& out, JsonWriter& w) {
  // Only a failure in writing the value gets the "write JSON" context; a failure of the line feed
  // below is the bare OS error.
  if (Status s = w.flush(); !s) return std::move(s).error().context("write JSON");
  out.put('\n');
  out.flush();
  if (!out) return Error::os(errno != 0 ? errno : EIO);
  return {};
}

}  // namespace

Status print_json(std::ostream& out, const nlohmann::ordered_json& v) {
  errno = 0;
  JsonWriter w(JsonWriter::Style::kPretty, stream_sink(out));
  w.value(v);
  return finish_print(out, w);
}

Status print_json_text(std::ostream& out, std::string_view text) {
  errno = 0;
  JsonWriter w(JsonWriter::Style::kPretty, stream_sink(out));
  ORVEL_TRY(write_json_text(w, text));
  return finish_print(out, w);
}

namespace {

Status check_member_position(const JsonWriter& w) {
  // Checked first so that json_field_* never call key() without an object frame to write into.
  if (!w.expecting_key()) return Error("JSON member written outside an object");
  return {};
}

}  // namespace

Status json_field_u64(JsonWriter& w, std::string_view key, std::uint64_t v) {
  ORVEL_TRY(check_member_position(w));
  w.key(key);
  w.u64(v);
  return {};
}

Status json_field_opt_string(JsonWriter& w, std::string_view key, const std::optional<std::string>& v) {
  ORVEL_TRY(check_member_position(w));
  w.key(key);
  if (v) {
    w.string(*v);
  } else {
    w.null();
  }
  return {};
}

}  // namespace orvel::json
