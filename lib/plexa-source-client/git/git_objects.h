#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lib/base/expected.h"
#include "lib/plexa-source-client/admission/adapter_policy.h"
#include "lib/plexa-source-client/admission/refusal.h"
#include "lib/plexa-source-client/git/git_allocation_cap.h"
#include "lib/plexa-source-client/ports/file_system.h"

struct git_repository;

/// Read access to a Git source's object store. Objects are read, never
/// written; no worktree status, hook, filter or configured program is ever
/// involved, so a repository owned by another user is as safe to read as
/// one's own.
namespace orvel::source_client {

/// A SHA-1 object id, the only object format read.
using GitObjectId = std::array<std::uint8_t, 20>;

/// The error of every Git operation of the source client.
class GitAdapterError {
 public:
  enum class Kind {
    NotARepository,
    UnknownRevision,
    ObjectStore,
    NotADirectory,
    TooManyTreeEntries,
    WorktreeCapture,
    SpecialRepositoryFile,
    RepositoryFileTooLarge,
    BadPackIndex,
    ObjectTooLarge,
    UnpackBudgetExhausted,
    LookBudgetExhausted,
    Cancelled,
    ObjectsTooScattered,
    AlternatesTooLarge,
    OutOfResources,
    MappedFileCut,
    Shortage,
  };

  static GitAdapterError not_a_repository() { return GitAdapterError(Kind::NotARepository, {}, 0); }
  static GitAdapterError unknown_revision(std::string revision) {
    return GitAdapterError(Kind::UnknownRevision, std::move(revision), 0);
  }
  /// `message` is the Git reader's own text.
  static GitAdapterError object_store(std::string message) {
    return GitAdapterError(Kind::ObjectStore, std::move(message), 0);
  }
  static GitAdapterError not_a_directory() { return GitAdapterError(Kind::NotADirectory, {}, 0); }
  static GitAdapterError too_many_tree_entries(std::uint64_t limit) {
    return GitAdapterError(Kind::TooManyTreeEntries, {}, limit);
  }
  static GitAdapterError worktree_capture(std::string message) {
    return GitAdapterError(Kind::WorktreeCapture, std::move(message), 0);
  }
  /// `file` is the path below the source root of a repository file that is
  /// not what the library expects there (a named pipe, a device...).
  static GitAdapterError special_repository_file(std::string file) {
    return GitAdapterError(Kind::SpecialRepositoryFile, std::move(file), 0);
  }
  /// `file` as for `special_repository_file`: a file the library would
  /// read whole that is past `limit` bytes.
  static GitAdapterError repository_file_too_large(std::string file, std::uint64_t limit) {
    return GitAdapterError(Kind::RepositoryFileTooLarge, std::move(file), limit);
  }
  /// `file` as for `special_repository_file`: a pack index Git would not
  /// use, for the `reason` Git gives.
  static GitAdapterError bad_pack_index(std::string file, std::string reason) {
    return GitAdapterError(Kind::BadPackIndex, std::move(file), 0, std::move(reason));
  }
  /// An object, or a delta base the library unpacks on the way to it,
  /// over the `limit` bytes its read allows.
  static GitAdapterError object_too_large(std::uint64_t limit) {
    return GitAdapterError(Kind::ObjectTooLarge, {}, limit);
  }
  /// A call whose reads would make the library unpack more than `limit`
  /// bytes in all.
  static GitAdapterError unpack_budget_exhausted(std::uint64_t limit) {
    return GitAdapterError(Kind::UnpackBudgetExhausted, {}, limit);
  }
  /// A call whose reads would look into alternate object directories more
  /// than `limit` times in all.
  static GitAdapterError look_budget_exhausted(std::uint64_t limit) {
    return GitAdapterError(Kind::LookBudgetExhausted, {}, limit);
  }
  static GitAdapterError cancelled() { return GitAdapterError(Kind::Cancelled, {}, 0); }
  /// A repository whose objects lie in more than `limit` `places` (packs,
  /// alternate object directories): refused at its open.
  static GitAdapterError objects_too_scattered(std::string places, std::uint64_t limit) {
    return GitAdapterError(Kind::ObjectsTooScattered, std::move(places), limit);
  }
  /// A repository whose alternates files, at every depth together, hold
  /// more than `limit` `units` ("lines", "bytes"): refused at its open.
  static GitAdapterError alternates_too_large(std::string units, std::uint64_t limit) {
    return GitAdapterError(Kind::AlternatesTooLarge, std::move(units), limit);
  }
  /// A read that failed because the process ran out of `what` (open files,
  /// memory maps), not because the object is missing.
  static GitAdapterError out_of_resources(std::string what) {
    return GitAdapterError(Kind::OutOfResources, std::move(what), 0);
  }

