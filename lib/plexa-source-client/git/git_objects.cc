#include "lib/plexa-source-client/git/git_objects.h"

#include <git2.h>

#include <cstring>

#include "lib/base/hex.h"
#include "lib/base/utf8.h"
#include "lib/plexa-source-client/admission/admission.h"
#include "lib/plexa-source-client/git/git_handles.h"

namespace orvel::source_client {

void init_libgit2() {
  static const bool done = [] {
    git_libgit2_init();
    // Only objects are read: no hook, filter or configured program runs, so
    // a repository of another owner cannot make this process do anything.
    git_libgit2_opts(GIT_OPT_SET_OWNER_VALIDATION, 0);
    return true;
  }();
  (void)done;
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

/// The tree of `commit`, found without letting libgit2 parse the tree: the
/// listing reads trees from their raw bytes.
GitResult<git_oid> commit_tree(const GitRepository& repo, const GitObjectId& commit) {
  const git_oid oid = to_oid(commit);
  git_object* found = nullptr;
  if (git_object_lookup(&found, repo.raw(), &oid, GIT_OBJECT_ANY) != 0) return object_store_error();
  const Object object(found);
  git_object* peeled = nullptr;
  if (git_object_peel(&peeled, object.get(), GIT_OBJECT_COMMIT) != 0) return object_store_error();
  const Object as_commit(peeled);
  return *git_commit_tree_id(reinterpret_cast<const git_commit*>(as_commit.get()));
}

/// A tree object's bytes; an object of another kind where a directory
/// should be is `NotADirectory`.
GitResult<OdbObject> read_tree(git_odb* odb, const git_oid& id) {
  git_odb_object* found = nullptr;
  if (git_odb_read(&found, odb, &id) != 0) return object_store_error();
  OdbObject object(found);
  if (git_odb_object_type(found) != GIT_OBJECT_TREE) return GitAdapterError::not_a_directory();
  return object;
}

std::string_view object_bytes(const OdbObject& object) {
  return {static_cast<const char*>(git_odb_object_data(object.get())), git_odb_object_size(object.get())};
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
    auto object = read_tree(odb, tree);
    if (!object.ok()) return std::move(object).error();
    const auto entries = parse_tree_object(object_bytes(*object));
    if (!entries) return unparsable_tree();
    const RawTreeEntry* hit = nullptr;
    for (const RawTreeEntry& e : *entries) {
      if (e.name == name) {
        hit = &e;
        break;
      }
    }
    if (hit == nullptr) return std::optional<TreeEntryRef>();
    const TreeEntryRef ref{hit->mode, to_oid(hit->id)};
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
  if (git_odb_read(&found, odb, &id) != 0) return object_store_error();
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
    auto object = read_tree(odb_, tree);
    if (!object.ok()) return std::move(object).error();
    const auto entries = parse_tree_object(object_bytes(*object));
    if (!entries) return unparsable_tree();
    for (const RawTreeEntry& entry : *entries) {
      ++examined_;
      if (out_.size() >= limits_.max_entries) return GitAdapterError::too_many_tree_entries(limits_.max_entries);
      if (limits_.check_examined && examined_ > limits_.max_examined) {
        return GitAdapterError::too_many_tree_entries(limits_.max_examined);
      }
      // A name that cannot be one component of a path (only a damaged or
      // hostile tree holds one) is passed over like a name that is not
      // UTF-8: it could otherwise pose as an entry of another directory.
      if (!is_valid_utf8(entry.name) || entry.name.empty() || entry.name == "." || entry.name == ".." ||
          entry.name.find('/') != std::string_view::npos) {
        continue;
      }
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
      return "this call would examine more than " + std::to_string(limit_) + " tree entries";
    case Kind::WorktreeCapture:
      return "uncommitted work could not be captured: " + text_;
  }
  return {};
}

ToolRefusal git_error_to_source_error(const GitAdapterError& error, const std::string& source_id) {
  using plexa::source::SourceErrorCodeV1;
  SourceErrorCodeV1 code = SourceErrorCodeV1::source_tool_denied;
  if (error.kind() == GitAdapterError::Kind::NotARepository) code = SourceErrorCodeV1::source_unavailable;
  if (error.kind() == GitAdapterError::Kind::TooManyTreeEntries) code = SourceErrorCodeV1::source_budget_exhausted;
  return make_refusal(code, error.message(), source_id, std::nullopt, std::nullopt);
}

void GitRepository::Close::operator()(git_repository* repo) const { git_repository_free(repo); }

GitResult<GitRepository> GitRepository::open(const std::filesystem::path& root) {
  init_libgit2();
  git_repository* repo = nullptr;
  if (git_repository_open_ext(&repo, root.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) {
    return GitAdapterError::not_a_repository();
  }
  return GitRepository(repo);
}

GitResult<GitObjectId> head_commit(const GitRepository& repo) {
  git_reference* head = nullptr;
  if (git_repository_head(&head, repo.raw()) != 0) return object_store_error();
  git_object* commit = nullptr;
  const int rc = git_reference_peel(&commit, head, GIT_OBJECT_COMMIT);
  git_reference_free(head);
  if (rc != 0) return object_store_error();
  const GitObjectId id = from_oid(*git_object_id(commit));
  git_object_free(commit);
  return id;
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

std::optional<std::vector<RawTreeEntry>> parse_tree_object(std::string_view raw) {
  std::vector<RawTreeEntry> entries;
  while (!raw.empty()) {
    RawTreeEntry entry;
    std::size_t i = 0;
    // Git reads any number of octal digits (a zero-padded mode is only a
    // warning of its checks) and so does this.
    while (i < raw.size() && raw[i] >= '0' && raw[i] <= '7') {
      entry.mode = (entry.mode << 3) | static_cast<std::uint32_t>(raw[i] - '0');
      ++i;
    }
    if (i == 0 || i == raw.size() || raw[i] != ' ') return std::nullopt;
    raw.remove_prefix(i + 1);
    const std::size_t nul = raw.find('\0');
    if (nul == std::string_view::npos || raw.size() - nul - 1 < entry.id.size()) return std::nullopt;
    entry.name = raw.substr(0, nul);
    std::memcpy(entry.id.data(), raw.data() + nul + 1, entry.id.size());
    raw.remove_prefix(nul + 1 + entry.id.size());
    entries.push_back(entry);
  }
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
