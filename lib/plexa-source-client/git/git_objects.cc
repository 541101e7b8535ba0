#include "lib/plexa-source-client/git/git_objects.h"

#include <git2.h>
#include <git2/sys/repository.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "lib/base/hex.h"
#include "lib/base/utf8.h"
#include "lib/plexa-source-client/admission/admission.h"
#include "lib/plexa-source-client/admission/logical_path.h"
#include "lib/plexa-source-client/git/attached_git_dir.h"
#include "lib/plexa-source-client/git/git_allocation_cap.h"
#include "lib/plexa-source-client/git/git_handles.h"
#include "lib/plexa-source-client/git/git_mapped_files.h"
#include "lib/plexa-source-client/git/git_object_database.h"
#include "lib/plexa-source-client/git/git_pack_records.h"
#include "lib/plexa-source-client/git/git_open_guard.h"

namespace orvel::source_client {

namespace {

/// The object caches of every opened repository together: the library
/// counts what all of them hold and trims the one it stores into.
constexpr std::size_t kGitCacheBytes = 32u << 20;
/// Pack files open at once over the process.
constexpr std::size_t kGitOpenPackFiles = 128;
/// What the windows of every pack map at once over the process; the
/// library's default is 8 GiB.
constexpr std::size_t kGitMappedPackBytes = std::size_t{1} << 30;

}  // namespace

void init_libgit2() {
  static const bool done = [] {
    install_git_allocator();
    install_git_map_fault_handler();
    git_libgit2_init();
    // Only objects are read: no hook, filter or configured program runs, so
    // a repository of another owner cannot make this process do anything.
    git_libgit2_opts(GIT_OPT_SET_OWNER_VALIDATION, 0);
    // A pin keeps its repository open for the whole run, and what the
    // library keeps with it stays: its cache of small objects is held to
    // what a run can afford, the packs it keeps open, each with a
    // descriptor, to far fewer than a process may have, and their maps to
    // a part of memory. A repository of thousands of packs otherwise takes
    // every descriptor, and each read after that fails. The delta bases
    // each open pack keeps are bounded only when the library is built:
    // what the repositories hold of them at once bounds them
    // (git_repository_pool.h).
    git_libgit2_opts(GIT_OPT_SET_CACHE_MAX_SIZE, static_cast<ssize_t>(kGitCacheBytes));
    git_libgit2_opts(GIT_OPT_SET_MWINDOW_FILE_LIMIT, static_cast<std::size_t>(kGitOpenPackFiles));
    git_libgit2_opts(GIT_OPT_SET_MWINDOW_MAPPED_LIMIT, kGitMappedPackBytes);
    return true;
  }();
  (void)done;
}

void limit_git_open_packs(std::size_t packs) {
  init_libgit2();
  // Zero would be no limit at all.
  git_libgit2_opts(GIT_OPT_SET_MWINDOW_FILE_LIMIT, std::max<std::size_t>(packs, 1));
}

std::string last_git_error() {
  const git_error* e = git_error_last();
  return e != nullptr && e->message != nullptr ? e->message : "unknown error";
}

namespace {

git_oid to_oid(const GitObjectId& id) {
  git_oid oid;
  std::memcpy(oid.id, id.data(), id.size());
  return oid;
}

GitObjectId from_oid(const git_oid& oid) {
  GitObjectId id;
  std::memcpy(id.data(), oid.id, id.size());
  return id;
}

GitAdapterError unparsable_tree() { return GitAdapterError::object_store("object parsing failed"); }

/// The bytes of tree one examined entry stands for: the names of real
/// trees average a few dozen bytes, far below it.
constexpr std::uint64_t kTreeBytesPerEntry = 256;

/// The tree of `commit`, found without letting libgit2 parse the tree: the
/// listing reads trees from their raw bytes.
GitResult<git_oid> commit_tree(const GitRepository& repo, const GitObjectId& commit) {
  auto found = lookup_commit(repo, to_oid(commit));
  if (!found) return std::move(found).error();
  return *git_commit_tree_id(found->get());
}

struct TreeEntryRef {
  std::uint32_t mode = 0;
  git_oid id;
};

/// The entry at `path` below the tree `root`; nothing when a component is
/// missing or a component before the last is not a directory.
GitResult<std::optional<TreeEntryRef>> lookup_path(git_odb* odb, const git_oid& root, std::string_view path) {
  if (path.empty()) return std::optional<TreeEntryRef>();
  git_oid tree = root;
  while (true) {
    const std::size_t slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    auto object = read_tree_object(odb, tree);
    if (!object.ok()) return std::move(object).error();
    auto hit = find_tree_entry(object_bytes(*object), name);
    if (!hit) return std::move(hit).error();
    if (!*hit) return std::optional<TreeEntryRef>();
    const TreeEntryRef ref{(*hit)->mode, to_oid((*hit)->id)};
    if (slash == std::string_view::npos) return std::optional<TreeEntryRef>(ref);
    if (entry_kind(ref.mode) != GitEntryKind::Directory) return std::optional<TreeEntryRef>();
    tree = ref.id;
    path.remove_prefix(slash + 1);
  }
}

/// The blob `id`: its size from the object header, its bytes only within
/// `bound`, so that a huge committed file is never inflated.
GitResult<GitBlobRead> read_blob(git_odb* odb, const git_oid& id, std::uint64_t bound) {
  std::size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  if (git_odb_read_header(&size, &type, odb, &id) != 0) return object_store_error();
  if (type != GIT_OBJECT_BLOB) return GitAdapterError::object_store("the object is not a blob");
  GitBlobRead read{size, std::nullopt};
  if (read.size > bound) return read;
  git_odb_object* found = nullptr;
  {
    const GitAllocationCap cap(std::max<std::uint64_t>(size, kMaxGitBlobBaseBytes));
    if (git_odb_read(&found, odb, &id) != 0) return object_store_error();
  }
  const OdbObject object(found);
  if (git_odb_object_type(found) != GIT_OBJECT_BLOB) return GitAdapterError::object_store("the object is not a blob");
  read.bytes = std::string(object_bytes(object));
  read.size = read.bytes->size();
  return read;
}

/// One listing: its bounds, its counters and what it gathered.
class TreeLister {
 public:
  TreeLister(git_odb* odb, const CompiledAdapterPolicy& policy, const TreeListLimits& limits)
      : odb_(odb), policy_(policy), limits_(limits) {}