  /// A read of a working-tree file that failed for want of what the
  /// process or the machine ran out of (`reason`, as `shortage_of` words
  /// it): it says nothing of the file, and a later read may succeed.
  static GitAdapterError shortage(std::string reason) { return GitAdapterError(Kind::Shortage, std::move(reason), 0); }

  /// A read through a pack or index that another process cut short while
  /// the library had it mapped: whatever the call read is not served.
  static GitAdapterError mapped_file_cut() { return GitAdapterError(Kind::MappedFileCut, {}, 0); }

  Kind kind() const { return kind_; }
  /// Whether the error says why the library may not read the repository
  /// (a file it may not read, objects spread past a bound, a resource run
  /// out): the user can act on that, where "not a repository" would
  /// mislead.
  bool names_its_reason() const {
    return kind_ == Kind::SpecialRepositoryFile || kind_ == Kind::RepositoryFileTooLarge ||
           kind_ == Kind::BadPackIndex || kind_ == Kind::ObjectsTooScattered ||
           kind_ == Kind::AlternatesTooLarge || kind_ == Kind::OutOfResources || kind_ == Kind::MappedFileCut ||
           kind_ == Kind::Shortage;
  }
  /// The bound a `TooManyTreeEntries`, `RepositoryFileTooLarge`,
  /// `ObjectTooLarge`, `UnpackBudgetExhausted`, `LookBudgetExhausted`,
  /// `ObjectsTooScattered` or `AlternatesTooLarge` went past.
  std::uint64_t limit() const { return limit_; }
  /// The text the user and the host read.
  std::string message() const;

  bool operator==(const GitAdapterError&) const = default;

 private:
  GitAdapterError(Kind kind, std::string text, std::uint64_t limit, std::string reason = {})
      : kind_(kind), text_(std::move(text)), limit_(limit), reason_(std::move(reason)) {}
  Kind kind_;
  std::string text_;
  std::uint64_t limit_;
  std::string reason_;
};

/// The error of a read that one of the bounds on what libgit2 may allocate
/// refused.
GitAdapterError allocation_refusal_error(const GitAllocationRefusal& refusal);

/// The refusal a tool returns for a Git error: its message cut to the
/// refusal bound, no category.
ToolRefusal git_error_to_source_error(const GitAdapterError& error, const std::string& source_id);

template <class T>
using GitResult = Expected<T, GitAdapterError>;

/// Readies libgit2 once per process; opening a repository does it, other
/// entries into libgit2 call it first.
void init_libgit2();
/// libgit2's text of the calling thread's last error.
std::string last_git_error();
/// From now on the library keeps at most `packs` pack files open at once
/// over the process, each with a descriptor: to open another it closes the
/// least recently used of those no read is in. Set while nothing reads.
void limit_git_open_packs(std::size_t packs);

/// The largest commit or tree object that is read, so that a hostile
/// repository's gigabyte message or million-entry tree is refused instead
/// of inflated; the cap (`GitAllocationCap`) while one is read, as it could
/// as well be a small one stored as a change of such a giant.
inline constexpr std::uint64_t kMaxGitObjectBytes = 16u << 20;
/// The cap while a blob is read, unless the blob itself is larger: the
/// largest delta base that may be unpacked on the way to it. Real files
/// are stored against versions of themselves, in chains where a base is
/// often a thousand times the file at its end but measured in kilobytes;
/// twice the largest file a run reads leaves room for a file that shrank
/// by half, while a 12-byte file stored against a gigabyte is refused
/// before the gigabyte is allocated.
inline constexpr std::uint64_t kMaxGitBlobBaseBytes = 64u << 20;
/// What the reads of one tool call may make libgit2 allocate in all
/// (`GitUnpackBudget`), which is what it inflates and builds from deltas.
/// Measured: a search of the benches' 10,000-file repository allocates
/// under 256 MiB (opening the repository for each file included), one of
/// twelve 30 MiB logs under 512 MiB, and their other calls under 64 MiB.
/// A chain of thousands of deltas meets it within a second, a history of
/// 2,000 commits of 15 MB trees within a few, instead of minutes.
inline constexpr std::uint64_t kGitCallUnpackBytes = 2ull << 30;
/// How many times the reads of one tool call may look into alternate
/// object directories in all (`GitUnpackBudget`), each look a stat or a
/// search of a directory's pack indexes: a repository that borrows from
/// one or two directories looks a few times per object read. At the bound
/// on alternates, an object that is not there costs two looks into each
/// of them, and the call's first miss a rescan of each for new packs as
/// well (0.6 s in all, measured): about a dozen misses fit, where each
/// cost 1 to 3.5 s before.
inline constexpr std::uint64_t kGitCallObjectLooks = 1u << 20;

/// An opened repository. libgit2 lets each thread read through its own
/// handle without locks; a handle serves one thread at a time.
class AttachedGitDir;

class GitRepository {
 public:
  /// Opens the repository whose Git directory is `root/.git` or `root`
  /// itself (bare). Parent directories are never searched, so a folder inside
  /// someone's repository is not mistaken for it. A repository libgit2 cannot
  /// read (such as one in the SHA-256 object format) is not a repository.
  /// Every file the library opens passes the open guard (git_open_guard.h):
  /// a named pipe or device is refused as `SpecialRepositoryFile`, a file
  /// read whole past its bound as `RepositoryFileTooLarge`, here or in the
  /// read that meets it.
  static GitResult<GitRepository> open(const std::filesystem::path& root);

