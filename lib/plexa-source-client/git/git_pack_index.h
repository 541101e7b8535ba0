#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvel::source_client {

/// What a pack index is checked against: the pack it indexes.
struct PackFileEnds {
  std::uint64_t size = 0;
  /// The pack's first 12 bytes, fewer when it is shorter.
  std::string_view head;
  /// The pack's last 20 bytes, fewer when it is shorter.
  std::string_view trailer;
};

/// Why `index` is not a pack index Git would use with `pack`, in Git's own
/// words where it has them; nothing when it is one. Checked as Git checks
/// an index before it uses one (its version, a fanout that never falls,
/// a size that agrees with the fanout's count, the pack's header and
/// checksum), its object names strictly increasing, each within the range
/// the fanout gives its first byte, and every offset it holds lies within
/// the pack: so that libgit2, which trusts a file of the right shape, reads
/// nothing outside either file and finds every object the index names.
std::optional<std::string> pack_index_fault(std::string_view index, const PackFileEnds& pack);

}  // namespace orvel::source_client
