// Arbitrary text as a Claude Code `settings.json` that `ORVEL_AGENT` is
// spliced into. No input may crash the editor, and every edit it returns
// must read, through the program's JSON reader, as the original document
// with exactly the one key set.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/base/json/json.h"
#include "lib/base/utf8.h"
#include "src/config/json_edit.h"

namespace {

constexpr orvel::JsonObjectKey kAgent{"env", "ORVEL_AGENT"};
// Quote, backslash, a control character and a line separator: every escape
// the editor writes.
constexpr std::string_view kValue = "a\"b\\c\x01\xE2\x80\xA8";

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto lookup = orvel::json_lookup(text, kAgent);
  auto edited = orvel::json_set_string(text, kAgent, kValue);
  check(edited.ok() <= (lookup.ok() && lookup->kind == orvel::JsonObjectKeyLookup::Kind::kSettable));
  if (!edited) return 0;
  auto back = orvel::json_lookup(*edited, kAgent);
  check(back.ok() && back->kind == orvel::JsonObjectKeyLookup::Kind::kString && back->value == kValue);

  // The reader keeps a repeated member's first place and its last value,
  // which is the member the editor changes: setting the key on the original
  // as read gives the edit as read.
  // The reader refuses some values that the editor only steps over (a
  // number out of range); such a document has no reading to compare with.
  orvel::Result<orvel::json::Value> before = orvel::json::Value::object();
  if (!orvel::trim_white_space(text).empty()) before = orvel::json::parse_value(text);
  if (!before) return 0;
  auto after = orvel::json::parse_value(*edited);
  check(after.ok());
  (*before)["env"]["ORVEL_AGENT"] = std::string(kValue);
  check(*before == *after);
  return 0;
}
