// libgit2 builds an object database's alternates itself, one backend pair
// per directory, and keeps its backends sorted by re-sorting the whole list
// after each one it adds: 20,000 alternates took seconds to open, and
// 100,000 minutes. Here the alternates are read through the open guard,
// counted against a bound first, and put behind one backend that asks
// each directory in turn: the cost of an open grows with the count, not
// with its square. A lookup still asks every directory before it says an
// object is missing, as the library's own list would.
//
// What the alternates files cost is bounded as a whole: every byte read
// from them during one open counts against one budget and every line
// against the bound on entries, comments and blank lines included, since
// each file is read whole and scanned whatever it holds.
//
// On a miss the library rescans every backend for packs written since, and
// then asks them all again. Over thousands of alternates that was seconds
// per absent object. The alternate directories are rescanned once per
// call instead (a kept repository still finds, at its next call, what was
// written after it opened), an object they all missed is not asked for
// again in the same call until they are rescanned, and each look counts
// against the call's budget, which ends a call of many misses. Every loop
// over the directories, at an open as in a lookup, stops as soon as the
// run the call serves is cancelled: over thousands of directories a stop
// would otherwise wait seconds for the call to end.
//
// Git's rules for the file hold: one directory a line, blank lines and `#`
// comments passed over, a relative path taken from the object directory
// that names it, directories that do not exist passed over, and each
// directory read once however often it is named. As in Git, alternates of
// alternates are followed six levels deep.
//
// The packs of every directory sit behind a backend of their own that can
// let them go (`release_pack_memory`) and finds them again at its next use:
// what a pack holds (the cache of delta bases the library keeps with it,
// its maps) is what a repository costs while it waits for its next call,
// while the list of directories, which a repository of thousands of
// alternates takes seconds to build, stays.
//
// The same backend lets its packs go when the files of one it holds have
// changed since it found them (git_pack_records.cc): a pack removed by a
// repack, or cut and made whole again. The library's backend never drops a
// pack it found, and its list is then made anew from the directory.

#include "lib/plexa-source-client/git/git_object_database.h"

#include <fcntl.h>
#include <git2/sys/odb_backend.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include "lib/base/async/fair_gate.h"
#include "lib/plexa-source-client/git/git_allocation_cap.h"
#include "lib/plexa-source-client/git/git_open_guard.h"
#include "lib/plexa-source-client/git/git_pack_records.h"

