#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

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

/// The directory `dir` (as libgit2 names it: the path before "/pack/").
std::shared_ptr<GitPackDir> git_pack_dir(const std::string& dir);

/// Moves once each time a record of `dir` is set aside: a reader that made
/// its list of packs at an earlier generation may hold one.
std::uint64_t git_pack_generation(const GitPackDir& dir);

/// Looks at the files of every record of `dir` that readers get now, and
/// sets aside those that are no longer what they were made from. Whether
/// any was.
bool verify_git_packs(GitPackDir& dir);

/// Moves once each time a record of any directory is set aside, for what
/// sweeps readers that wait between calls.
std::uint64_t git_pack_records_epoch();

}  // namespace orvel::source_client
