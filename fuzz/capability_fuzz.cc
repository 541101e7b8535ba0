// Arbitrary bytes into the job channel, the capability claims and strict
// base64. Nothing may crash; a job frame that decodes must encode to a text
// that decodes to the same frame and validates the same way; claims that
// decode must give canonical bytes that read back to the same claims and are
// equal to the record writer's wherever that writer has no terminal escape of
// its own to add (only for characters from U+007F up); a base64 text that
// decodes must be the one canonical encoding of its bytes.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/base/base64.h"
#include "lib/base/json/json.h"
#include "lib/plexa-protocol/source/capability.h"
#include "lib/plexa-protocol/source/codec.h"
#include "lib/plexa-protocol/source/frame.h"
#include "lib/plexa-protocol/source/job.h"

namespace {

using namespace orvel::plexa::source;

void check(bool ok) {
  if (!ok) std::abort();
}

void fuzz_frame(std::string_view text) {
  orvel::Result<SourceFrameV1> frame = decode_frame(text);
  if (!frame.ok()) return;
  const orvel::Status valid = validate_frame(*frame);
  const std::string encoded = encode_frame(*frame);
  orvel::Result<SourceFrameV1> again = decode_frame(encoded);
  check(again.ok());
  check(*again == *frame);
  check(encode_frame(*again) == encoded);
  const orvel::Status valid_again = validate_frame(*again);
  check(valid.ok() == valid_again.ok());
  if (!valid.ok()) check(valid.error().message() == valid_again.error().message());
}

void fuzz_claims(std::string_view text) {
  orvel::Result<SourceCapabilityClaimsV1> claims = orvel::json::decode_text<SourceCapabilityClaimsV1>(text);
  if (!claims.ok()) return;
  (void)validate_capability_claims(*claims);
  const std::string canonical = canonical_claims_bytes(*claims);
  const bool ascii = std::all_of(canonical.begin(), canonical.end(),
                                 [](char ch) { return static_cast<unsigned char>(ch) < 0x7f; });
  if (ascii) check(canonical == orvel::json::encode_compact(*claims));
  orvel::Result<SourceCapabilityClaimsV1> again = orvel::json::decode_text<SourceCapabilityClaimsV1>(canonical);
  check(again.ok());
  check(*again == *claims);
  check(canonical_claims_bytes(*again) == canonical);
}

void fuzz_base64(std::string_view text) {
  const auto bytes = orvel::decode_base64_strict(text);
  if (bytes) check(orvel::encode_base64(*bytes) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  fuzz_frame(text);
  fuzz_claims(text);
  fuzz_base64(text);
  return 0;
}
