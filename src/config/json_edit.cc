#include "src/config/json_edit.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

#include "lib/base/json/json_writer.h"
#include "lib/base/json/text_decoder.h"
#include "lib/base/utf8.h"

namespace orvel {
namespace {

using json::DecodeStatus;
using json::TextDecoder;

// Offsets into the whole text.
struct Member {
  std::string key;
  std::size_t key_begin = 0;  // the opening quote
  std::size_t key_end = 0;    // after the closing quote
  std::size_t value_begin = 0;
  std::size_t value_end = 0;
};

struct Object {
  std::size_t open = 0;   // the `{`
  std::size_t close = 0;  // the `}`
  std::vector<Member> members;

  /// The last member named `key`: the one that readers keep.
  std::optional<std::size_t> last(std::string_view key) const {
    for (std::size_t i = members.size(); i > 0; --i) {
      if (members[i - 1].key == key) return i - 1;
    }
    return std::nullopt;
  }
};

// The members of the object that starts at `base` (a `{`), read with the
// program's one strict reader; values are stepped over, not decoded, so
// their text is never reinterpreted.
DecodeStatus read_object(std::string_view text, std::size_t base, Object& out, bool whole) {
  TextDecoder d(text.substr(base));
  d.peek_ws();
  out.open = base + d.offset();
  ORVEL_JSON_TRY(d.begin_compound());
  bool first = true;
  while (true) {
    const std::size_t before = d.offset();
    bool has = false;
    Member m;
    ORVEL_JSON_TRY(d.next_key(first, has, m.key));
    if (!has) break;
    // Only white space and a comma lie between `before` and the key's quote.
    m.key_begin = base + text.substr(base).find('"', before);
    m.key_end = base + d.offset();
    ORVEL_JSON_TRY(d.colon());
    d.peek_ws();
    m.value_begin = base + d.offset();
    ORVEL_JSON_TRY(d.skip_value());
    m.value_end = base + d.offset();
    out.members.push_back(std::move(m));
  }
  ORVEL_JSON_TRY(d.end_map());
  d.leave_compound();
  out.close = base + d.offset() - 1;
  if (whole) return d.end();
  return {};
}

// The document as the editor sees it: the top-level object and, when the
// member `object` holds an object, that one.
struct Document {
  Object top;
  std::optional<std::size_t> owner;
  std::optional<Object> inner;
  std::optional<std::size_t> key;
};

Error parse_error(const json::DecodeError& e) { return Error(e.text()); }

// `message` placed at byte `index` as the reader places its own: line from
// 1, column = bytes of that line up to and including the byte at `index`.
Error error_at(std::string_view text, std::size_t index, std::string_view message) {
  const std::string_view before = text.substr(0, index);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t line_start = before.rfind('\n');
  const std::size_t column = index + 1 - (line_start == std::string_view::npos ? 0 : line_start + 1);
  return Error(std::string(message) + " at line " + std::to_string(line) + " column " + std::to_string(column));
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

Result<JsonObjectKeyLookup> read_document(std::string_view text, const JsonObjectKey& at, Document& doc) {
  using Kind = JsonObjectKeyLookup::Kind;
  // The reader checks only the strings it decodes; a value that is stepped
  // over, or replaced, must not carry bytes a reader of the file refuses.
  if (std::optional<Utf8Error> bad = utf8_error(text)) {
    return error_at(text, bad->valid_up_to, "text is not valid UTF-8");
  }
  // The reader would call it an unexpected value; the user needs to know
  // that an editor put an invisible mark there.
  if (text.starts_with(kByteOrderMark)) return error_at(text, 0, "byte order mark");
  if (trim_white_space(text).empty()) return JsonObjectKeyLookup{};
  {
    TextDecoder d(text);
    if (d.peek_ws() != '{') {
      DecodeStatus s = d.skip_value();
      if (s) s = d.end();
      if (!s) return parse_error(s.error());
      return JsonObjectKeyLookup{Kind::kNotObject, {}};
    }
  }
  if (DecodeStatus s = read_object(text, 0, doc.top, true); !s) return parse_error(s.error());
  doc.owner = doc.top.last(at.object);
  if (!doc.owner) return JsonObjectKeyLookup{};
  const Member& owner = doc.top.members[*doc.owner];
  if (text[owner.value_begin] != '{') return JsonObjectKeyLookup{Kind::kMemberNotObject, {}};
  doc.inner.emplace();
  // Read once already as part of the whole; it cannot fail here.
  if (DecodeStatus s = read_object(text.substr(0, owner.value_end), owner.value_begin, *doc.inner, false); !s)
    return parse_error(s.error());
  doc.key = doc.inner->last(at.key);
  if (!doc.key) return JsonObjectKeyLookup{};
  const Member& key = doc.inner->members[*doc.key];
  if (text[key.value_begin] != '"') return JsonObjectKeyLookup{};
  JsonObjectKeyLookup found{Kind::kString, {}};
  TextDecoder d(text.substr(key.value_begin, key.value_end - key.value_begin));
  if (DecodeStatus s = d.read_string(found.value, "a string"); !s) return parse_error(s.error());
  return found;
}

std::string quoted(std::string_view s) {
  std::string out;
  json::append_json_string(out, s);
  return out;
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The white space before a member's key: how its object lays members out.
std::string_view lead_of(std::string_view text, const Member& m) {
  std::size_t begin = m.key_begin;
  while (begin > 0 && is_json_space(text[begin - 1])) --begin;
  return text.substr(begin, m.key_begin - begin);
}

bool on_lines(std::string_view lead) { return lead.find('\n') != std::string_view::npos; }

// The lead of a member one level deeper than `lead`: its indentation once
// more (two spaces when it has none). On one line, nothing: `{"k": "v"}`.
std::string deeper(std::string_view lead) {
  if (!on_lines(lead)) return "";
  std::string_view indent = lead.substr(lead.rfind('\n') + 1);
  return std::string(lead) + std::string(indent.empty() ? "  " : indent);
}

// What closes an object whose members have `lead`, before its `}`.
std::string closing(std::string_view outer_lead) { return on_lines(outer_lead) ? std::string(outer_lead) : ""; }

// `text` with `member` (key, separator and value, its text decided by the
// lead it gets) as the last member of `object`. `outer_lead` is the lead of
// the member holding `object` ("\n" for the top level), used when `object`
// has no member to copy from.
template <typename MakeMember>
std::string append_member(std::string_view text, const Object& object, std::string_view outer_lead,
                          MakeMember make) {
  std::string out;
  if (object.members.empty()) {
    const std::string lead = deeper(outer_lead);
    out.append(text.substr(0, object.open + 1));
    out += lead + make(lead, ": ") + closing(outer_lead);
    out.append(text.substr(object.close));
    return out;
  }
  const Member& last = object.members.back();
  std::string lead(lead_of(text, last));
  const std::string_view separator = text.substr(last.key_end, last.value_begin - last.key_end);
  // The first member of a one-line object shows no lead of its own
  // (`{"a": 1}`); its spacing after the colon tells whether members are
  // spaced apart.
  if (lead.empty() && separator.find(' ') != std::string_view::npos) lead = " ";
  out.append(text.substr(0, last.value_end));
  out += "," + lead + make(lead, separator);
  out.append(text.substr(last.value_end));
  return out;
}

bool same_member(std::string_view a_text, const Member& a, std::string_view b_text, const Member& b) {
  return a_text.substr(a.key_begin, a.value_end - a.key_begin) ==
         b_text.substr(b.key_begin, b.value_end - b.key_begin);
}

// `after` holds every member of `before` with the same text, in the same
// order, apart from the one at `changed` (when given), and `added` more
// members at the end.
bool same_members(std::string_view before_text, const Object& before, std::string_view after_text,
                  const Object& after, std::optional<std::size_t> changed, std::size_t added) {
  if (after.members.size() != before.members.size() + added) return false;
  for (std::size_t i = 0; i < before.members.size(); ++i) {
    if (i == changed) continue;
    if (!same_member(before_text, before.members[i], after_text, after.members[i])) return false;
  }
  return true;
}

// Reads the edit back: every other member, at both levels, has the text it
// had, and the key holds `value`.
bool reads_back(std::string_view text, const Document& doc, std::string_view edited, const JsonObjectKey& at,
                std::string_view value) {
  Document now;
  Result<JsonObjectKeyLookup> lookup = read_document(edited, at, now);
  if (!lookup || lookup->kind != JsonObjectKeyLookup::Kind::kString || lookup->value != value) return false;
  if (trim_white_space(text).empty()) return now.top.members.size() == 1 && now.inner->members.size() == 1;
  if (!doc.owner) return same_members(text, doc.top, edited, now.top, std::nullopt, 1) && now.owner &&
                         *now.owner + 1 == now.top.members.size() && now.inner->members.size() == 1;
  if (!same_members(text, doc.top, edited, now.top, doc.owner, 0) || now.owner != doc.owner) return false;
  const std::size_t added = doc.key ? 0 : 1;
  if (!same_members(text, *doc.inner, edited, *now.inner, doc.key, added)) return false;
  return now.key == (doc.key ? doc.key : std::optional<std::size_t>(doc.inner->members.size()));
}

}  // namespace

Result<JsonObjectKeyLookup> json_lookup(std::string_view text, const JsonObjectKey& at) {
  Document doc;
  return read_document(text, at, doc);
}

Result<std::string> json_set_string(std::string_view text, const JsonObjectKey& at, std::string_view value) {
  using Kind = JsonObjectKeyLookup::Kind;
  Document doc;
  ORVEL_ASSIGN_OR_RETURN(JsonObjectKeyLookup lookup, read_document(text, at, doc));
  switch (lookup.kind) {
    case Kind::kString: return Error(std::string(at.key) + " is set");
    case Kind::kNotObject: return Error("not an object");
    case Kind::kMemberNotObject: return Error(std::string(at.object) + " is not an object");
    case Kind::kSettable: break;
  }
  const std::string key_member = quoted(at.key);
  const std::string literal = quoted(value);
  auto key_with = [&](const std::string&, std::string_view separator) {
    return key_member + std::string(separator) + literal;
  };

  std::string edited;
  if (trim_white_space(text).empty()) {
    // Nothing of the user's to keep: the file the harness itself would write.
    edited = "{\n  " + quoted(at.object) + ": {\n    " + key_member + ": " + literal + "\n  }\n}\n";
  } else if (!doc.owner) {
    edited = append_member(text, doc.top, "\n", [&](const std::string& lead, std::string_view separator) {
      const std::string inner = deeper(lead);
      return quoted(at.object) + std::string(separator) + "{" + inner + key_with(inner, separator) + closing(lead) +
             "}";
    });
  } else if (!doc.key) {
    const std::string_view outer = lead_of(text, doc.top.members[*doc.owner]);
    edited = append_member(text, *doc.inner, outer, key_with);
  } else {
    const Member& old = doc.inner->members[*doc.key];
    edited.append(text.substr(0, old.value_begin));
    edited += literal;
    edited.append(text.substr(old.value_end));
  }
  if (!reads_back(text, doc, edited, at, value)) return Error("unsupported layout");
  return edited;
}

}  // namespace orvel