  GitResult<bool> list(const git_oid& tree, const std::string& parent, std::uint32_t depth) {
    auto object = read_tree_object(odb_, tree);
    if (!object.ok()) return std::move(object).error();
    const auto entries = parse_tree_object(object_bytes(*object));
    if (!entries) return unparsable_tree();
    // Reading a tree costs its bytes as much as its entries: a tree whose
    // entries average more than `kTreeBytesPerEntry` (only a hostile one
    // holds such names) is charged the rest up front, so that one subtree
    // of megabyte names that many directories share is inflated a few
    // times, not once per directory.
    const std::uint64_t weight = object_bytes(*object).size() / kTreeBytesPerEntry;
    if (weight > entries->size()) {
      examined_ += weight - entries->size();
      if (limits_.check_examined && examined_ > limits_.max_examined) {
        return GitAdapterError::too_many_tree_entries(limits_.max_examined);
      }
    }
    // Git itself never writes a name twice; a tree that does is read as a
    // path lookup reads it, by its first entry. Names in strictly increasing
    // byte order (nearly every tree Git writes) cannot repeat, so only a
    // tree out of that order pays for the set.
    const bool ordered = std::adjacent_find(entries->begin(), entries->end(), [](const auto& a, const auto& b) {
                           return a.name >= b.name;
                         }) == entries->end();
    // Views into the object, which outlives the loop.
    std::unordered_set<std::string_view> names;
    for (const RawTreeEntry& entry : *entries) {
      ++examined_;
      if (examined_ % 64 == 0 && limits_.cancelled && limits_.cancelled()) return GitAdapterError::cancelled();
      if (out_.size() >= limits_.max_entries) return GitAdapterError::too_many_tree_entries(limits_.max_entries);
      if (limits_.check_examined && examined_ > limits_.max_examined) {
        return GitAdapterError::too_many_tree_entries(limits_.max_examined);
      }
      // A path past the bound is one no tool may name, so the entry goes
      // before its path is built or its name looked at: a megabyte name
      // costs no more than reading it.
      const std::size_t path_bytes = parent.empty() ? entry.name.size() : parent.size() + 1 + entry.name.size();
      if (path_bytes > kMaxLogicalPathBytes) continue;
      // A name that cannot be one component of a path (only a damaged or
      // hostile tree holds one) is passed over like a name that is not
      // UTF-8: it could otherwise pose as an entry of another directory.
      if (!is_valid_utf8(entry.name) || entry.name.empty() || entry.name == "." || entry.name == ".." ||
          entry.name.find('/') != std::string_view::npos) {
        continue;
      }
      if (!ordered && !names.insert(entry.name).second) continue;
      std::string path = parent.empty() ? std::string(entry.name) : parent + "/" + std::string(entry.name);
      switch (entry_kind(entry.mode)) {
        case GitEntryKind::Directory: {
          if (!admit_directory(policy_, path)) break;
          if (limits_.include_directories && file_admitted(policy_, path)) {
            out_.push_back({path, 0, FileKind::Directory, std::nullopt});
          }
          if (depth > 1) {
            auto below = list(to_oid(entry.id), path, depth - 1);
            if (!below.ok()) return below;
          }
          break;
        }
        case GitEntryKind::File: {
          if (!file_admitted(policy_, path)) break;
          std::size_t size = 0;
          git_object_t type = GIT_OBJECT_INVALID;
          const git_oid blob = to_oid(entry.id);
          if (limits_.blob_sizes && git_odb_read_header(&size, &type, odb_, &blob) != 0) return object_store_error();
          out_.push_back({std::move(path), size, FileKind::File, entry.id});
          break;
        }
        default:
          break;  // links, submodules and unknown kinds are never listed
      }
    }
    return true;
  }