namespace orvel::source_client {

namespace {

/// How many levels of alternates Git follows: it reads the alternates
/// files of the repository and of five levels below it, so a directory six
/// levels down is searched and its own alternates file is not read.
constexpr int kAlternatesDepth = 6;

struct Packs;

/// The backend that stands for every alternate object directory: each of
/// their backends is asked in turn, packs before loose objects.
struct Alternates {
  git_odb_backend parent;
  std::vector<git_odb_backend*> members;
  /// The members' packs looked into since they last let go of their
  /// memory: what the next `release_pack_memory` lets go, without a visit
  /// to each of thousands of members.
  std::vector<Packs*> looked;
  /// The call in which the members were last rescanned; 0 for none.
  std::uint64_t rescanned_in = 0;
  /// The object every member missed in the call `missed_in`, since which
  /// they were not rescanned; `missed_in` 0 for none.
  git_oid missed{};
  std::uint64_t missed_in = 0;
};
static_assert(std::is_standard_layout_v<Alternates>, "libgit2 sees only the first member");

Alternates& alternates_of(git_odb_backend* backend) { return *reinterpret_cast<Alternates*>(backend); }

std::vector<git_odb_backend*>& members_of(git_odb_backend* backend) { return alternates_of(backend).members; }

bool missing(int error) { return error == GIT_ENOTFOUND || error == GIT_PASSTHROUGH; }

/// Whether every member missed `id` earlier in this call, with no rescan
/// since: the library asks again after each call of `alternates_refresh`,
/// which rescans only once per call.
bool missed_before(const Alternates& self, const git_oid* id) {
  const std::uint64_t call = current_git_call();
  return call != 0 && self.missed_in == call && git_oid_equal(&self.missed, id);
}

void note_missed(Alternates& self, const git_oid* id) {
  self.missed = *id;
  self.missed_in = current_git_call();
}

/// The error of a lookup the call's budget ended; the budget holds the
/// refusal, which names the cause.
constexpr int kLooksSpent = GIT_ERROR;

int alternates_read(void** data, std::size_t* size, git_object_t* type, git_odb_backend* backend, const git_oid* id) {
  Alternates& self = alternates_of(backend);
  if (missed_before(self, id)) return GIT_ENOTFOUND;
  for (git_odb_backend* member : self.members) {
    if (member->read == nullptr) continue;
    if (!charge_git_object_look()) return kLooksSpent;
    const int error = member->read(data, size, type, member, id);
    if (!missing(error)) return error;
  }
  note_missed(self, id);
  return GIT_ENOTFOUND;
}

int alternates_read_header(std::size_t* size, git_object_t* type, git_odb_backend* backend, const git_oid* id) {
  Alternates& self = alternates_of(backend);
  if (missed_before(self, id)) return GIT_ENOTFOUND;
  bool passed = false;
  for (git_odb_backend* member : self.members) {
    if (member->read_header == nullptr) {
      passed = true;
      continue;
    }
    if (!charge_git_object_look()) return kLooksSpent;
    const int error = member->read_header(size, type, member, id);
    if (error == GIT_PASSTHROUGH) passed = true;
    if (!missing(error)) return error;
  }
  // The library then reads the object whole to learn its header.
  if (passed) return GIT_PASSTHROUGH;
  note_missed(self, id);
  return GIT_ENOTFOUND;
}

int alternates_exists(git_odb_backend* backend, const git_oid* id) {
  Alternates& self = alternates_of(backend);
  if (missed_before(self, id)) return 0;
  for (git_odb_backend* member : self.members) {
    if (member->exists == nullptr) continue;
    // The library takes any answer but 0 as "there": a spent budget is
    // "not there", and the call's answer is the budget's refusal.
    if (!charge_git_object_look()) return 0;
    if (member->exists(member, id)) return 1;
  }
  note_missed(self, id);
  return 0;
}

int ambiguous() {
  git_error_set_str(GIT_ERROR_ODB, "the abbreviated id names more than one object");
  return GIT_EAMBIGUOUS;
}

int alternates_exists_prefix(git_oid* out, git_odb_backend* backend, const git_oid* prefix, std::size_t length) {
  bool found = false;
  for (git_odb_backend* member : members_of(backend)) {
    if (member->exists_prefix == nullptr) continue;
    if (!charge_git_object_look()) return kLooksSpent;
    git_oid id;
    const int error = member->exists_prefix(&id, member, prefix, length);
    if (missing(error)) continue;
    if (error != 0) return error;
    if (found && git_oid_cmp(out, &id) != 0) return ambiguous();
    *out = id;
    found = true;
  }
  return found ? 0 : GIT_ENOTFOUND;
}

int alternates_read_prefix(git_oid* out, void** data, std::size_t* size, git_object_t* type,
                           git_odb_backend* backend, const git_oid* prefix, std::size_t length) {
  void* kept = nullptr;
  git_odb_backend* keeper = nullptr;
  for (git_odb_backend* member : members_of(backend)) {
    if (member->read_prefix == nullptr) continue;
    if (!charge_git_object_look()) {
      if (keeper != nullptr) git_odb_backend_data_free(keeper, kept);
      return kLooksSpent;
    }
    git_oid id;
    void* got = nullptr;
    std::size_t got_size = 0;
    git_object_t got_type = GIT_OBJECT_INVALID;
    const int error = member->read_prefix(&id, &got, &got_size, &got_type, member, prefix, length);
    if (missing(error)) continue;
    if (error != 0 || (keeper != nullptr && git_oid_cmp(out, &id) != 0)) {
      if (keeper != nullptr) git_odb_backend_data_free(keeper, kept);
      if (error == 0) git_odb_backend_data_free(member, got);
      return error != 0 ? error : ambiguous();
    }
    if (keeper != nullptr) {
      git_odb_backend_data_free(member, got);  // the same object once more
      continue;
    }
    *out = id;
    kept = got;
    keeper = member;
    *size = got_size;
    *type = got_type;
  }
  if (keeper == nullptr) return GIT_ENOTFOUND;
  *data = kept;
  return 0;
}

int alternates_refresh(git_odb_backend* backend) {
  Alternates& self = alternates_of(backend);
  const std::uint64_t call = current_git_call();
  if (call != 0 && self.rescanned_in == call) return 0;
  self.rescanned_in = call;
  self.missed_in = 0;
  for (git_odb_backend* member : self.members) {
    if (member->refresh == nullptr) continue;
    if (!charge_git_object_look()) return kLooksSpent;
    // A directory that can no longer be scanned (its pack folder gone) has
    // nothing new to offer; the others still do.
    if (member->refresh(member) < 0) git_error_clear();
  }
  return 0;
}

int alternates_foreach(git_odb_backend* backend, git_odb_foreach_cb callback, void* payload) {
  for (git_odb_backend* member : members_of(backend)) {
    if (member->foreach == nullptr) continue;
    if (git_call_cancelled()) return kLooksSpent;
    if (const int error = member->foreach(member, callback, payload); error != 0) return error;
  }
  return 0;
}

void alternates_free(git_odb_backend* backend) {
  for (git_odb_backend* member : members_of(backend)) member->free(member);
  delete reinterpret_cast<Alternates*>(backend);
}

/// The packs of one object directory. The library's pack backend holds
/// every pack it found with that pack's caches; this one makes it at its
/// first use and again after `release_pack_memory` let it go, which is a
/// rescan of the directory as a refresh would make.
struct Packs {
  git_odb_backend parent;
  std::string dir;
  git_odb_backend* held = nullptr;
  /// Where the records of the packs `held` found are kept, and their
  /// generation then; none while it found none.
  GitPackReader reader;
  /// Whether an object was looked for since it was made: until then it
  /// holds no map or cache, only the list of its packs, and letting it go
  /// would cost a repository of thousands of alternates more than it frees.
  bool looked = false;
  /// The list of its alternates it joins when it is looked into; none for
  /// the repository's own packs.
  std::vector<Packs*>* looked_into = nullptr;
};
static_assert(std::is_standard_layout_v<Packs>, "libgit2 sees only the first member");

Packs& packs_of(git_odb_backend* backend) { return *reinterpret_cast<Packs*>(backend); }

/// The library's pack backend of `backend`, made when it has none; nothing
/// (with the library's error) when it cannot be made.
git_odb_backend* held_packs(git_odb_backend* backend) {
  Packs& self = packs_of(backend);
  if (self.held == nullptr) {
    self.reader = {};
    const GitPackReading reading(self.reader);
    if (git_odb_backend_pack(&self.held, self.dir.c_str()) != 0) return self.held = nullptr;
  }
  // The database is set on this backend only once it is added.
  self.held->odb = self.parent.odb;
  return self.held;
}

/// `held_packs` for a lookup.
git_odb_backend* looked_packs(git_odb_backend* backend) {
  Packs& self = packs_of(backend);
  if (!std::exchange(self.looked, true) && self.looked_into != nullptr) self.looked_into->push_back(&self);
  return held_packs(backend);
}

int packs_read(void** data, std::size_t* size, git_object_t* type, git_odb_backend* backend, const git_oid* id) {
  const GitPackReading reading(packs_of(backend).reader);
  git_odb_backend* held = looked_packs(backend);
  return held == nullptr ? GIT_ERROR : held->read(data, size, type, held, id);
}

int packs_read_prefix(git_oid* out, void** data, std::size_t* size, git_object_t* type, git_odb_backend* backend,
                      const git_oid* prefix, std::size_t length) {
  const GitPackReading reading(packs_of(backend).reader);
  git_odb_backend* held = looked_packs(backend);
  return held == nullptr ? GIT_ERROR : held->read_prefix(out, data, size, type, held, prefix, length);
}

int packs_read_header(std::size_t* size, git_object_t* type, git_odb_backend* backend, const git_oid* id) {
  const GitPackReading reading(packs_of(backend).reader);
  git_odb_backend* held = looked_packs(backend);
  return held == nullptr ? GIT_ERROR : held->read_header(size, type, held, id);
}

int packs_exists(git_odb_backend* backend, const git_oid* id) {
  const GitPackReading reading(packs_of(backend).reader);
  git_odb_backend* held = looked_packs(backend);
  return held == nullptr ? 0 : held->exists(held, id);
}

int packs_exists_prefix(git_oid* out, git_odb_backend* backend, const git_oid* prefix, std::size_t length) {
  const GitPackReading reading(packs_of(backend).reader);
  git_odb_backend* held = looked_packs(backend);
  return held == nullptr ? GIT_ERROR : held->exists_prefix(out, held, prefix, length);
}

int packs_refresh(git_odb_backend* backend) {
  // Made now, it has just scanned the directory.
  if (packs_of(backend).held == nullptr) return held_packs(backend) == nullptr ? GIT_ERROR : 0;
  git_odb_backend* held = packs_of(backend).held;
  const GitPackReading reading(packs_of(backend).reader);
  return held->refresh(held);
}

int packs_foreach(git_odb_backend* backend, git_odb_foreach_cb callback, void* payload) {
  const GitPackReading reading(packs_of(backend).reader);
  git_odb_backend* held = looked_packs(backend);
  return held == nullptr ? GIT_ERROR : held->foreach(held, callback, payload);
}

/// Lets the library's pack backend go, and with it every pack no other
/// backend holds; one not looked into since it was made only when
/// `every_pack`.
void packs_release(Packs& self, bool every_pack) {
  if (!std::exchange(self.looked, false) && !every_pack) return;
  if (git_odb_backend* held = std::exchange(self.held, nullptr)) held->free(held);
}

/// Lets the library's pack backend go when a record of the directory was
/// set aside since it found its packs. Whether it let go.
bool packs_let_go_if_changed(Packs& self) {
  if (self.held == nullptr || !self.reader.dir) return false;
  if (git_pack_generation(*self.reader.dir) == self.reader.generation) return false;
  packs_release(self, true);
  return true;
}

void packs_free(git_odb_backend* backend) {
  if (git_odb_backend* held = packs_of(backend).held) held->free(held);
  delete &packs_of(backend);
}

/// A backend the database does not own yet, freed unless handed over.
struct Pending {
  git_odb_backend* backend = nullptr;
  ~Pending() {
    if (backend != nullptr) backend->free(backend);
  }
  git_odb_backend* release() { return std::exchange(backend, nullptr); }
};

/// The alternates file of `objects` through the open guard, if it holds at
/// most `most` bytes: nothing when there is none.
GitResult<std::optional<std::string>> read_alternates_file(const std::filesystem::path& objects,
                                                            std::uint64_t most) {
  const std::filesystem::path file = objects / "info" / "alternates";
  const int fd = orvel_git_open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (auto refused = open_refusal_error()) return std::move(*refused);
    if (error == ENOENT || error == ENOTDIR) return std::optional<std::string>();
    return GitAdapterError::object_store(file.string() + ": " + std::strerror(error));
  }
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      return GitAdapterError::object_store(file.string() + ": " + std::strerror(error));
    }
    if (text.size() + static_cast<std::size_t>(got) > most) {
      ::close(fd);
      return GitAdapterError::alternates_too_large("bytes", kMaxGitAlternatesBytes);
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(text));
}

