#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

/// The map every pack and index libgit2 maps goes through: the build
/// renames the library's one call of `mmap` to this. A map refused for want
/// of memory maps is told apart from an object that is not there
/// (`take_git_exhaustion`), and a file mapped here that shrinks under a read
/// is that read's cut, not the process's end.
extern "C" void* orvel_git_mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset);
/// The library's one call of `munmap`, renamed the same way.
extern "C" int orvel_git_munmap(void* address, size_t length);

namespace orvel::source_client {

/// Makes a fault in a file mapped through `orvel_git_mmap` past the file's
/// end (another process cut the file short) the calling thread's cut read,
/// counted (`git_map_cuts_on_thread`), instead of the process's end by
/// SIGBUS: the page read becomes a page of zeros, on which the library's
/// checks of what it inflates and hashes fail, and the map is marked cut.
/// Any other SIGBUS goes where it went before. Once, before the library
/// maps anything.
void install_git_map_fault_handler();

/// How many reads on the calling thread have met a file mapped for the
/// library that was cut short under them.
std::uint64_t git_map_cuts_on_thread();

/// Whether a read on the calling thread faulted on a mapped file cut short
/// while it lived.
class GitMapCutWatch {
 public:
  GitMapCutWatch() : start_(git_map_cuts_on_thread()) {}
  bool cut() const { return git_map_cuts_on_thread() != start_; }

 private:
  std::uint64_t start_;
};

/// How many times a map of the library's has been found cut, over the
/// process. A handle that read before the count last moved may hold maps
/// of a file as it was cut (pages of zeros, or a file's old end), which
/// the library shares among every handle of the pack: each lets its packs
/// go before it reads again (`GitRepository::let_go_of_cut_packs`), so
/// that, once every one has, the packs are found as they now are.
std::uint64_t git_map_cut_epoch();

/// Whether a map marked cut is still held by the library: some handle
/// still holds the pack's record, and whoever finds the pack gets it.
bool git_cut_maps_held();

/// The object directories of a repository, as the library names the packs
/// below them ("<dir>/pack/<name>"): its own and those it borrows from.
using GitObjectDirs = std::unordered_set<std::string>;

/// The files one call read through, judged once its reads are done: a
/// file the library mapped that shrank by any amount since it was mapped
/// (found from its size now, whether or not a read faulted: a cut within
/// a page reads as zeros without one) or that faulted, under an object
/// directory of a repository the call read (`note_git_object_dirs`).
/// Whatever such a call read is not to be served. Checks nest; what an
/// inner one notes counts for the outer ones too.
class GitReadCutCheck {
 public:
  GitReadCutCheck();
  ~GitReadCutCheck();
  GitReadCutCheck(const GitReadCutCheck&) = delete;
  GitReadCutCheck& operator=(const GitReadCutCheck&) = delete;

  /// Whether a file the call may have read through was cut: a map of it
  /// is cut and still held, or one was found cut since the call began to
  /// read its directory.
  bool cut() const;

 private:
  friend void note_git_object_dirs(const std::shared_ptr<const GitObjectDirs>& dirs);
  std::uint64_t thread_cuts_;
  /// The directories the call reads, each with `git_map_cut_epoch` when
  /// the call began to read there.
  std::vector<std::pair<std::shared_ptr<const GitObjectDirs>, std::uint64_t>> dirs_;
  GitReadCutCheck* outer_;
};

/// Whether a `GitReadCutCheck` holds on the calling thread.
bool git_read_cut_check_active();

/// The library opened `path` as `fd` on the calling thread: a map of `fd`
/// is of that file, found again by its place (below the Git directory the
/// session holds, or by its path) when its size is checked.
void note_git_file_opened(int fd, const char* path);

/// The calling thread reads a repository of the object directories `dirs`
/// from now on, for every check that holds on it. The maps below them
/// marked cut whose files are whole again in place are mapped anew first.
void note_git_object_dirs(const std::shared_ptr<const GitObjectDirs>& dirs);

}  // namespace orvel::source_client
