#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

struct git_pack_file;

/// Where libgit2 gets and gives back its record of a pack (the pack's
/// descriptor, its maps, its index, its cache of delta bases), shared by
/// every reader of the pack in the process: the build routes the library's
/// calls of its own pack cache here.
extern "C" int orvel_git_get_pack(git_pack_file** out, const char* path);
extern "C" int orvel_git_put_pack(git_pack_file* pack);

namespace orvel::source_client {

/// The packs of one object directory as the process has recorded them. A
/// record stays the one every reader of its pack gets while its pack and
/// index are the files it was made from (device, inode and size of each);
/// once either is another file, of another size, or gone, the record is
/// set aside: readers that asked for the pack since get a record made
/// afresh, and the directory's generation moves, so that a reader holding
/// the old one lets it go (`git_pack_generation`) and finds the packs as
/// they now are. The old record ends with its last reader.
class GitPackDir;

/// A reader of one directory's packs (a backend of the library's), as the
/// records it got tell: their directory, and its generation when the first
/// was handed to it; none until it gets one.
struct GitPackReader {
  std::shared_ptr<GitPackDir> dir;
  std::uint64_t generation = 0;
};

/// While it lives, the records the library gets on the calling thread go
/// to `reader`: the library asks for them as it scans a directory for
/// packs, inside the reader's own calls.
class GitPackReading {
 public:
  explicit GitPackReading(GitPackReader& reader);
  ~GitPackReading();
  GitPackReading(const GitPackReading&) = delete;
  GitPackReading& operator=(const GitPackReading&) = delete;

 private:
  GitPackReader* outer_;
};

/// Moves once each time a record of `dir` is set aside: a reader that made
/// its list of packs at an earlier generation may hold one.
std::uint64_t git_pack_generation(const GitPackDir& dir);

/// Looks at the files of every record that readers get now in the object
/// directories `dirs`, and sets aside those that are no longer what they
/// were made from.
void verify_git_packs_below(const std::unordered_set<std::string>& dirs);

/// Moves once each time a record of any directory is set aside, for what
/// sweeps readers that wait between calls.
std::uint64_t git_pack_records_epoch();

}  // namespace orvel::source_client
