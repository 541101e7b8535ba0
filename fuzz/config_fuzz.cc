// Arbitrary text as orvel's own files: the TOML configuration, the
// credentials file and the slot index. No input may crash a reader, and
// the two JSON files must be written and read back unchanged, which holds
// their pretty layouts to what the readers accept. (The configuration file
// is never written whole: its token is spliced out, see toml_edit_fuzz.)

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/base/json/json.h"
#include "lib/base/utf8.h"
#include "src/config/credentials_file.h"
#include "src/config/slot_index.h"
#include "src/config/stored_config.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!orvel::is_valid_utf8(text)) return 0;

  [[maybe_unused]] auto config = orvel::parse_stored_config(text);

  if (auto credentials = orvel::json::decode_text<orvel::CredentialMap>(text)) {
    auto back = orvel::json::decode_text<orvel::CredentialMap>(orvel::credentials_file_text(*credentials));
    check(back.ok() && *back == *credentials);
  }

  if (auto index = orvel::parse_slot_index(text)) {
    auto back = orvel::parse_slot_index(orvel::slot_index_text(*index));
    check(back.ok() && *back == *index);
  }
  return 0;
}