  git_repository* raw() const { return repo_.get(); }

  /// Readies the calling thread to read through this handle: its errors
  /// name refused files below this repository's root, and the checks of
  /// its call (`GitReadCutCheck`) look at the files mapped below its object
  /// directories. A handle opened on one thread and read on another (one
  /// kept for a run) calls it there.
  void bind_to_thread() const;

  /// Lets go of every pack the handle holds, as `release_memory` does and
  /// the ones it has not looked into as well, when a mapped file has been
  /// found cut since it last did (`git_map_cut_epoch`): the library shares
  /// its record of a pack, maps included, among every handle, and a record
  /// that met a cut is let go only once none holds it. Only while no thread
  /// reads through it.
  void let_go_of_cut_packs();

  /// Lets go of the packs of each object directory where a pack the
  /// process recorded has since changed or gone (`let_go_of_changed_packs`),
  /// looking at the files first when `verify`, once per call. Only while no
  /// thread reads through it.
  void let_go_of_changed_packs(bool verify);

  /// Lets go of what the handle's packs keep between reads: their caches
  /// of delta bases, maps and descriptors. The next read finds the packs
  /// again; what opening cost (the alternates found, the shallow boundary)
  /// stays, and the library's cache of small objects, bounded over the
  /// process, is left to it. Only while no thread reads through it.
  void release_memory();

  /// Whether `.git/shallow` names `commit`: a shallow clone's boundary,
  /// whose parents were never fetched and which Git treats as a root.
  bool is_shallow_boundary(const GitObjectId& commit) const { return shallow_.contains(commit); }

 private:
  struct Close {
    void operator()(git_repository* repo) const;
  };
  GitRepository(git_repository* repo, std::filesystem::path root) : repo_(repo), root_(std::move(root)) {}
  std::unique_ptr<git_repository, Close> repo_;
  std::filesystem::path root_;
  std::set<GitObjectId> shallow_;
  std::shared_ptr<const std::unordered_set<std::string>> object_dirs_;
  /// `git_map_cut_epoch` when the handle last let its packs go, or opened.
  std::uint64_t packs_epoch_ = 0;
  /// The call in which the files of its packs were last looked at; 0 for
  /// none.
  std::uint64_t packs_verified_in_ = 0;
  /// `git_pack_records_epoch` when it last looked for changed packs.
  std::uint64_t records_epoch_ = 0;
  /// The Git directory the session holds, when it was opened from one.
  std::shared_ptr<const AttachedGitDir> attached_;
};

/// The commit that HEAD names, peeled through tags.
GitResult<GitObjectId> head_commit(const GitRepository& repo);

/// 40 lowercase hexadecimal digits.
std::string object_id_hex(const GitObjectId& id);

/// One entry of a raw tree object, viewing the object's bytes.
struct RawTreeEntry {
  std::uint32_t mode = 0;
  std::string_view name;
  GitObjectId id{};
};

/// Reads a raw tree object one entry at a time, so that a lookup stops at
/// the name it wants: each entry is an octal mode, a space, a name, a zero
/// byte and a full 20-byte id.
class RawTreeReader {
 public:
  explicit RawTreeReader(std::string_view raw) : rest_(raw) {}
  /// The next entry, or nothing at the end or at bytes that are no entry
  /// (then `malformed`).
  std::optional<RawTreeEntry> next();
  bool malformed() const { return malformed_; }