/// Counts the directories an open visits, and every
/// `kDirectoriesBetweenPauses` of them gives the worker to the work of
/// others that waits (`async::yield_turn`): a repository of thousands of
/// alternates takes seconds to open, and the calls of other jobs must not
/// wait for the whole of it.
class DirectoryVisits {
 public:
  void one() {
    if (++count_ % kDirectoriesBetweenPauses == 0) async::yield_turn();
  }

 private:
  static constexpr std::size_t kDirectoriesBetweenPauses = 1024;
  std::size_t count_ = 0;
};

/// Every object directory `objects` borrows from, depth first in the
/// order the files name them, each once.
class AlternatesWalk {
 public:
  AlternatesWalk(const std::filesystem::path& objects, DirectoryVisits& visits) : visits_(visits) {
    (void)first_visit(objects);
  }

  GitResult<bool> walk(const std::filesystem::path& objects, int depth) {
    auto text = read_alternates_file(objects, kMaxGitAlternatesBytes - read_);
    if (!text) return std::move(text).error();
    if (!*text) return true;
    read_ += (*text)->size();
    const AlternatesLines lines = alternates_lines(**text);
    // Counted as written, before any entry is looked at: a name repeated
    // or of nothing costs a look too, and a comment its scan.
    lines_ += lines.count;
    if (lines_ > kMaxGitAlternates) return GitAdapterError::alternates_too_large("lines", kMaxGitAlternates);
    for (const std::string_view entry : lines.entries) {
      visits_.one();
      if (git_call_cancelled()) return GitAdapterError::cancelled();
      std::filesystem::path dir(entry);
      if (dir.is_relative()) dir = objects / dir;
      if (!first_visit(dir)) continue;
      dirs_.push_back(dir.string());
      if (depth < kAlternatesDepth) {
        auto below = walk(dirs_.back(), depth + 1);
        if (!below) return below;
      }
    }
    return true;
  }

