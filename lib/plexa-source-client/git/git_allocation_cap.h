#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace orvel::source_client {

/// Gives libgit2 the program's allocator, which honours `GitAllocationCap`
/// and `GitUnpackBudget`; called once, before the library is initialised.
void install_git_allocator();

/// What libgit2 holds allocated now over the process, in bytes: most of it
/// the caches of delta bases its open packs keep.
std::uint64_t git_held_bytes();

/// A bound on what libgit2 may allocate, or on where it may look, that
/// refused an allocation or a look.
struct GitAllocationRefusal {
  enum class Bound {
    /// `GitAllocationCap`: one object, or a base it is stored against.
    Object,
    /// `GitUnpackBudget`: everything one call unpacks.
    Call,
    /// `GitUnpackBudget`: every look of one call into an alternate object
    /// directory (`charge_git_object_look`).
    Looks,
    /// `GitUnpackBudget`: the run the call serves was cancelled.
    Cancelled,
  };
  Bound bound = Bound::Object;
  /// The bound as its holder set it: bytes, or looks for `Looks`.
  std::uint64_t limit = 0;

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
///
/// It also counts the looks the call makes into alternate object
/// directories, up to `looks`: an object that is not there is looked for
/// in every one of them, which allocates nothing and yet costs seconds
/// over thousands of directories. Each look first asks `cancelled`, and
/// each time a 32nd of `looks` is spent the call pauses for the work of
/// others that waits for a worker (`async::yield_turn`).
class GitUnpackBudget {
 public:
  explicit GitUnpackBudget(std::uint64_t bytes, std::uint64_t looks = UINT64_MAX,
                           std::function<bool()> cancelled = nullptr);
  ~GitUnpackBudget();
  GitUnpackBudget(const GitUnpackBudget&) = delete;
  GitUnpackBudget& operator=(const GitUnpackBudget&) = delete;

  /// The first refusal while this budget held, by itself or by a cap.
  const std::optional<GitAllocationRefusal>& refusal() const { return refusal_; }

 private:
  friend struct GitBudgetAccess;
  std::uint64_t limit_;
  std::uint64_t used_ = 0;
  std::uint64_t looks_left_;
  std::uint64_t looks_limit_;
  std::uint64_t looks_between_pauses_;
  std::function<bool()> cancelled_;
  std::uint64_t call_;
  std::optional<GitAllocationRefusal> refusal_;
  GitUnpackBudget* outer_;
};

/// Counts one look into an object directory against the budget that holds
/// on the calling thread: false once the budget's looks are spent or its
/// call cancelled, and for every look after that (the refusal is then the
/// thread's last). Always true where no budget holds.
bool charge_git_object_look();

/// Whether the call whose budget holds on the calling thread is cancelled
/// (then noted as its refusal, as a look would); false where none holds.
/// For loops over object directories that are not looks for an object.
bool git_call_cancelled();

/// The call whose budget holds on the calling thread, as a number no other
/// budget of the process had; 0 where none holds. What a read learnt once
/// in a call (that an object is not there) may stand for the rest of it.
std::uint64_t current_git_call();

/// The last refusal of the calling thread, forgotten once taken; a cap or
/// a budget that starts forgets it too.
std::optional<GitAllocationRefusal> take_git_allocation_refusal();

}  // namespace orvel::source_client
