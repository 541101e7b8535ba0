// Arbitrary bytes as a quorum's event stream. The first byte chooses how the
// rest is cut into pieces; whatever the cut, the events must be those of the
// stream read in one piece, and the buffer must never hold a complete event
// once the reader has taken what it could.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "src/tamsy/cards/event_stream.h"

namespace {

using namespace orvel;

void check(bool ok) {
  if (!ok) std::abort();
}

std::vector<WatchEvent> read_in_pieces(std::string_view stream, std::size_t piece) {
  std::vector<WatchEvent> events;
  EventBuffer buffer;
  while (!stream.empty()) {
    const std::size_t n = std::min(piece, stream.size());
    buffer.append(stream.substr(0, n));
    stream.remove_prefix(n);
    while (std::optional<WatchEvent> event = find_event_boundary(buffer)) events.push_back(std::move(*event));
    check(!find_event_boundary(buffer));
  }
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] % 16 + 1;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  check(read_in_pieces(stream, piece) == read_in_pieces(stream, stream.size() + 1));
  return 0;
}
