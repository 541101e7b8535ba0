// libgit2 keeps one record of each pack for the whole process, found by
// the pack's name, and shares it among every reader of the pack: the
// pack's descriptor, its maps, its index as read, and the pack's size as
// it was when the record was made. A reader asks for a pack's record once,
// when it first finds the pack, and keeps it until it is freed; the
// library adds packs it finds later but never lets one go.
//
// So the record outlived the files it was made of. A pack removed by `git
// gc` or `repack` stayed open and mapped for as long as any reader of the
// repository lived (with overlapping jobs, the whole session), and a pack
// cut and then restored kept the record made while it was cut: the library
// compares the pack's size with the recorded one at every open and refused
// the whole pack, for every reader, for the rest of the session.
//
// The build routes the library's two calls of its pack cache (get and put)
// here, and the records are kept here instead, each with what its pack and
// index were when it was made: device, inode and size. A record is handed
// out only while both files are still those; one found otherwise (another
// inode after a rename, another size after a cut or a restore in place, or
// gone) is set aside: it stays valid for the readers that hold it, readers
// that ask next get a record made afresh from the files as they are, and
// its directory's generation moves. Readers compare the generation they
// made their list of packs at with the directory's before each call, and
// make their list anew when it moved (git_object_database.cc): a record
// set aside is let go once no running read holds it.
//
// The files are looked at when a reader first asks for a pack, and before
// each call for the packs of the directories it reads
// (`verify_git_packs_below`): two `stat`s a pack, where a call costs
// milliseconds. The directories that hold records are kept apart, so that
// a repository borrowing from thousands of empty ones costs no walk of
// them; and a reader walks its list of directories only once a record was
// set aside somewhere since it last did (`git_pack_records_epoch`).

#include "lib/plexa-source-client/git/git_pack_records.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>
#include <utility>

#include "lib/plexa-source-client/git/attached_git_dir.h"

// The library's own, from its archive: a record made from the pack whose
// index is at `path`, and its end.
extern "C" int git_packfile_alloc(git_pack_file** out, const char* path);
extern "C" void git_packfile_free(git_pack_file* pack, bool unlink_packfile);
// Unmaps and frees the windows of a pack's file, and forgets the file.
extern "C" int git_mwindow_free_all(git_pack_file* file);

namespace orvel::source_client {

namespace {

/// What tells one file at a place from another, for a record's purpose.
struct PackFileVersion {
  bool present = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  bool operator==(const PackFileVersion&) const = default;
};

PackFileVersion pack_file_version(const GitFilePlace& place) {
  struct stat status {};
  if (stat_git_file(place, &status) != 0) return {};
  return {true, status.st_dev, status.st_ino, status.st_size};
}

struct PackRecord {
  git_pack_file* pack = nullptr;
  std::shared_ptr<GitPackDir> dir;
  /// The index's path as the library gave it, less ".idx".
  std::string name;
  GitFilePlace pack_place;
  GitFilePlace index_place;
  PackFileVersion pack_version;
  PackFileVersion index_version;
  std::size_t readers = 0;
  /// Whether readers that ask for the pack get this record.
  bool current = true;
};

std::atomic<std::uint64_t> records_epoch{0};

thread_local GitPackReader* reading_now = nullptr;

/// Under the lock of `dir`: the reader now asking learns where its records
/// are kept, and their generation as it first got one.
void tell_reader(const std::shared_ptr<GitPackDir>& dir, std::uint64_t generation) {
  if (reading_now == nullptr || reading_now->dir) return;
  reading_now->dir = dir;
  reading_now->generation = generation;
}

}  // namespace

class GitPackDir : public std::enable_shared_from_this<GitPackDir> {
 public:
  explicit GitPackDir(std::string dir_name) : name(std::move(dir_name)) {}
  const std::string name;
  std::atomic<std::uint64_t> generation{0};
  std::mutex mu;
  /// The record handed out for each pack name; guarded by `mu`, as are
  /// the readers and the flag of every record of the directory.
  std::unordered_map<std::string, PackRecord*> current;
};

namespace {

/// Every record, by the library's pointer, and the directories by name.
class PackRecords {
 public:
  std::shared_ptr<GitPackDir> dir(const std::string& name) {
    const std::lock_guard lock(mu_);
    std::weak_ptr<GitPackDir>& entry = dirs_[name];
    if (auto held = entry.lock()) return held;
    auto made = std::make_shared<GitPackDir>(name);
    entry = made;
    // A process that served many repositories drops the names no record
    // or reader holds any more, now and then.
    if (dirs_.size() > 2 * kept_dirs_) {
      std::erase_if(dirs_, [](const auto& named) { return named.second.expired(); });
      kept_dirs_ = std::max<std::size_t>(dirs_.size(), 64);
    }
    return made;
  }