  std::vector<RevisionTreeEntry> take() { return std::move(out_); }

 private:
  git_odb* odb_;
  const CompiledAdapterPolicy& policy_;
  const TreeListLimits& limits_;
  std::uint64_t examined_ = 0;
  std::vector<RevisionTreeEntry> out_;
};

}  // namespace

std::string GitAdapterError::message() const {
  switch (kind_) {
    case Kind::NotARepository:
      return "the source root is not a Git repository";
    case Kind::UnknownRevision:
      return text_ + " does not name a commit in this repository";
    case Kind::ObjectStore:
      return "the object store could not serve this read: " + text_;
    case Kind::NotADirectory:
      return "a path in this tree is not a directory";
    case Kind::TooManyTreeEntries:
      return "this call would examine more than " + std::to_string(limit_) +
             " entries; narrow the prefix, the depth, or the path filter";
    case Kind::WorktreeCapture:
      return "uncommitted work could not be captured: " + text_;
    case Kind::SpecialRepositoryFile:
      return "the repository file " + text_ + " is not a regular file";
    case Kind::RepositoryFileTooLarge:
      return "the repository file " + text_ + " is larger than " + std::to_string(limit_) + " bytes";
    case Kind::BadPackIndex:
      return "the repository file " + text_ + " is not a pack index Git would use: " + reason_;
    case Kind::ObjectTooLarge:
      return "the object store could not serve this read: the object, or a delta base it is stored against, is "
             "larger than " +
             std::to_string(limit_) + " bytes";
    case Kind::UnpackBudgetExhausted:
      return "the object store could not serve this call: its reads would unpack more than " + std::to_string(limit_) +
             " bytes";
    case Kind::LookBudgetExhausted:
      return "the object store could not serve this call: its reads would look into alternate object directories "
             "more than " +
             std::to_string(limit_) + " times";
    case Kind::Cancelled:
      return "this run was cancelled";
    case Kind::ObjectsTooScattered:
      return "the repository keeps its objects in more than " + std::to_string(limit_) + " " + text_;
    case Kind::AlternatesTooLarge:
      return "the repository's alternates files (objects/info/alternates, at every depth) hold more than " +
             std::to_string(limit_) + " " + text_;
    case Kind::OutOfResources:
      return "the object store could not serve this read: the process ran out of " + text_;
    case Kind::MappedFileCut:
      return "the object store could not serve this call: a pack file of the repository was cut short while it "
             "was read";
    case Kind::Shortage:
      return "the file could not be read: " + text_;
  }
  return {};
}

ToolRefusal git_error_to_source_error(const GitAdapterError& error, const std::string& source_id) {
  using plexa::source::SourceErrorCodeV1;
  SourceErrorCodeV1 code = SourceErrorCodeV1::source_tool_denied;
  if (error.kind() == GitAdapterError::Kind::NotARepository ||
      error.kind() == GitAdapterError::Kind::SpecialRepositoryFile ||
      error.kind() == GitAdapterError::Kind::RepositoryFileTooLarge ||
      error.kind() == GitAdapterError::Kind::BadPackIndex ||
      error.kind() == GitAdapterError::Kind::ObjectsTooScattered ||
      error.kind() == GitAdapterError::Kind::AlternatesTooLarge ||
      error.kind() == GitAdapterError::Kind::OutOfResources ||
      error.kind() == GitAdapterError::Kind::MappedFileCut || error.kind() == GitAdapterError::Kind::Shortage) {
    code = SourceErrorCodeV1::source_unavailable;
  }
  if (error.kind() == GitAdapterError::Kind::Cancelled) code = SourceErrorCodeV1::source_client_disconnected;
  if (error.kind() == GitAdapterError::Kind::TooManyTreeEntries ||
      error.kind() == GitAdapterError::Kind::UnpackBudgetExhausted ||
      error.kind() == GitAdapterError::Kind::LookBudgetExhausted) {
    code = SourceErrorCodeV1::source_budget_exhausted;
  }
  return make_refusal(code, error.message(), source_id, std::nullopt, std::nullopt);
}

void GitRepository::Close::operator()(git_repository* repo) const { git_repository_free(repo); }

namespace {

/// How a repository file is named to the user: below the root where it
/// is, else from the Git directory on, else in full.
std::string shown_path(const std::filesystem::path& root, std::string_view path) {
  const std::filesystem::path file(path);
  if (!root.empty()) {
    const std::filesystem::path below = file.lexically_normal().lexically_relative(root.lexically_normal());
    if (!below.empty() && *below.begin() != "..") return below.string();
  }
  const std::size_t git_dir = path.rfind("/.git/");
  if (git_dir != std::string_view::npos) return std::string(path.substr(git_dir + 1));
  return std::string(path);
}

/// The root of the repository the calling thread opened or took up last,
/// which a refused file is named below.
thread_local std::filesystem::path shown_root;

/// The refusal of the open guard behind the library's last failure, if
/// the guard made one: the library's own text names the path, and a
/// refusal it does not name was met and passed over by the library. A pack
/// index is the exception: the library passes over a pack it cannot use
/// and reports the objects it holds as missing, which they are not.
std::optional<GitAdapterError> guard_error(const std::filesystem::path& root, bool checked) {
  auto refusal = take_git_open_refusal();
  if (!refusal) return std::nullopt;
  if (checked && !refusal->fault && last_git_error().find(refusal->path) == std::string::npos) return std::nullopt;
  std::string shown = shown_path(root, refusal->path);
  if (refusal->fault) return GitAdapterError::bad_pack_index(std::move(shown), std::move(*refusal->fault));
  if (refusal->bound) return GitAdapterError::repository_file_too_large(std::move(shown), *refusal->bound);
  return GitAdapterError::special_repository_file(std::move(shown));
}

/// The commits a `shallow` file names, one full hexadecimal id a line; a
/// line that is none is passed over, as Git passes it over.
std::set<GitObjectId> shallow_commits(std::string_view rest) {
  std::set<GitObjectId> commits;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    git_oid oid;
    if (line.size() == GIT_OID_HEXSZ && git_oid_fromstrn(&oid, line.data(), line.size()) == 0) {
      commits.insert(from_oid(oid));
    }
  }
  return commits;
}

}  // namespace

