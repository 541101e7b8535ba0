// Arbitrary text as a Codex `config.toml` that `ORVEL_AGENT` is spliced
// into, and as orvel's own configuration that `token` is spliced out of. No
// input may crash the editor, and every edit it returns must read back with
// the new value in place, or be the text with one piece cut out (the editor
// itself refuses any edit that changes anything else).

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
  if (edited) {
    auto back = orvel::toml_lookup(*edited, kAgent);
    check(back.ok() && back->kind == orvel::TomlInlineKeyLookup::Kind::kString && back->value == kValue);
  }

  auto without = orvel::toml_remove_root_key(text, "token");
  check(without.ok() <= lookup.ok());
  if (without) {
    const std::string_view cut = *without;
    check(cut.size() <= text.size());
    std::size_t head = 0;
    while (head < cut.size() && cut[head] == text[head]) ++head;
    check(cut.substr(head) == text.substr(text.size() - (cut.size() - head)));
  }
  return 0;
}
