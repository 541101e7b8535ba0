#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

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
/// checks of what it inflates and hashes fail. Any other SIGBUS goes where
/// it went before. Once, before the library maps anything.
void install_git_map_fault_handler();

/// How many reads on the calling thread have met a file mapped for the
/// library that was cut short under them.
std::uint64_t git_map_cuts_on_thread();

/// Whether a read on the calling thread met a mapped file cut short while
/// it lived: whatever the reads then gave is not to be served, though the
/// library may have answered them. Pages cut once read as zeros from then
/// on, so the handles that mapped them are closed (`GitRepositoryLease`).
class GitMapCutWatch {
 public:
  GitMapCutWatch() : start_(git_map_cuts_on_thread()) {}
  bool cut() const { return git_map_cuts_on_thread() != start_; }

 private:
  std::uint64_t start_;
};

}  // namespace orvel::source_client
