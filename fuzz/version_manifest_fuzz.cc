// Arbitrary bytes as the install site's release manifest: decoding must
// never crash, whatever decodes must be written and read back unchanged, and
// the version and digest decisions taken from it must never crash either.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/base/json/json.h"
#include "src/update/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace json = orvel::json;
  using orvel::VersionManifest;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = json::decode_text<VersionManifest>(text);
  if (!manifest) return 0;

  auto again = json::decode_text<VersionManifest>(json::encode_compact(*manifest));
  if (!again || !(*again == *manifest)) std::abort();
  (void)orvel::is_newer_version(manifest->version, "0.11.7");
  // The bytes checked are the input itself: any length, any content.
  (void)orvel::verify_download_sha256(*manifest, text);
  return 0;
}
