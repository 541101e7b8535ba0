// The first bytes of a loose object's file, from which the open guard
// bounds the file: any bytes give a bound without crashing, and a bound
// that follows a declared size is never below what a well-formed object of
// that size needs.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/plexa-source-client/git/git_open_guard.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvel::source_client;
  const std::string_view head(reinterpret_cast<const char*>(data), size);
  const std::uint64_t bound = loose_object_file_bound(head);
  // Any bound but the fallback carries the slack over zlib's own bound.
  if (bound != kMaxGitPointerFileBytes && bound < 4096) std::abort();
  return 0;
}
