/*
 * Decodes the one-key tagged object by driving the decoder through the opening brace, the key, the
 * colon, the content and the closing brace, mapping the key to an index into the caller's list of
 * names. The content itself is read by the caller's callback, so this code handles only the
 * envelope and where each error is placed.
 */
#include "lib/plexa-protocol/source/tagged.h"

#include <algorithm>
#include <string>

namespace orvel::plexa::source {
namespace {

// The reader's own wording for these syntax failures.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kExpectedValue = "expected value";

// On a miss this builds an unknown-variant status that lists every name in `names`, places it at
// the decoder's current position, and returns it; on a hit it sets `index` to the position of the
// name.
json::DecodeStatus lookup(json::TextDecoder& in, std::span<const std::string_view> names,
                          std::string_view name, std::size_t& index) {
  auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) {
    json::DecodeStatus s = json::unknown_variant(name, names);
    in.place(s);
    return s;
  }
  index = static_cast<std::size_t>(it - names.begin());
  return {};
}

}  // namespace

json::DecodeStatus read_tagged(json::TextDecoder& in, std::span<const std::string_view> names,
                               const std::function<json::DecodeStatus(std::size_t)>& read_content) {
  auto c = in.peek_ws();
  if (!c) return in.peek_error(std::string(kEofValue));
  std::size_t index = 0;
  std::string name;
  // The bare string is read and looked up before it is refused, so an unknown string reports an
  // unknown variant while a known one reports a unit variant given where a newtype variant was
  // expected.
  if (*c == '"') {
    ORVEL_JSON_TRY(in.read_string(name, "variant identifier"));
    ORVEL_JSON_TRY(lookup(in, names, name, index));
    json::Unexpected unit;
    unit.kind = json::Unexpected::Kind::kUnitVariant;
    json::DecodeStatus s = json::invalid_type(unit, "newtype variant");
    in.place(s);
    return s;
  }
  if (*c != '{') return in.peek_error(std::string(kExpectedValue));

  // From here on, failures are carried in `s` rather than returned early, so leave_compound runs
  // once begin_compound has succeeded.
  ORVEL_JSON_TRY(in.begin_compound());
  json::DecodeStatus s = in.read_string(name, "variant identifier");
  if (s) s = lookup(in, names, name, index);
  if (s) s = in.colon();
  if (s) s = read_content(index);
  in.leave_compound();
  if (!s) {
    in.place(s);
    return s;
  }
  // Only '}' may follow the content; a comma that starts a second key fails with "expected value".
  c = in.peek_ws();
  if (!c) return in.error(std::string(kEofObject));
  if (*c != '}') return in.error(std::string(kExpectedValue));
  in.eat();
  return {};
}

}  // namespace orvel::plexa::source
