// Arbitrary bytes as the refresh report `update` reads back from the new
// executable: decoding must never crash, and whatever decodes must be
// written and read back unchanged.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/base/json/json.h"
#include "src/skill_files/refresh_payload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace json = orvel::json;
  using orvel::skills::RefreshPayload;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto payload = json::decode_text<RefreshPayload>(text);
  if (!payload) return 0;

  json::JsonWriter w;
  w.begin_object();
  // Decoded strings are UTF-8, so every path has its JSON form.
  if (!write_refreshed_skills(w, payload->refreshed_skills)) std::abort();
  w.end_object();
  auto again = json::decode_text<RefreshPayload>(w.str());
  if (!again || !(*again == *payload)) std::abort();
  return 0;
}
