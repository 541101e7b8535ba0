#pragma once

#include <cstdint>

namespace orvel::source_client {

/// Gives libgit2 the program's allocator, which honours `GitAllocationCap`;
/// called once, before the library is initialised.
void install_git_allocator();

/// While it lives, no single allocation libgit2 makes on the calling thread
/// may be larger than `bytes`: not the object being read, not a delta base
/// the library unpacks on the way, not a delta's result. Past it the
/// allocation fails as if memory had run out, and the library fails the
/// call it was in. Caps nest; the innermost holds.
class GitAllocationCap {
 public:
  explicit GitAllocationCap(std::uint64_t bytes);
  ~GitAllocationCap();
  GitAllocationCap(const GitAllocationCap&) = delete;
  GitAllocationCap& operator=(const GitAllocationCap&) = delete;

  /// Whether an allocation was refused while this cap held.
  bool refused() const;

 private:
  std::uint64_t outer_bytes_;
  bool outer_refused_;
};

}  // namespace orvel::source_client