 private:
  std::string_view rest_;
  bool malformed_ = false;
};

/// The entries of a raw tree object in the object's own order, or nothing
/// when the bytes are not a tree object.
std::optional<std::vector<RawTreeEntry>> parse_tree_object(std::string_view raw);

/// What a mode means, judged by its file-type bits as Git does.
enum class GitEntryKind { Directory, File, Symlink, Submodule, Other };
GitEntryKind entry_kind(std::uint32_t mode);

/// The bounds of one tree listing.
struct TreeListLimits {
  bool check_examined = false;
  /// Most tree entries looked at over the whole listing, skipped ones too;
  /// a tree of more than 256 bytes an entry counts one entry per 256 bytes.
  std::uint64_t max_examined = 0;
  /// Most entries returned.
  std::uint64_t max_entries = 0;
  /// Levels of directories listed; 1 lists only the start directory.
  std::uint32_t depth = 1;
  /// Directories are descended into either way.
  bool include_directories = false;
  /// Blob sizes from their object headers; a listing that compares ids only
  /// skips one header read per file.
  bool blob_sizes = true;
  /// True once the listing must stop; asked every 64 examined entries.
  std::function<bool()> cancelled = nullptr;
};

/// The tree entries a pinned listing that returns at most `max_entries` may
/// examine, skipped ones included: enough that a repository a walk lists
/// still lists, while a few kilobytes of trees naming one subtree over and
/// over are stopped long before their millions of paths.
inline std::uint64_t examined_entries_bound(std::uint64_t max_entries) {
  return max_entries > UINT64_MAX / 4 ? UINT64_MAX : 4 * max_entries;
}

struct RevisionTreeEntry {
  /// From the repository root, components joined by "/".
  std::string path;
  /// The blob's size from its object header; 0 for a directory, and for
  /// every entry of a listing without `blob_sizes`.
  std::uint64_t size = 0;
  FileKind kind = FileKind::File;  // File or Directory
  std::optional<GitObjectId> blob;  // files only

  bool operator==(const RevisionTreeEntry&) const = default;
};

/// The admitted entries below `start_path` (empty: the whole tree) of
/// `commit`, depth first, siblings in tree order, a directory before its
/// contents. Reads tree objects and blob headers, never a file's content.
/// An absent start path lists nothing; links and submodules never appear,
/// nor does a path longer than a logical path may be.
/// A name a tree repeats is listed once, as its first entry: a path has one
/// content whichever tool reads it.
GitResult<std::vector<RevisionTreeEntry>> list_revision_tree(const GitRepository& repo, const GitObjectId& commit,
                                                             std::string_view start_path,
                                                             const CompiledAdapterPolicy& policy,
                                                             const TreeListLimits& limits);

/// A blob's size from its object header, and its bytes when the size was
/// within the bound the caller gave; a larger blob is never inflated.
struct GitBlobRead {
  std::uint64_t size = 0;
  std::optional<std::string> bytes;
};

/// The file at `path` (components joined by "/") in `commit`'s tree, or
/// nothing when the path is absent or not a regular file.
GitResult<std::optional<GitBlobRead>> read_revision_file(const GitRepository& repo, const GitObjectId& commit,
                                                         std::string_view path, std::uint64_t bound);

/// The blob `blob`; an object of another kind is an object-store error.
GitResult<GitBlobRead> read_revision_blob(const GitRepository& repo, const GitObjectId& blob, std::uint64_t bound);

}  // namespace orvel::source_client
