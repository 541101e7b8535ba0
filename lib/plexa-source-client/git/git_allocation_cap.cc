// An object's size could be checked from its header before libgit2 reads
// it, and was: but on a packed repository the library answers a header by
// walking the object's whole delta chain to learn its type, then walks it
// again to read it, which cost a history walk a tenth of its time. And the
// header tells only the result's size: a small commit stored as a change of
// a gigabyte-long one passed the check, and the library unpacked the base.
// A cap on every allocation the library makes during the read bounds both,
// at the price of a comparison.
//
// A cap bounds each piece, not their number: a chain of ten thousand
// deltas, each under the cap, or a history of thousands of trees each just
// under it, still makes the library unpack gigabytes. A budget per call
// counts what the library allocates, which is what it inflates and builds,
// at the price of an addition.
//
// A look for an object that is not there allocates nothing, but asks every
// alternate object directory, and the library rescans them all for new
// packs before it gives up: over thousands of directories that is seconds
// a miss, for every miss of a call. The same budget counts those looks.
// They are where such a call spends its time, so they are also where it
// asks whether its run was cancelled, and where it lets the calls of other
// jobs that wait for a worker go first now and then: a budget bounds one
// call, not the queue of calls behind it.

#include "lib/plexa-source-client/git/git_allocation_cap.h"

#include <git2.h>
#include <git2/sys/alloc.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "lib/base/async/fair_gate.h"

namespace orvel::source_client {

/// The allocator's view of the budget that counts.
struct GitBudgetAccess {
  /// Whether `bytes` more fit in `budget`; once one does not, none does.
  static bool charge(GitUnpackBudget& budget, std::uint64_t bytes) {
    if (budget.refusal_ && budget.refusal_->bound == GitAllocationRefusal::Bound::Call) return false;
    if (bytes > budget.limit_ - budget.used_) return false;
    budget.used_ += bytes;
    return true;
  }
  static std::uint64_t limit(const GitUnpackBudget& budget) { return budget.limit_; }
  /// Whether one more look fits in `budget`; once one does not, none does.
  static bool look(GitUnpackBudget& budget) {
    if (budget.looks_left_ == 0) return false;
    --budget.looks_left_;
    return true;
  }
  /// Whether the looks spent so far end a part of the budget.
  static bool at_pause(const GitUnpackBudget& budget) {
    return (budget.looks_limit_ - budget.looks_left_) % budget.looks_between_pauses_ == 0;
  }
  static bool cancelled(const GitUnpackBudget& budget) { return budget.cancelled_ && budget.cancelled_(); }
  static std::uint64_t looks_limit(const GitUnpackBudget& budget) { return budget.looks_limit_; }
  static std::uint64_t call(const GitUnpackBudget& budget) { return budget.call_; }
  static void note(GitUnpackBudget& budget, const GitAllocationRefusal& refusal) {
    if (!budget.refusal_) budget.refusal_ = refusal;
  }
};

namespace {

/// No cap: zero. Else the largest allocation allowed.
thread_local std::uint64_t cap_bytes = 0;
thread_local GitUnpackBudget* active_budget = nullptr;
thread_local std::optional<GitAllocationRefusal> last_allocation_refusal;

thread_local bool refusing = false;

bool refuse(GitAllocationRefusal refusal) {
  last_allocation_refusal = refusal;
  if (active_budget != nullptr) GitBudgetAccess::note(*active_budget, refusal);
  // The library's own allocator says so too; its callers only see null.
  // Setting the error may allocate the thread's error state, on a thread
  // the library has not served yet: that small block is let through, or a
  // spent budget would refuse it and recurse here without end.
  refusing = true;
  git_error_set_oom();
  refusing = false;
  return false;
}

/// Whether an allocation of `bytes` may be made, `growth` of them new.
bool allowed(std::size_t bytes, std::size_t growth) {
  if (refusing) return true;
  if (cap_bytes != 0 && bytes > cap_bytes) return refuse({GitAllocationRefusal::Bound::Object, cap_bytes - 1});
  if (active_budget != nullptr && !GitBudgetAccess::charge(*active_budget, growth))
    return refuse({GitAllocationRefusal::Bound::Call, GitBudgetAccess::limit(*active_budget)});
  return true;
}

bool allowed(std::size_t bytes) { return allowed(bytes, bytes); }

std::uint64_t next_call() {
  static std::atomic<std::uint64_t> calls{0};
  return calls.fetch_add(1, std::memory_order_relaxed) + 1;
}

bool product(std::size_t count, std::size_t size, std::size_t& out) {
  if (!__builtin_mul_overflow(count, size, &out)) return true;
  git_error_set_oom();
  return false;
}

/// What the library holds allocated over the process, by the allocator's
/// own measure of each block.
std::atomic<std::int64_t> held_bytes{0};

/// `block`, just allocated (or null), counted as held.
void* held(void* block) {
  if (block != nullptr)
    held_bytes.fetch_add(static_cast<std::int64_t>(malloc_usable_size(block)), std::memory_order_relaxed);
  return block;
}

void* capped_malloc(std::size_t bytes, const char*, int) { return allowed(bytes) ? held(std::malloc(bytes)) : nullptr; }

void* capped_calloc(std::size_t count, std::size_t size, const char*, int) {
  std::size_t bytes = 0;
  return product(count, size, bytes) && allowed(bytes) ? held(std::calloc(count, size)) : nullptr;
}

/// `length` bytes of `text` and a zero after them.
char* copy_text(const char* text, std::size_t length) {
  if (length == SIZE_MAX || !allowed(length + 1)) return nullptr;
  auto* copy = static_cast<char*>(held(std::malloc(length + 1)));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

char* capped_strdup(const char* text, const char*, int) { return copy_text(text, std::strlen(text)); }

char* capped_strndup(const char* text, std::size_t most, const char*, int) {
  return copy_text(text, strnlen(text, most));
}

char* capped_substrdup(const char* text, std::size_t length, const char*, int) { return copy_text(text, length); }

void* capped_realloc(void* block, std::size_t bytes, const char*, int) {
  // A buffer the library grows a little at a time counts by what it grew.
  const std::size_t had = block == nullptr ? 0 : malloc_usable_size(block);
  if (!allowed(bytes, bytes > had ? bytes - had : 0)) return nullptr;
  void* grown = std::realloc(block, bytes);
  if (grown == nullptr) return nullptr;
  held_bytes.fetch_sub(static_cast<std::int64_t>(had), std::memory_order_relaxed);
  return held(grown);
}

void* capped_reallocarray(void* block, std::size_t count, std::size_t size, const char* file, int line) {
  std::size_t bytes = 0;
  return product(count, size, bytes) ? capped_realloc(block, bytes, file, line) : nullptr;
}

void* capped_mallocarray(std::size_t count, std::size_t size, const char* file, int line) {
  return capped_reallocarray(nullptr, count, size, file, line);
}

void capped_free(void* block) {
  if (block != nullptr)
    held_bytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(block)), std::memory_order_relaxed);
  std::free(block);
}

}  // namespace