GitAdapterError object_store_error() {
  if (auto refused = guard_error(shown_root, true)) return std::move(*refused);
  // The library reports a refused allocation as memory run out, or in
  // words of its own further up: the bound is the cause either way.
  if (auto refused = take_git_allocation_refusal()) return allocation_refusal_error(*refused);
  if (auto exhausted = take_git_exhaustion()) return GitAdapterError::out_of_resources(std::move(*exhausted));
  return GitAdapterError::object_store(last_git_error());
}

GitAdapterError allocation_refusal_error(const GitAllocationRefusal& refusal) {
  switch (refusal.bound) {
    case GitAllocationRefusal::Bound::Call:
      return GitAdapterError::unpack_budget_exhausted(refusal.limit);
    case GitAllocationRefusal::Bound::Looks:
      return GitAdapterError::look_budget_exhausted(refusal.limit);
    case GitAllocationRefusal::Bound::Cancelled:
      return GitAdapterError::cancelled();
    case GitAllocationRefusal::Bound::Object:
      break;
  }
  return GitAdapterError::object_too_large(refusal.limit);
}

std::optional<GitAdapterError> open_refusal_error() { return guard_error(shown_root, false); }

void GitRepository::bind_to_thread() const {
  // What an earlier read on this thread met is not this one's.
  (void)take_git_open_refusal();
  (void)take_git_exhaustion();
  shown_root = root_;
  anchor_git_opens(attached_, attached_ ? git_repository_path(repo_.get()) : std::string());
  if (object_dirs_) note_git_object_dirs(object_dirs_);
}

