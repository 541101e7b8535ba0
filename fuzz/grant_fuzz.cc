// What a host's grant hands the client as text before any signature is
// checked: capability keys (base64 of a curve point) and the validity
// window's timestamps. Neither may crash; a timestamp that parses must come
// back as the same instant from its canonical form, and a key that parses
// must be 32 bytes that decode to a curve point.

#include <cstdint>
#include <cstdlib>
#include <string>

#include <date/date.h>

#include "lib/base/base64.h"
#include "lib/base/ed25519.h"
#include "lib/plexa-source-client/runs/authorization.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvel;
  const std::string text(reinterpret_cast<const char*>(data), size);

  if (auto instant = source_client::parse_rfc3339_instant(text)) {
    const auto again = source_client::parse_rfc3339_instant(date::format("%FT%TZ", *instant));
    check(again && *again == *instant);
  }

  plexa::source::SourceCapabilityKeyV1 key;
  key.key_id = "k";
  key.public_key = text;
  if (auto keys = source_client::parse_capability_keys({key})) {
    const auto bytes = decode_base64_strict(text);
    check(bytes && bytes->size() == 32 && keys->size() == 1);
    check(ed25519_is_curve_point(keys->front().key));
  }

  if (size >= 32) {
    Ed25519PublicKey raw;
    std::copy(data, data + 32, raw.begin());
    (void)ed25519_is_curve_point(raw);
  }
  return 0;
}