std::uint64_t git_held_bytes() {
  // A block the library frees that it did not allocate through here (none
  // is known) would make the sum fall below zero.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(held_bytes.load(std::memory_order_relaxed), 0));
}

void install_git_allocator() {
  static git_allocator allocator{capped_malloc,       capped_calloc,     capped_strdup,
                                 capped_strndup,      capped_substrdup,  capped_realloc,
                                 capped_reallocarray, capped_mallocarray, capped_free};
  git_libgit2_opts(GIT_OPT_SET_ALLOCATOR, &allocator);
}

GitAllocationCap::GitAllocationCap(std::uint64_t object_bytes) : outer_cap_(cap_bytes) {
  cap_bytes = object_bytes == UINT64_MAX ? 0 : object_bytes + 1;
  last_allocation_refusal.reset();
}

GitAllocationCap::~GitAllocationCap() { cap_bytes = outer_cap_; }

GitUnpackBudget::GitUnpackBudget(std::uint64_t bytes, std::uint64_t looks, std::function<bool()> cancelled)
    : limit_(bytes),
      looks_left_(looks),
      looks_limit_(looks),
      looks_between_pauses_(std::max<std::uint64_t>(looks / 32, 1)),
      cancelled_(std::move(cancelled)),
      call_(next_call()),
      outer_(active_budget) {
  active_budget = this;
  last_allocation_refusal.reset();
}

GitUnpackBudget::~GitUnpackBudget() { active_budget = outer_; }

bool charge_git_object_look() {
  if (active_budget == nullptr) return true;
  if (git_call_cancelled()) return false;
  if (!GitBudgetAccess::look(*active_budget))
    return refuse({GitAllocationRefusal::Bound::Looks, GitBudgetAccess::looks_limit(*active_budget)});
  // Between two looks the call holds none of the library's locks.
  if (GitBudgetAccess::at_pause(*active_budget)) async::yield_turn();
  return true;
}

bool git_call_cancelled() {
  if (active_budget == nullptr || !GitBudgetAccess::cancelled(*active_budget)) return false;
  return !refuse({GitAllocationRefusal::Bound::Cancelled, 0});
}

std::uint64_t current_git_call() { return active_budget == nullptr ? 0 : GitBudgetAccess::call(*active_budget); }

std::optional<GitAllocationRefusal> take_git_allocation_refusal() {
  return std::exchange(last_allocation_refusal, std::nullopt);
}

}  // namespace orvel::source_client
