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
// - A cut need not fault: a file cut within a page (an index of 1,912 bytes
//   cut to 956) reads as zeros past its new end with no signal at all. So
//   each call, once its reads are done, also compares the size of every
//   file mapped below the repositories it read with the size it was mapped
//   at; a map found short is marked cut as a faulting one is.
// - The zeros stay in the map, where other reads, on any thread, would meet
//   them without a fault, and the library shares a pack's maps among every
//   handle that reads it. So a call fails while a map it may have read is
//   marked cut, or when one was found cut while it ran (for a map of a file
//   since replaced or removed, only the latter: every handle lets go of a
//   pack whose files changed before its next call, git_pack_records.cc,
//   so later calls cannot read it); and every handle
//   lets its packs go before its next read (`git_map_cut_epoch`), so that
//   once the last lets go the maps are gone, and a file made whole again
//   is mapped as it now is.
//
// Any other SIGBUS (another map, one sent by a process) goes to the handler
// that was there before, or ends the process as it would have.

#include "lib/plexa-source-client/git/git_mapped_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <unordered_map>

#include "lib/plexa-source-client/git/attached_git_dir.h"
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
  /// Whether the map was found cut: its pages past the file's end read as
  /// zeros, now or once read.
  std::atomic<bool> cut{false};
  /// `cut_epoch` once it was found cut; set before `cut`.
  std::atomic<std::uint64_t> cut_at{0};
};
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free && std::atomic<std::size_t>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free && std::atomic<std::uint64_t>::is_always_lock_free &&
                  std::atomic<std::int64_t>::is_always_lock_free,
              "read from a signal handler");

MapSlot maps[kSlots];
std::atomic<std::uint64_t> cut_epoch{0};
/// How many live maps are marked cut.
std::atomic<std::int64_t> cut_maps{0};

/// Marks `slot` cut at the epoch `at`, counted once.
void mark_slot(MapSlot& slot, std::uint64_t at) {
  if (slot.cut.load(std::memory_order_acquire)) return;
  slot.cut_at.store(at, std::memory_order_release);
  if (!slot.cut.exchange(true, std::memory_order_acq_rel)) cut_maps.fetch_add(1, std::memory_order_acq_rel);
}

std::size_t home_of(std::uintptr_t start) {
  return static_cast<std::size_t>((start >> 12) * 0x9E3779B97F4A7C15u >> (64 - kSlotBits));
}

/// The slot now holding the map at `start`, or nothing when the table is
/// full.
MapSlot* remember(std::uintptr_t start, std::size_t length) {
  for (std::size_t i = 0, at = home_of(start); i < kSlots; ++i, at = (at + 1) % kSlots) {
    std::uintptr_t seen = maps[at].start.load(std::memory_order_acquire);
    if (seen != kEmpty && seen != kGone) continue;
    // The length is set before the start: a handler that sees the start
    // sees the whole map.
    if (!maps[at].start.compare_exchange_strong(seen, kGone, std::memory_order_acq_rel)) continue;
    maps[at].length.store(length, std::memory_order_release);
    maps[at].cut.store(false, std::memory_order_release);
    maps[at].cut_at.store(0, std::memory_order_release);
    maps[at].start.store(start, std::memory_order_release);
    return &maps[at];
  }
  return nullptr;
}

void forget(MapSlot& slot) {
  slot.start.store(kGone, std::memory_order_release);
  slot.length.store(0, std::memory_order_release);
}

MapSlot* recorded(std::uintptr_t address) {
  for (MapSlot& slot : maps) {
    const std::uintptr_t start = slot.start.load(std::memory_order_acquire);
    if (start == kEmpty || start == kGone) continue;
    if (address >= start && address - start < slot.length.load(std::memory_order_acquire)) return &slot;
  }
  return nullptr;
}

/// A file the library opened, as its maps remember it.
struct OpenedFile {
  GitFilePlace place;
  /// The object directory a pack or index lies in, as the library names
  /// it: the path before "/pack/"; empty for any other file.
  std::string dir;
};

/// What the checks outside the handler know of a live map.
struct MapRecord {
  MapSlot* slot = nullptr;
  OpenedFile file;
  dev_t dev = 0;
  ino_t ino = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  int protection = 0;
  int flags = 0;
  /// Where the map ends in the file: the file is cut once it is shorter.
  std::uint64_t end() const { return offset + length; }
};

/// The files the library opened and the maps it made of them. Changed
/// only outside the signal handler, under its lock.
class MapRegistry {
 public:
  void opened(int fd, OpenedFile file) {
    const std::lock_guard lock(mu_);
    opened_.insert_or_assign(fd, std::move(file));
  }