  int get(git_pack_file** out, const char* path) {
    const std::string_view given(path);
    std::string name(given.ends_with(".idx") ? given.substr(0, given.size() - 4) : given);
    const std::size_t pack = given.rfind("/pack/");
    auto record = std::make_unique<PackRecord>();
    record->dir = dir(std::string(pack == std::string_view::npos ? std::string_view() : given.substr(0, pack)));
    record->index_place = place_of_git_file(path);
    record->pack_place = place_of_git_file((name + ".pack").c_str());
    // Looked at before the library makes its record, which takes the
    // pack's size itself: a file changed in between is found changed at
    // the next look, rather than recorded as what the record never saw.
    record->pack_version = pack_file_version(record->pack_place);
    record->index_version = pack_file_version(record->index_place);
    record->name = std::move(name);
    GitPackDir& dir = *record->dir;
    const std::lock_guard lock(dir.mu);
    if (const auto found = dir.current.find(record->name); found != dir.current.end()) {
      PackRecord& held = *found->second;
      if (held.pack_version == record->pack_version && held.index_version == record->index_version) {
        ++held.readers;
        tell_reader(record->dir, dir.generation.load(std::memory_order_acquire));
        *out = held.pack;
        return 0;
      }
      set_aside(dir, held);
    }
    if (const int error = git_packfile_alloc(&record->pack, path); error < 0) return error;
    record->readers = 1;
    PackRecord& made = *record;
    dir.current.emplace(made.name, &made);
    if (dir.current.size() == 1) note_holding(dir, true);
    tell_reader(made.dir, dir.generation.load(std::memory_order_acquire));
    {
      const std::lock_guard records_lock(mu_);
      records_.emplace(made.pack, std::move(record));
    }
    *out = made.pack;
    return 0;
  }

  int put(git_pack_file* pack) {
    PackRecord* record = nullptr;
    {
      const std::lock_guard lock(mu_);
      const auto found = records_.find(pack);
      if (found == records_.end()) return -1;
      record = found->second.get();
    }
    {
      // The caller's own reading keeps the record alive until here.
      GitPackDir& dir = *record->dir;
      const std::lock_guard lock(dir.mu);
      if (--record->readers > 0) return 0;
      if (record->current) {
        dir.current.erase(record->name);
        if (dir.current.empty()) note_holding(dir, false);
      }
    }
    std::unique_ptr<PackRecord> last;
    {
      const std::lock_guard lock(mu_);
      const auto found = records_.find(pack);
      last = std::move(found->second);
      records_.erase(found);
    }
    // The library frees a pack's windows only while its descriptor is open.
    // Past its limit of open packs it closes another pack's descriptor after
    // letting that pack's windows go, and a read of that pack in between
    // maps a window the closed pack keeps: it goes here. (The record starts
    // with its file of windows, as the library's own free passes it.)
    (void)git_mwindow_free_all(pack);
    git_packfile_free(pack, false);
    return 0;
  }

  void verify(const std::unordered_set<std::string>& dirs) {
    // The directories holding records are few, where those a repository
    // borrows from may be thousands, mostly empty.
    std::vector<std::shared_ptr<GitPackDir>> below;
    {
      const std::lock_guard lock(mu_);
      for (const auto& [dir, held] : holding_)
        if (dirs.contains(dir->name))
          if (auto alive = held.lock()) below.push_back(std::move(alive));
    }
    for (const auto& dir : below) verify(*dir);
  }

 private:
  void verify(GitPackDir& dir) {
    const std::lock_guard lock(dir.mu);
    std::vector<PackRecord*> changed;
    for (const auto& [name, record] : dir.current) {
      if (pack_file_version(record->pack_place) != record->pack_version ||
          pack_file_version(record->index_place) != record->index_version)
        changed.push_back(record);
    }
    for (PackRecord* record : changed) set_aside(dir, *record);
  }

  /// Under `dir.mu`.
  void set_aside(GitPackDir& dir, PackRecord& record) {
    record.current = false;
    dir.current.erase(record.name);
    if (dir.current.empty()) note_holding(dir, false);
    dir.generation.fetch_add(1, std::memory_order_acq_rel);
    records_epoch.fetch_add(1, std::memory_order_acq_rel);
  }

  /// Under `dir.mu`: whether `dir` now holds records.
  void note_holding(GitPackDir& dir, bool holding) {
    const std::lock_guard lock(mu_);
    if (holding) {
      holding_.insert_or_assign(&dir, dir.weak_from_this());
    } else {
      holding_.erase(&dir);
    }
  }

  std::mutex mu_;
  /// The directories that hold a current record.
  std::unordered_map<GitPackDir*, std::weak_ptr<GitPackDir>> holding_;
  std::unordered_map<git_pack_file*, std::unique_ptr<PackRecord>> records_;
  std::unordered_map<std::string, std::weak_ptr<GitPackDir>> dirs_;
  std::size_t kept_dirs_ = 64;
};

PackRecords& pack_records() {
  // Never destroyed: the library may let a pack go on a thread still
  // running while the process exits.
  static auto* records = new PackRecords;
  return *records;
}

}  // namespace

GitPackReading::GitPackReading(GitPackReader& reader) : outer_(std::exchange(reading_now, &reader)) {}

GitPackReading::~GitPackReading() { reading_now = outer_; }

std::uint64_t git_pack_generation(const GitPackDir& dir) { return dir.generation.load(std::memory_order_acquire); }

void verify_git_packs_below(const std::unordered_set<std::string>& dirs) { pack_records().verify(dirs); }

std::uint64_t git_pack_records_epoch() { return records_epoch.load(std::memory_order_acquire); }

}  // namespace orvel::source_client

extern "C" int orvel_git_get_pack(git_pack_file** out, const char* path) {
  return orvel::source_client::pack_records().get(out, path);
}

extern "C" int orvel_git_put_pack(git_pack_file* pack) { return orvel::source_client::pack_records().put(pack); }
