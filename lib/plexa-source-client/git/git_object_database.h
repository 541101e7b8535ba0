#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/plexa-source-client/git/git_handles.h"

namespace orvel::source_client {

/// Most lines a repository's alternates files may hold, at every depth
/// together, blank lines and comments included: each names a directory to
/// look in, or costs its scan. Real repositories name one or two; past
/// this one would make every open and every miss cost seconds.
inline constexpr std::size_t kMaxGitAlternates = 32768;
/// Most bytes a repository's alternates files may hold, at every depth
/// together: 256 a line at the bound on lines, where a path to an object
/// directory takes a few dozen. Each file is read whole and scanned at
/// every open, so a megabyte comment in each of thousands of them would
/// otherwise cost minutes.
inline constexpr std::uint64_t kMaxGitAlternatesBytes = 8u << 20;
/// Most packs over the object directory and those it borrows from. Git
/// repacks past 50 on its own; every pack may take a memory map of its
/// index, and a process has some 65,000 maps in all.
inline constexpr std::size_t kMaxGitPacks = 16384;

/// An `objects/info/alternates` file as it is read.
struct AlternatesLines {
  /// Every line, blank lines and comments included; a line ends at LF, CR
  /// or CRLF.
  std::size_t count = 0;
  /// The object directories it names, in its order, as written: one a
  /// line, blank lines and lines starting with `#` passed over.
  std::vector<std::string_view> entries;
};
AlternatesLines alternates_lines(std::string_view text);

/// The object database of the objects directory `objects` and of every
/// object directory it borrows from, the alternates at any depth read
/// through the open guard. Alternates files or packs past the bounds above
/// are refused before the database is built.
///
/// A kept database sees objects written after it opened: a miss rescans
/// every directory for new packs, as the library does, but the alternate
/// directories once per call (`current_git_call`), and each look into one
/// counts against the call's budget (`charge_git_object_look`). Within a
/// call, every loop over the directories ends once the call's run is
/// cancelled (`git_call_cancelled`).
/// Its directories, `objects` first, as the library names the packs below
/// them, go to `dirs` when it is given.
GitResult<Odb> open_object_database(const std::filesystem::path& objects, std::vector<std::string>* dirs = nullptr);

/// Lets go of what the packs of `odb`, one `open_object_database` made,
/// hold: the cache of delta bases, the maps of packs and indexes, and the
/// descriptors of every pack no other database holds. The packs are found
/// again, as a refresh finds them, when a read next asks for them; the
/// directories the database reads from are kept. With `every_pack`, also
/// the packs of directories not looked into since they were last let go,
/// which hold no memory of their own but keep the library's shared record
/// of each pack, its maps included, alive. Only while no other thread
/// reads through `odb`.
void release_pack_memory(git_odb* odb, bool every_pack = false);

/// Lets go of the packs of `odb` in each directory where the process set
/// aside a record of a pack since they were found (`git_pack_records.h`):
/// a pack since removed, or whose files are no longer those it was read
/// from. The next read finds the packs as they are now. Only while no
/// other thread reads through `odb`.
void let_go_of_changed_packs(git_odb* odb);

}  // namespace orvel::source_client