void GitRepository::let_go_of_cut_packs() {
  const std::uint64_t epoch = git_map_cut_epoch();
  if (epoch == packs_epoch_ && !git_cut_maps_held()) return;
  git_odb* odb = nullptr;
  if (git_repository_odb(&odb, repo_.get()) != 0) {
    git_error_clear();
    return;
  }
  const Odb kept(odb);
  release_pack_memory(odb, true);
  packs_epoch_ = epoch;
}

void GitRepository::let_go_of_changed_packs(bool verify) {
  if (verify) {
    // Once a call: a search takes its handle again for each file it reads.
    // A read outside any call looks when it checks its reads for cuts (a
    // pin); one outside both (a lane of a search, which its call's own
    // thread began) goes by what its call found.
    const std::uint64_t call = current_git_call();
    verify = call != 0 ? call != packs_verified_in_ : git_read_cut_check_active();
    if (call != 0) packs_verified_in_ = call;
  }
  if (verify && object_dirs_) verify_git_packs_below(*object_dirs_);
  // With nothing set aside since, no pack it holds can be: a repository of
  // thousands of alternates is not walked for nothing.
  const std::uint64_t epoch = git_pack_records_epoch();
  if (epoch == records_epoch_) return;
  records_epoch_ = epoch;
  git_odb* odb = nullptr;
  if (git_repository_odb(&odb, repo_.get()) != 0) {
    git_error_clear();
    return;
  }
  const Odb kept(odb);
  source_client::let_go_of_changed_packs(odb);
}