  void mapped(std::uintptr_t start, MapSlot* slot, int fd, std::uint64_t offset, std::uint64_t length, int protection,
              int flags) {
    MapRecord record;
    record.slot = slot;
    record.offset = offset;
    record.length = length;
    record.protection = protection;
    record.flags = flags;
    struct stat status {};
    const bool known = fd >= 0 && ::fstat(fd, &status) == 0;
    if (known) {
      record.dev = status.st_dev;
      record.ino = status.st_ino;
    }
    const std::lock_guard lock(mu_);
    if (known) {
      // The descriptor's number may have been the pack's once and be
      // another file's now: its place must still name this file.
      struct stat at_place {};
      const auto file = opened_.find(fd);
      if (file != opened_.end() && stat_git_file(file->second.place, &at_place) == 0 &&
          at_place.st_dev == record.dev && at_place.st_ino == record.ino)
        record.file = file->second;
    }
    live_.insert_or_assign(start, std::move(record));
  }

  /// The map at `start` is let go. A map cut or found cut now is
  /// remembered as its directory's cut: a call that read it before it went
  /// still fails. One of a file since replaced or removed is remembered
  /// as cut when it was found cut: only the readers that held it then
  /// could read it.
  void unmapped(std::uintptr_t start) {
    const std::lock_guard lock(mu_);
    const auto found = live_.find(start);
    if (found == live_.end()) return;
    MapRecord& record = found->second;
    const Standing standing = standing_of(record);
    if (record.slot->cut.load(std::memory_order_acquire) || standing == Standing::Shrunk) {
      if (standing != Standing::Elsewhere) {
        mark(record, true);
      } else if (!record.file.dir.empty()) {
        std::uint64_t& at = cut_dirs_[record.file.dir];
        at = std::max(at, record.slot->cut_at.load(std::memory_order_acquire));
      }
      cut_maps.fetch_sub(1, std::memory_order_acq_rel);
    }
    forget(*record.slot);
    live_.erase(found);
  }

  /// Maps the files of the maps below `dirs` marked cut again over them,
  /// where the file is whole once more in place (restored by a copy over
  /// it): the library's record of the pack, which every handle shares, is
  /// then the pack as it now is. A call that ran meanwhile still fails.
  void mend_below(const GitObjectDirs& dirs) {
    const std::lock_guard lock(mu_);
    for (auto& [start, record] : live_) {
      if (record.file.dir.empty() || !dirs.contains(record.file.dir)) continue;
      if (!record.slot->cut.load(std::memory_order_acquire) || !mend(start, record)) continue;
      record.slot->cut.store(false, std::memory_order_release);
      cut_maps.fetch_sub(1, std::memory_order_acq_rel);
      cut_dirs_[record.file.dir] = cut_epoch.fetch_add(1, std::memory_order_acq_rel) + 1;
    }
  }

  /// Whether a map below `dirs` is cut, or was found cut since the epoch
  /// each set of them comes with; each one found short now is marked.
  bool cut_below(const std::vector<std::pair<std::shared_ptr<const GitObjectDirs>, std::uint64_t>>& dirs) {
    const auto below = [&](const std::string& dir, std::uint64_t at) {
      return !dir.empty() && std::any_of(dirs.begin(), dirs.end(), [&](const auto& set) {
               return at > set.second && set.first->contains(dir);
             });
    };
    const std::lock_guard lock(mu_);
    bool cut = false;
    for (auto& [start, record] : live_) {
      if (!below(record.file.dir, UINT64_MAX)) continue;
      const Standing standing = standing_of(record);
      if (!record.slot->cut.load(std::memory_order_acquire)) {
        if (standing == Standing::Shrunk) {
          mark(record, false);
          cut = true;
        }
        continue;
      }
      // A map of a file since replaced or removed is read only by the
      // readers that held the pack's record before it was found changed,
      // which a reader lets go before its next call: it fails the calls
      // that ran when it was found cut, not those since.
      if (standing != Standing::Elsewhere || below(record.file.dir, record.slot->cut_at.load(std::memory_order_acquire)))
        cut = true;
    }
    for (const auto& [dir, at] : cut_dirs_) {
      if (below(dir, at)) cut = true;
    }
    return cut;
  }

 private:
  /// Where the file of a map stands now.
  enum class Standing {
    /// At its place, at least as long as where its map ends; or not known.
    Whole,
    /// At its place, shorter than where its map ends.
    Shrunk,
    /// No longer at its place (renamed over, removed): it keeps its content
    /// for whoever maps it, and is not cut by what happens at the place.
    Elsewhere,
  };

  static Standing standing_of(const MapRecord& record) {
    if (record.file.place.name.empty()) return Standing::Whole;
    struct stat status {};
    if (stat_git_file(record.file.place, &status) != 0)
      return errno == ENOENT || errno == ENOTDIR ? Standing::Elsewhere : Standing::Whole;
    if (status.st_dev != record.dev || status.st_ino != record.ino) return Standing::Elsewhere;
    return static_cast<std::uint64_t>(status.st_size) < record.end() ? Standing::Shrunk : Standing::Whole;
  }

