// Any bytes as the content of an import file: refused for its size, its
// encoding or as not JSON, or accepted as one JSON value.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "src/quarin/views/bulk_import.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  (void)orvel::quarin::decode_import("imports.json", content, size);
  (void)orvel::quarin::decode_import("-", content, size);
  return 0;
}
