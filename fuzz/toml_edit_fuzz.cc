// Arbitrary text as a Codex `config.toml` that `ORVEL_AGENT` is spliced
// into. No input may crash the editor, and every edit it returns must read
// back with the new value in place (the editor itself refuses any edit that
// changes anything else).

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/config/toml_edit.h"

namespace {

constexpr orvel::TomlInlineKey kAgent{"shell_environment_policy", "set", "ORVEL_AGENT"};
// Quote, backslash and a control character: every escape the editor writes.
constexpr std::string_view kValue = "a\"b\\c\x01";

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto lookup = orvel::toml_lookup(text, kAgent);
  auto edited = orvel::toml_set_string(text, kAgent, kValue);
  check(edited.ok() <= (lookup.ok() && lookup->kind == orvel::TomlInlineKeyLookup::Kind::kSettable));
  if (!edited) return 0;
  auto back = orvel::toml_lookup(*edited, kAgent);
  check(back.ok() && back->kind == orvel::TomlInlineKeyLookup::Kind::kString && back->value == kValue);
  return 0;
}