  /// Whether the file of `record`, the same file and whole again, is
  /// mapped anew over the map at `start`.
  static bool mend(std::uintptr_t start, const MapRecord& record) {
    if (record.file.place.name.empty()) return false;
    const int fd = open_git_file_at(record.file.place, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status {};
    bool mended = ::fstat(fd, &status) == 0 && status.st_dev == record.dev && status.st_ino == record.ino &&
                  static_cast<std::uint64_t>(status.st_size) >= record.end();
    // Over the same range, which the library's unmap cannot let go
    // meanwhile: it waits for the registry's lock.
    mended = mended && ::mmap(reinterpret_cast<void*>(start), record.length, record.protection,
                              record.flags | MAP_FIXED, fd, static_cast<off_t>(record.offset)) != MAP_FAILED;
    ::close(fd);
    return mended;
  }

  /// Marks `record`'s map cut now, and its directory; a map marked before
  /// keeps its epoch unless `again`.
  void mark(MapRecord& record, bool again) {
    if (record.slot->cut.load(std::memory_order_acquire) && !again) return;
    const std::uint64_t now = cut_epoch.fetch_add(1, std::memory_order_acq_rel) + 1;
    mark_slot(*record.slot, now);
    if (!record.file.dir.empty()) cut_dirs_[record.file.dir] = now;
  }

  std::mutex mu_;
  std::unordered_map<int, OpenedFile> opened_;
  std::map<std::uintptr_t, MapRecord> live_;
  /// The epoch at which a map below each object directory was last found
  /// cut or let go cut.
  std::unordered_map<std::string, std::uint64_t> cut_dirs_;
};

MapRegistry& map_registry() {
  // Never destroyed: the library may unmap on a thread still running while
  // the process exits.
  static auto* made = new MapRegistry;
  return *made;
}

// Read and written by the faulting thread alone, its handler included.
__attribute__((tls_model("initial-exec"))) thread_local std::uint64_t cuts_on_thread = 0;

thread_local GitReadCutCheck* active_check = nullptr;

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
  MapSlot* slot = info->si_code > 0 ? recorded(address) : nullptr;
  if (slot != nullptr) {
    void* page = reinterpret_cast<void*>(address & ~(page_size - 1));
    if (::mmap(page, page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
      ++cuts_on_thread;
      mark_slot(*slot, cut_epoch.fetch_add(1, std::memory_order_acq_rel) + 1);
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

std::uint64_t git_map_cut_epoch() { return cut_epoch.load(std::memory_order_acquire); }

bool git_cut_maps_held() { return cut_maps.load(std::memory_order_acquire) > 0; }

GitReadCutCheck::GitReadCutCheck() : thread_cuts_(cuts_on_thread), outer_(active_check) {
  active_check = this;
}

GitReadCutCheck::~GitReadCutCheck() { active_check = outer_; }

bool GitReadCutCheck::cut() const {
  if (cuts_on_thread != thread_cuts_) return true;
  return !dirs_.empty() && map_registry().cut_below(dirs_);
}

bool git_read_cut_check_active() { return active_check != nullptr; }

void note_git_object_dirs(const std::shared_ptr<const GitObjectDirs>& dirs) {
  const auto noted = [&](const GitReadCutCheck& check) {
    return std::any_of(check.dirs_.begin(), check.dirs_.end(), [&](const auto& set) { return set.first == dirs; });
  };
  if (active_check == nullptr || noted(*active_check)) return;
  // Before the call reads there: a file made whole again is read as it now
  // is, and its mending fails only the calls that read there meanwhile.
  if (git_cut_maps_held()) map_registry().mend_below(*dirs);
  const std::uint64_t now = git_map_cut_epoch();
  for (GitReadCutCheck* check = active_check; check != nullptr; check = check->outer_) {
    if (!noted(*check)) check->dirs_.emplace_back(dirs, now);
  }
}

void note_git_file_opened(int fd, const char* path) {
  const std::string_view name(path);
  const std::size_t pack = name.rfind("/pack/");
  // The library maps only what lies in a pack directory; a loose object,
  // read at every miss of a cache, is not worth the lock.
  if (pack == std::string_view::npos) return;
  map_registry().opened(fd, {place_of_git_file(path), std::string(name.substr(0, pack))});
}

}  // namespace orvel::source_client

extern "C" void* orvel_git_mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  using namespace orvel::source_client;
  void* mapped = ::mmap(address, length, protection, flags, fd, offset);
  if (mapped == MAP_FAILED) {
    if (errno == ENOMEM) note_git_exhaustion("memory maps");
    return mapped;
  }
  MapSlot* slot = remember(reinterpret_cast<std::uintptr_t>(mapped), length);
  if (slot == nullptr) {
    // Unrecorded, a map cut short would end the process.
    ::munmap(mapped, length);
    note_git_exhaustion("memory maps");
    errno = ENOMEM;
    return MAP_FAILED;
  }
  map_registry().mapped(reinterpret_cast<std::uintptr_t>(mapped), slot, fd, static_cast<std::uint64_t>(offset), length,
                    protection, flags);
  return mapped;
}

extern "C" int orvel_git_munmap(void* address, size_t length) {
  // Forgotten first: once unmapped, the range may be mapped anew.
  orvel::source_client::map_registry().unmapped(reinterpret_cast<std::uintptr_t>(address));
  return ::munmap(address, length);
}