  std::vector<std::string> take() { return std::move(dirs_); }

 private:
  /// Whether `dir` is a directory not seen before.
  bool first_visit(const std::filesystem::path& dir) {
    struct stat status {};
    if (::stat(dir.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
    return seen_.emplace(status.st_dev, status.st_ino).second;
  }

  DirectoryVisits& visits_;
  std::set<std::pair<dev_t, ino_t>> seen_;
  std::uint64_t read_ = 0;
  std::size_t lines_ = 0;
  std::vector<std::string> dirs_;
};

/// The packs of the object directory `objects`, as the library finds them:
/// by their index files.
std::size_t pack_count(const std::filesystem::path& objects) {
  std::error_code error;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator it(objects / "pack", error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().native().ends_with(".idx")) ++count;
  }
  return count;
}

/// Adds the pack and loose backends of `dir` to `add`.
template <class Add>
bool add_backends(const std::string& dir, Add add) {
  auto* packs = new Packs();
  Pending pack{&packs->parent};
  git_odb_init_backend(&packs->parent, GIT_ODB_BACKEND_VERSION);
  packs->dir = dir;
  packs->parent.read = packs_read;
  packs->parent.read_prefix = packs_read_prefix;
  packs->parent.read_header = packs_read_header;
  packs->parent.exists = packs_exists;
  packs->parent.exists_prefix = packs_exists_prefix;
  packs->parent.refresh = packs_refresh;
  packs->parent.foreach = packs_foreach;
  packs->parent.free = packs_free;
  if (held_packs(&packs->parent) == nullptr) return false;
  Pending loose;
  if (git_odb_backend_loose(&loose.backend, dir.c_str(), -1, 0, 0, 0) != 0) return false;
  return add(pack, loose);
}

}  // namespace

