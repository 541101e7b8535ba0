// Arbitrary bytes as `source-path-map.json`. No input may crash the reader,
// and whatever it accepts must be written and read back unchanged.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/plexa-source-client/admission/path_map.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvel::source_client;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto map = parse_path_map(bytes);
  if (!map) return 0;
  auto written = serialize_path_map(*map);
  // Only a root that is not UTF-8 cannot be written, and the reader's
  // strings are UTF-8.
  check(written.ok());
  auto again = parse_path_map(*written);
  check(again.ok() && *again == *map);
  check(*serialize_path_map(*again) == *written);
  return 0;
}
