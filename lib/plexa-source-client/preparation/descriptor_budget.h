#pragma once

#include <cstddef>
#include <optional>

/// How a session spends the descriptors its limit allows: the sources it
/// holds for the whole session, what its calls open while they run, the
/// packs the Git library keeps open between calls, and a reserve of its
/// own (its connection, its jobs' temporaries, its output). Sized once from
/// the limit, so that ordinary calls never run out by the session's own
/// doing.
namespace orvel::source_client {

/// What the session keeps for itself beside its calls and the library.
inline constexpr long kSessionDescriptors = 32;
/// What the calls of one worker may have open at once: a call's walk and
/// reads share out over threads of their own, each with a directory or a
/// file open, and a repository opened anew reads its files one by one.
inline constexpr long kDescriptorsPerWorker = 8;
/// The fewest packs the library may keep open however tight the limit: a
/// call reads through a few at once, and the library closes the least
/// recently used of the rest to open another.
inline constexpr std::size_t kFewestOpenPacks = 8;
/// The most, however generous the limit: each pack kept open keeps its
/// maps too.
inline constexpr std::size_t kMostOpenPacks = 128;

/// Raises the process's soft limit on open files to its hard limit, which
/// needs no privilege; the soft limit in force afterwards, nothing when it
/// cannot be read or is unlimited.
std::optional<long> raise_open_file_limit();

/// The soft limit on open files in force; nothing when it cannot be read
/// or is unlimited.
std::optional<long> open_file_limit();

/// The descriptors a session of `workers` under `limit` keeps free of the
/// sources it holds: its own, its calls' and the fewest packs, but never
/// more than half the limit: under a limit that small, holding fewer
/// sources would serve none of them better, and a call that runs out says
/// so.
long descriptors_kept_free(std::size_t workers, long limit);

/// The packs the Git library may keep open in a session of `workers` whose
/// held sources take the descriptors below `held_below`, under `limit`:
/// what is left once the session and its calls have theirs, within
/// `kFewestOpenPacks` and `kMostOpenPacks`.
std::size_t open_pack_budget(long limit, long held_below, std::size_t workers);

}  // namespace orvel::source_client
