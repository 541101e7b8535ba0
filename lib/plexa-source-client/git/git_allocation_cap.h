#pragma once

#include <cstdint>
#include <optional>

namespace orvel::source_client {

/// Gives libgit2 the program's allocator, which honours `GitAllocationCap`
/// and `GitUnpackBudget`; called once, before the library is initialised.
void install_git_allocator();

/// A bound on what libgit2 may allocate that refused an allocation.
struct GitAllocationRefusal {
  enum class Bound {
    /// `GitAllocationCap`: one object, or a base it is stored against.
    Object,
    /// `GitUnpackBudget`: everything one call unpacks.
    Call,
  };
  Bound bound = Bound::Object;
  /// The bound as its holder set it.
  std::uint64_t bytes = 0;

  bool operator==(const GitAllocationRefusal&) const = default;
};

/// While it lives, no single allocation libgit2 makes on the calling thread
/// may be larger than an object of `object_bytes` and the zero the library
/// ends it with: not the object being read, not a delta base the library
/// unpacks on the way, not a delta's result. Past it the allocation fails
/// as if memory had run out, and the library fails the call it was in.
/// Caps nest; the innermost holds.
class GitAllocationCap {
 public:
  explicit GitAllocationCap(std::uint64_t object_bytes);
  ~GitAllocationCap();
  GitAllocationCap(const GitAllocationCap&) = delete;
  GitAllocationCap& operator=(const GitAllocationCap&) = delete;

 private:
  std::uint64_t outer_cap_;
};

/// While it lives, every byte libgit2 allocates on the calling thread is
/// counted (a grown block by its growth), whatever cap holds; once the sum
/// would pass `bytes`, that allocation and every later one fails as if
/// memory had run out. What the library allocates is what it inflates and
/// builds from deltas, so this bounds the work of a read whose pieces each
/// pass their cap: a long chain of deltas, or thousands of large trees.
/// Budgets nest; the innermost counts.
class GitUnpackBudget {
 public:
  explicit GitUnpackBudget(std::uint64_t bytes);
  ~GitUnpackBudget();
  GitUnpackBudget(const GitUnpackBudget&) = delete;
  GitUnpackBudget& operator=(const GitUnpackBudget&) = delete;

  /// The first refusal while this budget held, by itself or by a cap.
  const std::optional<GitAllocationRefusal>& refusal() const { return refusal_; }

 private:
  friend struct GitBudgetAccess;
  std::uint64_t limit_;
  std::uint64_t used_ = 0;
  std::optional<GitAllocationRefusal> refusal_;
  GitUnpackBudget* outer_;
};

/// The last refusal of the calling thread, forgotten once taken; a cap or
/// a budget that starts forgets it too.
std::optional<GitAllocationRefusal> take_git_allocation_refusal();

}  // namespace orvel::source_client
