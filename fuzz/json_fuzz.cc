// Arbitrary bytes into the strict JSON reader: it must never crash or
// overflow the stack, whatever decodes must survive writing and reading
// back unchanged, printing from the text must keep every token as it came,
// and a member found in the text must read as the value's member.

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/json/as_written.h"
#include "lib/base/json/json.h"

namespace {

namespace json = orvel::json;

enum class Mode { kFast, kSlow };

inline const json::EnumDescriptor<Mode>& json_enum(std::type_identity<Mode>) {
  static const json::EnumDescriptor<Mode> d({{Mode::kFast, "fast"}, {Mode::kSlow, "slow"}});
  return d;
}

struct Entry {
  std::optional<std::string> id;
  std::uint64_t at = 0;
};

inline const json::RecordDescriptor<Entry>& json_record(std::type_identity<Entry>) {
  static const auto d = json::RecordDescriptor<Entry>("Entry").optional("id", &Entry::id).defaulted("at", &Entry::at);
  return d;
}

struct Reword {
  std::string question;
};
inline const json::RecordDescriptor<Reword>& json_record(std::type_identity<Reword>) {
  static const auto d =
      json::RecordDescriptor<Reword>::variant("Suggestion", "Reword").required("question", &Reword::question);
  return d;
}
struct Recast {
  std::string mode;
  std::vector<std::string> choices;
};
inline const json::RecordDescriptor<Recast>& json_record(std::type_identity<Recast>) {
  static const auto d = json::RecordDescriptor<Recast>::variant("Suggestion", "Recast")
                            .required("mode", &Recast::mode)
                            .defaulted("choices", &Recast::choices);
  return d;
}
struct Other {};
using Suggestion = std::variant<Reword, Recast, Other>;
inline const json::TaggedDescriptor<Suggestion>& json_tagged(std::type_identity<Suggestion>) {
  static const auto d = json::TaggedDescriptor<Suggestion>::internal("Suggestion", "kind")
                            .alternative<Reword>("reword")
                            .alternative<Recast>("recast")
                            .other<Other>("other");
  return d;
}
struct Stop {};
using Frame = std::variant<Entry, Stop, Mode>;
inline const json::TaggedDescriptor<Frame>& json_tagged(std::type_identity<Frame>) {
  static const auto d = json::TaggedDescriptor<Frame>::external("Frame")
                            .alternative<Entry>("entry")
                            .unit<Stop>("stop")
                            .alternative<Mode>("mode");
  return d;
}

struct Doc {
  std::string name;
  std::optional<std::int64_t> delta;
  std::vector<Entry> entries;
  std::map<std::string, Entry> by_key;
  Mode mode = Mode::kFast;
  bool flag = false;
  std::optional<double> ratio;
  json::RawJson extra;
  std::vector<Suggestion> suggestions;
  std::optional<Frame> frame;
};

inline const json::RecordDescriptor<Doc>& json_record(std::type_identity<Doc>) {
  static const auto d = json::RecordDescriptor<Doc>("Doc")
                            .required("name", &Doc::name)
                            .optional("delta", &Doc::delta)
                            .defaulted("entries", &Doc::entries)
                            .defaulted("by_key", &Doc::by_key)
                            .defaulted("mode", &Doc::mode)
                            .defaulted("flag", &Doc::flag)
                            .optional("ratio", &Doc::ratio)
                            .required("extra", &Doc::extra)
                            .defaulted("suggestions", &Doc::suggestions)
                            .optional("frame", &Doc::frame)
                            .refuse_unknown_keys();
  return d;
}

void check(bool ok) {
  if (!ok) std::abort();
}

void generic_round_trip(std::string_view text) {
  auto v = json::parse_value(text);
  if (!v.ok()) return;
  std::string compact = json::to_compact(*v);
  auto again = json::parse_value(compact);
  check(again.ok());
  check(json::to_compact(*again) == compact);
  auto pretty = json::parse_value(json::to_pretty(*v));
  check(pretty.ok() && json::to_compact(*pretty) == compact);
}

// Every token of a value, as a reader that passes it on sees it: keys and
// strings decoded, numbers as written.
class Tokens final : public json::ValueEvents {
 public:
  std::vector<std::string> seen;
  void begin_object() override { seen.push_back("{"); }
  void key(std::string_view k) override { seen.push_back("k" + std::string(k)); }
  void end_object() override { seen.push_back("}"); }
  void begin_array() override { seen.push_back("["); }
  void end_array() override { seen.push_back("]"); }
  void string(std::string_view s) override { seen.push_back("s" + std::string(s)); }
  void number(const json::Number& n) override { seen.push_back("n" + std::string(n.text)); }
  void boolean(bool b) override { seen.push_back(b ? "t" : "f"); }
  void null() override { seen.push_back("0"); }
};

std::vector<std::string> tokens_of(std::string_view text) {
  Tokens tokens;
  json::TextDecoder d(text);
  check(static_cast<bool>(d.read_events(tokens)));
  return tokens.seen;
}

// Printing straight from the text fails with the parser's error where
// parsing fails and writes nothing; otherwise it writes every token as it
// came (a repeated key, a number's text), so the printout reads as the same
// value and holds the same tokens in the same order.
void text_printing_matches(std::string_view text) {
  auto v = json::parse_value(text);
  for (json::JsonWriter::Style style : {json::JsonWriter::Style::kPretty, json::JsonWriter::Style::kCompact}) {
    json::JsonWriter w(style);
    orvel::Status printed = json::write_json_text(w, text);
    check(printed.ok() == v.ok());
    if (!v.ok()) {
      check(printed.error().message() == v.error().message() && w.str().empty());
      continue;
    }
    auto again = json::parse_value(w.str());
    check(again.ok() && json::to_compact(*again) == json::to_compact(*v));
    check(tokens_of(w.str()) == tokens_of(text));
  }
  // Cut for a person, it fails where the whole printout fails and otherwise
  // reads as JSON again.
  json::JsonWriter cut(json::JsonWriter::Style::kPretty);
  orvel::Status shown = json::write_json_text_cut(cut, text);
  check(shown.ok() == v.ok());
  if (shown.ok()) check(json::parse_value(cut.str()).ok());
}

// A top-level member found in the text reads as the member the generic
// value holds (the later of two with one key); any bytes are read safely.
void member_text_matches(std::string_view text) {
  auto v = json::parse_value(text);
  if (!v.ok() || !v->is_object()) {
    (void)json::member_text(text, "a");
    return;
  }
  for (const auto& [key, value] : v->items()) {
    auto member = json::member_text(text, key);
    check(member.ok() && member->has_value());
    auto parsed = json::parse_value(**member);
    check(parsed.ok() && *parsed == value);
  }
}

// The elements found in the text read as the generic value's, one for one;
// any bytes are read safely.
void element_texts_match(std::string_view text) {
  auto v = json::parse_value(text);
  auto elements = json::element_texts(text);
  if (!v.ok()) return;
  check(elements.ok());
  check(elements->has_value() == v->is_array());
  if (!v->is_array()) return;
  check((*elements)->size() == v->size());
  for (std::size_t i = 0; i < v->size(); ++i) {
    auto parsed = json::parse_value((**elements)[i]);
    check(parsed.ok() && *parsed == (*v)[i]);
  }
}

void record_round_trip(std::string_view text) {
  auto doc = json::decode_text<Doc>(text);
  if (!doc.ok()) return;
  std::string compact = json::encode_compact(*doc);
  auto again = json::decode_text<Doc>(compact);
  check(again.ok());
  check(json::encode_compact(*again) == compact);
  auto pretty = json::decode_text<Doc>(json::encode_pretty(*doc));
  check(pretty.ok() && json::encode_compact(*pretty) == compact);
  // The same text through the generic value must read the same record, when
  // it is a document the generic reader takes (a skipped member is checked
  // less strictly than a parsed one).
  if (auto v = json::parse_value(text); v.ok()) {
    auto from_value = json::decode_value<Doc>(*v);
    check(from_value.ok());
    // A raw member keeps its text as written; from a value it is re-written.
    Doc a = *doc, b = *from_value;
    a.extra.text.clear();
    b.extra.text.clear();
    check(json::encode_compact(a) == json::encode_compact(b));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  generic_round_trip(text);
  text_printing_matches(text);
  member_text_matches(text);
  element_texts_match(text);
  record_round_trip(text);
  return 0;
}