AlternatesLines alternates_lines(std::string_view text) {
  AlternatesLines lines;
  while (!text.empty()) {
    std::size_t end = text.find_first_of("\r\n");
    const std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++lines.count;
    if (!line.empty() && line.front() != '#') lines.entries.push_back(line);
  }
  return lines;
}

GitResult<Odb> open_object_database(const std::filesystem::path& objects, std::vector<std::string>* dirs) {
  DirectoryVisits visits;
  AlternatesWalk walk(objects, visits);
  auto walked = walk.walk(objects, 1);
  if (!walked) return std::move(walked).error();
  const std::vector<std::string> alternates = walk.take();
  if (dirs != nullptr) {
    dirs->assign(1, objects.string());
    dirs->insert(dirs->end(), alternates.begin(), alternates.end());
  }
  std::size_t packs = pack_count(objects);
  for (const std::string& dir : alternates) {
    visits.one();
    if (git_call_cancelled()) return GitAdapterError::cancelled();
    packs += pack_count(dir);
  }
  if (packs > kMaxGitPacks) return GitAdapterError::objects_too_scattered("packs", kMaxGitPacks);

  git_odb* made = nullptr;
  if (git_odb_new(&made) != 0) return object_store_error();
  Odb odb(made);
  // The library's own ranking: packs before loose objects.
  const bool own = add_backends(objects.string(), [&](Pending& pack, Pending& loose) {
    if (git_odb_add_backend(odb.get(), pack.backend, 2) != 0) return false;
    pack.release();
    if (git_odb_add_backend(odb.get(), loose.backend, 1) != 0) return false;
    loose.release();
    return true;
  });
  if (!own) return object_store_error();
  if (alternates.empty()) return odb;

  auto* borrowed = new Alternates();
  Pending whole{&borrowed->parent};
  git_odb_init_backend(&borrowed->parent, GIT_ODB_BACKEND_VERSION);
  borrowed->parent.read = alternates_read;
  borrowed->parent.read_prefix = alternates_read_prefix;
  borrowed->parent.read_header = alternates_read_header;
  borrowed->parent.exists = alternates_exists;
  borrowed->parent.exists_prefix = alternates_exists_prefix;
  borrowed->parent.refresh = alternates_refresh;
  borrowed->parent.foreach = alternates_foreach;
  borrowed->parent.free = alternates_free;
  std::vector<git_odb_backend*> looses;
  looses.reserve(alternates.size());
  for (const std::string& dir : alternates) {
    visits.one();
    const bool cancelled = git_call_cancelled();
    const bool added = !cancelled && add_backends(dir, [&](Pending& pack, Pending& loose) {
      packs_of(pack.backend).looked_into = &borrowed->looked;
      borrowed->members.push_back(pack.release());
      looses.push_back(loose.release());
      return true;
    });
    if (!added) {
      for (git_odb_backend* loose : looses) loose->free(loose);
      return cancelled ? GitAdapterError::cancelled() : object_store_error();
    }
  }
  borrowed->members.insert(borrowed->members.end(), looses.begin(), looses.end());
  for (git_odb_backend* member : borrowed->members) member->odb = odb.get();
  if (git_odb_add_alternate(odb.get(), &borrowed->parent, 1) != 0) return object_store_error();
  whole.release();
  return odb;
}

