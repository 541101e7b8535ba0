// libgit2 maps the packs and indexes it reads. Another process may cut such
// a file short while it is mapped (a `truncate`, `cp` over it, `rsync
// --inplace`, a restore), and a read of a page past the new end then raises
// SIGBUS, which ends the process and every source it serves.
//
// Reading packs into memory instead of mapping them would hold: the
// library maps a pack in windows of up to a gigabyte, so a copy made at
// each map would read a whole pack to serve one object, and the copies
// would count in full against what the repositories may hold, where mapped
// pages cost only those touched and the system may drop them. So the maps
// stay, and a fault in one becomes the read's error:
//
// - Every map the library makes is recorded here, in a table a signal
//   handler can read without a lock (open addressing over the map's start,
//   entries never moved, a removed one marked as gone).
// - The SIGBUS handler, for a fault the kernel raised at an address inside
//   a recorded map, maps a page of zeros over the faulting page
//   (`MAP_FIXED`, one system call, safe in a handler) and counts a cut on
//   the faulting thread. The read goes on over zeros: the library finds no
//   valid object there (its inflate fails, or the hash it checks does not
//   match), and the call, which sees the cut, answers with an error rather
//   than with anything the library gave. Unwinding out of the library from
//   the handler would leave its locks and windows in an unknown state.
// - The zeros stay in the map, where other reads would meet them without a
//   fault; the handles that read through the map are closed once their
//   calls end, and a new one finds the file as it now is.
//
// Any other SIGBUS (another map, one sent by a process) goes to the handler
// that was there before, or ends the process as it would have.

#include "lib/plexa-source-client/git/git_mapped_files.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "lib/plexa-source-client/git/git_open_guard.h"

namespace orvel::source_client {

namespace {

/// Room for more maps than a process may have (some 65,000), so that the
/// table stays at most half full and its searches short.
constexpr unsigned kSlotBits = 17;
constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
constexpr std::uintptr_t kEmpty = 0;
constexpr std::uintptr_t kGone = 1;

struct MapSlot {
  std::atomic<std::uintptr_t> start{kEmpty};
  std::atomic<std::size_t> length{0};
};
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free && std::atomic<std::size_t>::is_always_lock_free,
              "read from a signal handler");

MapSlot maps[kSlots];

std::size_t home_of(std::uintptr_t start) {
  return static_cast<std::size_t>((start >> 12) * 0x9E3779B97F4A7C15u >> (64 - kSlotBits));
}

bool remember(std::uintptr_t start, std::size_t length) {
  for (std::size_t i = 0, at = home_of(start); i < kSlots; ++i, at = (at + 1) % kSlots) {
    std::uintptr_t seen = maps[at].start.load(std::memory_order_acquire);
    if (seen != kEmpty && seen != kGone) continue;
    // The length is set before the start: a handler that sees the start
    // sees the whole map.
    if (!maps[at].start.compare_exchange_strong(seen, kGone, std::memory_order_acq_rel)) continue;
    maps[at].length.store(length, std::memory_order_release);
    maps[at].start.store(start, std::memory_order_release);
    return true;
  }
  return false;
}

void forget(std::uintptr_t start) {
  for (std::size_t i = 0, at = home_of(start); i < kSlots; ++i, at = (at + 1) % kSlots) {
    const std::uintptr_t seen = maps[at].start.load(std::memory_order_acquire);
    if (seen == kEmpty) return;
    if (seen != start) continue;
    maps[at].start.store(kGone, std::memory_order_release);
    maps[at].length.store(0, std::memory_order_release);
    return;
  }
}

bool recorded(std::uintptr_t address) {
  for (const MapSlot& slot : maps) {
    const std::uintptr_t start = slot.start.load(std::memory_order_acquire);
    if (start == kEmpty || start == kGone) continue;
    if (address >= start && address - start < slot.length.load(std::memory_order_acquire)) return true;
  }
  return false;
}

// Read and written by the faulting thread alone, its handler included.
__attribute__((tls_model("initial-exec"))) thread_local std::uint64_t cuts_on_thread = 0;

std::uintptr_t page_size = 4096;
struct sigaction previous_action {};

void pass_on(int signal, siginfo_t* info, void* context) {
  if ((previous_action.sa_flags & SA_SIGINFO) != 0 && previous_action.sa_sigaction != nullptr) {
    previous_action.sa_sigaction(signal, info, context);
    return;
  }
  if (previous_action.sa_handler != SIG_DFL && previous_action.sa_handler != SIG_IGN &&
      previous_action.sa_handler != nullptr) {
    previous_action.sa_handler(signal);
    return;
  }
  // As if no handler had been there: the signal, blocked while this runs,
  // ends the process as soon as the handler returns.
  struct sigaction fatal {};
  fatal.sa_handler = SIG_DFL;
  ::sigaction(SIGBUS, &fatal, nullptr);
  ::raise(SIGBUS);
}

void on_bus_error(int signal, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  // A positive code is the kernel's own: a fault at `si_addr`.
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (info->si_code > 0 && recorded(address)) {
    void* page = reinterpret_cast<void*>(address & ~(page_size - 1));
    if (::mmap(page, page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
      ++cuts_on_thread;
      errno = saved_errno;
      return;
    }
  }
  pass_on(signal, info, context);
  errno = saved_errno;
}

}  // namespace

void install_git_map_fault_handler() {
  static const bool installed = [] {
    page_size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, &previous_action) == 0;
  }();
  (void)installed;
}

std::uint64_t git_map_cuts_on_thread() { return cuts_on_thread; }

}  // namespace orvel::source_client

extern "C" void* orvel_git_mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  using namespace orvel::source_client;
  void* mapped = ::mmap(address, length, protection, flags, fd, offset);
  if (mapped == MAP_FAILED) {
    if (errno == ENOMEM) note_git_exhaustion("memory maps");
    return mapped;
  }
  if (!remember(reinterpret_cast<std::uintptr_t>(mapped), length)) {
    // Unrecorded, a map cut short would end the process.
    ::munmap(mapped, length);
    note_git_exhaustion("memory maps");
    errno = ENOMEM;
    return MAP_FAILED;
  }
  return mapped;
}

extern "C" int orvel_git_munmap(void* address, size_t length) {
  // Forgotten first: once unmapped, the range may be mapped anew.
  orvel::source_client::forget(reinterpret_cast<std::uintptr_t>(address));
  return ::munmap(address, length);
}
