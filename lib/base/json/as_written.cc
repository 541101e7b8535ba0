/*
 * Works on JSON text as written, without building a generic value. compact_as_written checks the
 * whole text with a repeated-key finder fed by the decoder's events, then strips the white space
 * between tokens. member_span and element_texts walk one level of an object or array with the
 * decoder, skipping each value and keeping its byte offsets. member_text and set_member_as_written
 * build on member_span.
 */
#include "lib/base/json/as_written.h"

#include <string>

#include "lib/base/json/json_writer.h"
#include "lib/base/json/repeated_keys.h"
#include "lib/base/json/text_decoder.h"

namespace orvel::json {

Result<std::string> compact_as_written(std::string_view text) {
  TextDecoder decoder(text);
  RepeatedKeyFinder finder(decoder);
  // Sent as written, a number of any magnitude is the receiver's to read.
  DecodeStatus read = decoder.read_events(finder, TextDecoder::Numbers::kAsWritten);
  if (read) read = decoder.end();
  // A repeated key is reported ahead of any reading failure that comes after it.
  if (finder.first_repeat()) return Error(finder.first_repeat()->text());
  if (!read) return Error(read.error().text());
  std::string compact;
  compact.reserve(text.size());
  // The text is known to be valid here, so only the white space between tokens is dropped.
  append_compact_json_text(compact, text);
  return compact;
}

Result<std::optional<ValueSpan>> member_span(std::string_view text, std::string_view key) {
  TextDecoder d(text);
  std::optional<ValueSpan> found;
  DecodeStatus s;
  if (d.peek_ws() == '{') {
    s = d.begin_compound();
    bool first = true;
    bool has = true;
    std::string k;
    while (s && has) {
      s = d.next_key(first, has, k);
      if (!s || !has) break;
      s = d.colon();
      if (!s) break;
      d.peek_ws();
      // The offset is taken after the white space is skipped, so the span starts at the value's
      // first byte.
      const std::size_t begin = d.offset();
      s = d.skip_value();
      // A later repeat of the key overwrites `found`, so the last one wins.
      if (s && k == key) found = ValueSpan{begin, d.offset()};
    }
    if (s) {
      d.leave_compound();
      s = d.end_map();
    }
  } else {
    // A text that is not an object must still be one whole document, or it fails.
    s = d.skip_value();
  }
  if (s) s = d.end();
  if (!s) return Error(s.error().text());
  return found;
}

Result<std::optional<std::string_view>> member_text(std::string_view text, std::string_view key) {
  ORVEL_ASSIGN_OR_RETURN(std::optional<ValueSpan> span, member_span(text, key));
  if (!span) return std::optional<std::string_view>();
  return std::optional<std::string_view>(text.substr(span->begin, span->end - span->begin));
}

Result<std::optional<std::vector<std::string_view>>> element_texts(std::string_view text) {
  TextDecoder d(text);
  std::optional<std::vector<std::string_view>> found;
  DecodeStatus s;
  if (d.peek_ws() == '[') {
    found.emplace();
    s = d.begin_compound();
    bool first = true;
    bool has = true;
    while (s && has) {
      s = d.next_element(first, has);
      if (!s || !has) break;
      d.peek_ws();
      const std::size_t begin = d.offset();
      s = d.skip_value();
      if (s) found->push_back(text.substr(begin, d.offset() - begin));
    }
    if (s) {
      d.leave_compound();
      s = d.end_seq();
    }
  } else {
    s = d.skip_value();
  }
  if (s) s = d.end();
  if (!s) return Error(s.error().text());
  return found;
}

std::string set_member_as_written(std::string compact, std::string_view key, std::string_view value) {
  // A value that is not an object, or an empty text, comes back unchanged.
  if (compact.empty() || compact.front() != '{') return compact;
  Result<std::optional<ValueSpan>> span = member_span(compact, key);
  if (!span) return compact;
  if (*span) return compact.replace((*span)->begin, (*span)->end - (*span)->begin, value);
  std::string member;
  // An empty object takes no comma: setting "b" to 2 gives {"a":1,"b":2} from {"a":1}, but {"b":2}
  // from {}.
  if (compact != "{}") member += ',';
  append_json_string(member, key);
  member += ':';
  member += value;
  // The new member goes just before the closing brace.
  compact.insert(compact.size() - 1, member);
  return compact;
}

}  // namespace orvel::json