void release_pack_memory(git_odb* odb, bool every_pack) {
  for (std::size_t i = 0, count = git_odb_num_backends(odb); i < count; ++i) {
    git_odb_backend* backend = nullptr;
    if (git_odb_get_backend(&backend, odb, i) != 0) continue;
    if (backend->read == packs_read) packs_release(packs_of(backend), every_pack);
    if (backend->read != alternates_read) continue;
    Alternates& alternates = alternates_of(backend);
    if (every_pack) {
      for (git_odb_backend* member : alternates.members)
        if (member->read == packs_read) packs_release(packs_of(member), true);
    } else {
      for (Packs* looked : alternates.looked) packs_release(*looked, false);
    }
    alternates.looked.clear();
  }
}

void let_go_of_changed_packs(git_odb* odb) {
  for (std::size_t i = 0, count = git_odb_num_backends(odb); i < count; ++i) {
    git_odb_backend* backend = nullptr;
    if (git_odb_get_backend(&backend, odb, i) != 0) continue;
    if (backend->read == packs_read) packs_let_go_if_changed(packs_of(backend));
    if (backend->read != alternates_read) continue;
    // Only those looked into hold a pack open or mapped: the others hold
    // the list they found at the open, which costs a record each.
    std::erase_if(alternates_of(backend).looked,
                  [&](Packs* looked) { return packs_let_go_if_changed(*looked); });
  }
}

}  // namespace orvel::source_client