GitResult<GitRepository> GitRepository::open(const std::filesystem::path& root) {
  init_libgit2();
  (void)take_git_open_refusal();
  (void)take_git_exhaustion();
  // A Git directory the session holds is opened through its descriptor,
  // and what the library opens below it afterwards too; its path, once the
  // directory is let go, could name any file the process opens later.
  std::shared_ptr<const AttachedGitDir> attached;
  if (names_attached_git_dir(root.native())) {
    attached = find_attached_git_dir(root.native());
    if (!attached) return GitAdapterError::not_a_repository();
    char* real = ::realpath(root.c_str(), nullptr);
    if (real == nullptr) return GitAdapterError::not_a_repository();
    anchor_git_opens(attached, std::string(real) + "/");
    std::free(real);
  } else {
    anchor_git_opens(nullptr, {});
  }
  const std::filesystem::path shown = attached ? attached->shown_root() : root;
  shown_root = shown;
  git_repository* repo = nullptr;
  if (git_repository_open_ext(&repo, root.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) {
    if (auto refused = guard_error(shown, false)) return std::move(*refused);
    // A file the library could not open for want of a descriptor says
    // nothing of the repository.
    if (auto exhausted = take_git_exhaustion()) return GitAdapterError::out_of_resources(std::move(*exhausted));
    return GitAdapterError::not_a_repository();
  }
  GitRepository opened(repo, shown);
  opened.attached_ = attached;
  // The library's own name for the directory, which every open below it
  // starts with.
  if (attached) anchor_git_opens(attached, git_repository_path(repo));
  // The object database is opened here rather than at the first read: when
  // an alternate cannot be loaded, the library's own lazy open leaks what
  // it built, while this one frees it; and the refusal comes at the open.
  // Taken before any pack is found: a cut found meanwhile is one this
  // handle's packs may have met.
  opened.packs_epoch_ = git_map_cut_epoch();
  opened.records_epoch_ = git_pack_records_epoch();
  std::vector<std::string> dirs;
  auto odb = open_object_database(std::filesystem::path(git_repository_commondir(repo)) / "objects", &dirs);
  if (!odb) return std::move(odb).error();
  opened.object_dirs_ = std::make_shared<const GitObjectDirs>(dirs.begin(), dirs.end());
  note_git_object_dirs(opened.object_dirs_);
  if (git_repository_set_odb(repo, odb->get()) != 0) return object_store_error();
  // The shallow boundary is the program's own read, not the library's.
  const std::filesystem::path shallow = std::filesystem::path(git_repository_commondir(repo)) / "shallow";
  auto status = OsFileSystem().metadata(shallow);
  if (!status) return opened;  // absent, or unreadable: no boundary
  if (status->kind != FileKind::File) return GitAdapterError::special_repository_file(shown_path(root, shallow.native()));
  if (auto read = OsFileSystem().read_limited(shallow, kMaxGitObjectBytes)) opened.shallow_ = shallow_commits(read->bytes);
  return opened;
}

void GitRepository::release_memory() {
  git_odb* odb = nullptr;
  if (git_repository_odb(&odb, repo_.get()) != 0) {
    git_error_clear();
    return;
  }
  const Odb kept(odb);
  release_pack_memory(odb);
}

GitResult<GitObjectId> head_commit(const GitRepository& repo) {
  git_oid head;
  if (git_reference_name_to_id(&head, repo.raw(), "HEAD") != 0) return object_store_error();
  auto commit = lookup_commit(repo, head);
  if (!commit) return std::move(commit).error();
  return from_oid(*git_commit_id(commit->get()));
}

GitResult<Commit> lookup_commit(const GitRepository& repo, const git_oid& id) {
  git_oid at = id;
  // A tag names a tag at most this many times over before a commit.
  for (int hops = 0; hops < 16; ++hops) {
    git_object* found = nullptr;
    {
      const GitAllocationCap cap(kMaxGitObjectBytes);
      if (git_object_lookup(&found, repo.raw(), &at, GIT_OBJECT_ANY) != 0) return object_store_error();
    }
    Object object(found);
    if (git_object_type(found) == GIT_OBJECT_COMMIT) return Commit(reinterpret_cast<git_commit*>(object.release()));
    if (git_object_type(found) != GIT_OBJECT_TAG) return GitAdapterError::object_store("the object is not a commit");
    at = *git_tag_target_id(reinterpret_cast<const git_tag*>(found));
  }
  return GitAdapterError::object_store("the tag does not lead to a commit");
}

GitResult<OdbObject> read_tree_object(git_odb* odb, const git_oid& id) {
  git_odb_object* found = nullptr;
  {
    const GitAllocationCap cap(kMaxGitObjectBytes);
    if (git_odb_read(&found, odb, &id) != 0) return object_store_error();
  }
  OdbObject object(found);
  if (git_odb_object_type(found) != GIT_OBJECT_TREE) return GitAdapterError::not_a_directory();
  return object;
}

GitResult<std::optional<RawTreeEntry>> find_tree_entry(std::string_view raw, std::string_view name) {
  RawTreeReader reader(raw);
  while (auto entry = reader.next()) {
    if (entry->name == name) return entry;
  }
  if (reader.malformed()) return unparsable_tree();
  return std::optional<RawTreeEntry>();
}

std::string object_id_hex(const GitObjectId& id) { return to_lower_hex(id); }

GitResult<std::vector<RevisionTreeEntry>> list_revision_tree(const GitRepository& repo, const GitObjectId& commit,
                                                             std::string_view start_path,
                                                             const CompiledAdapterPolicy& policy,
                                                             const TreeListLimits& limits) {
  auto root = commit_tree(repo, commit);
  if (!root.ok()) return std::move(root).error();
  auto odb = odb_of(repo);
  if (!odb.ok()) return std::move(odb).error();
  git_oid start = *root;
  if (!start_path.empty()) {
    auto entry = lookup_path(odb->get(), *root, start_path);
    if (!entry.ok()) return std::move(entry).error();
    if (!*entry) return std::vector<RevisionTreeEntry>();
    if (entry_kind((*entry)->mode) != GitEntryKind::Directory) return GitAdapterError::not_a_directory();
    start = (*entry)->id;
  }
  TreeLister lister(odb->get(), policy, limits);
  auto listed = lister.list(start, std::string(start_path), limits.depth);
  if (!listed.ok()) return std::move(listed).error();
  return lister.take();
}

GitResult<std::optional<GitBlobRead>> read_revision_file(const GitRepository& repo, const GitObjectId& commit,
                                                         std::string_view path, std::uint64_t bound) {
  auto tree = commit_tree(repo, commit);
  if (!tree.ok()) return std::move(tree).error();
  auto odb = odb_of(repo);
  if (!odb.ok()) return std::move(odb).error();
  auto entry = lookup_path(odb->get(), *tree, path);
  if (!entry.ok()) return std::move(entry).error();
  if (!*entry || entry_kind((*entry)->mode) != GitEntryKind::File) return std::optional<GitBlobRead>();
  auto read = read_blob(odb->get(), (*entry)->id, bound);
  if (!read.ok()) return std::move(read).error();
  return std::optional<GitBlobRead>(std::move(*read));
}

GitResult<GitBlobRead> read_revision_blob(const GitRepository& repo, const GitObjectId& blob, std::uint64_t bound) {
  auto odb = odb_of(repo);
  if (!odb.ok()) return std::move(odb).error();
  return read_blob(odb->get(), to_oid(blob), bound);
}

std::optional<RawTreeEntry> RawTreeReader::next() {
  if (rest_.empty() || malformed_) return std::nullopt;
  RawTreeEntry entry;
  std::size_t i = 0;
  // Git reads any number of octal digits (a zero-padded mode is only a
  // warning of its checks) and so does this.
  while (i < rest_.size() && rest_[i] >= '0' && rest_[i] <= '7') {
    entry.mode = (entry.mode << 3) | static_cast<std::uint32_t>(rest_[i] - '0');
    ++i;
  }
  std::size_t nul = std::string_view::npos;
  if (i > 0 && i < rest_.size() && rest_[i] == ' ') nul = rest_.find('\0', i + 1);
  if (nul == std::string_view::npos || rest_.size() - nul - 1 < entry.id.size()) {
    malformed_ = true;
    return std::nullopt;
  }
  entry.name = rest_.substr(i + 1, nul - i - 1);
  std::memcpy(entry.id.data(), rest_.data() + nul + 1, entry.id.size());
  rest_.remove_prefix(nul + 1 + entry.id.size());
  return entry;
}

std::optional<std::vector<RawTreeEntry>> parse_tree_object(std::string_view raw) {
  std::vector<RawTreeEntry> entries;
  RawTreeReader reader(raw);
  while (auto entry = reader.next()) entries.push_back(*entry);
  if (reader.malformed()) return std::nullopt;
  return entries;
}

GitEntryKind entry_kind(std::uint32_t mode) {
  switch (mode & 0170000) {
    case 0040000:
      return GitEntryKind::Directory;
    case 0100000:
      return GitEntryKind::File;
    case 0120000:
      return GitEntryKind::Symlink;
    case 0160000:
      return GitEntryKind::Submodule;
    default:
      return GitEntryKind::Other;
  }
}

}  // namespace orvel::source_client
