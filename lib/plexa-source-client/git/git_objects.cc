#include "lib/plexa-source-client/git/git_objects.h"

#include <git2.h>

#include <cstring>
#include <initializer_list>
#include <unordered_set>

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

/// The header of `id`, refused when the object is over `bound`: a commit
/// or tree the library parsed whole could be a gigabyte of one letter.
GitResult<git_object_t> checked_header(git_odb* odb, const git_oid& id, std::uint64_t bound) {
  std::size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  if (git_odb_read_header(&size, &type, odb, &id) != 0) return object_store_error();
  if (size > bound) {
    return GitAdapterError::object_store("the object is larger than " + std::to_string(bound) + " bytes");
  }
  return type;
}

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
    auto object = read_tree_object(odb_, tree);
    if (!object.ok()) return std::move(object).error();
    const auto entries = parse_tree_object(object_bytes(*object));
    if (!entries) return unparsable_tree();
    // Views into the object, which outlives the loop.
    std::unordered_set<std::string_view> names;
    for (const RawTreeEntry& entry : *entries) {
      ++examined_;
      if (examined_ % 64 == 0 && limits_.cancelled && limits_.cancelled()) return GitAdapterError::cancelled();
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
      // Git itself never writes a name twice; a tree that does is read as
      // a path lookup reads it, by its first entry.
      if (!names.insert(entry.name).second) continue;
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
    case Kind::Cancelled:
      return "this run was cancelled";
  }
  return {};
}

ToolRefusal git_error_to_source_error(const GitAdapterError& error, const std::string& source_id) {
  using plexa::source::SourceErrorCodeV1;
  SourceErrorCodeV1 code = SourceErrorCodeV1::source_tool_denied;
  if (error.kind() == GitAdapterError::Kind::NotARepository ||
      error.kind() == GitAdapterError::Kind::SpecialRepositoryFile) {
    code = SourceErrorCodeV1::source_unavailable;
  }
  if (error.kind() == GitAdapterError::Kind::Cancelled) code = SourceErrorCodeV1::source_client_disconnected;
  if (error.kind() == GitAdapterError::Kind::TooManyTreeEntries) code = SourceErrorCodeV1::source_budget_exhausted;
  return make_refusal(code, error.message(), source_id, std::nullopt, std::nullopt);
}

void GitRepository::Close::operator()(git_repository* repo) const { git_repository_free(repo); }

namespace {

/// What stands at a path, by `stat`, which follows links and never waits.
enum class Found { Nothing, RegularFile, Directory, Other };

Found found_at(const std::filesystem::path& path) {
  auto status = OsFileSystem().metadata(path);
  if (!status) return Found::Nothing;  // absent, or unreadable: the library then fails on its own
  if (status->kind == FileKind::File) return Found::RegularFile;
  if (status->kind == FileKind::Directory) return Found::Directory;
  return Found::Other;
}

/// The path a one-line pointer file (`.git` of a work tree, `commondir`)
/// names, relative to `base` unless absolute; nothing when unreadable.
std::optional<std::filesystem::path> pointed_to(const std::filesystem::path& file, const std::filesystem::path& base,
                                                std::string_view prefix) {
  auto read = OsFileSystem().read_limited(file, 4096);
  if (!read) return std::nullopt;
  std::string_view text = read->bytes;
  if (!text.starts_with(prefix)) return std::nullopt;
  text.remove_prefix(prefix.size());
  text = text.substr(0, text.find('\n'));
  if (text.ends_with('\r')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  const std::filesystem::path named(text);
  return named.is_absolute() ? named : base / named;
}

/// How a repository file is named to the user: below the root where it
/// is, else in full.
std::string shown_path(const std::filesystem::path& root, const std::filesystem::path& path) {
  const std::filesystem::path below = path.lexically_normal().lexically_relative(root.lexically_normal());
  if (!below.empty() && *below.begin() != "..") return below.string();
  return path.string();
}

/// Checks, before libgit2 opens anything, each file it would open with a
/// blocking open: a named pipe there would hang the open until someone
/// wrote to it. Anything but a regular file (or nothing) is refused. The
/// directory the shared files are in on success.
GitResult<std::filesystem::path> vet_repository_files(const std::filesystem::path& root) {
  std::filesystem::path git_dir = root;
  const std::filesystem::path dot_git = root / ".git";
  switch (found_at(dot_git)) {
    case Found::Directory:
      git_dir = dot_git;
      break;
    case Found::RegularFile:
      if (auto named = pointed_to(dot_git, root, "gitdir: ")) git_dir = *named;
      break;
    case Found::Other:
      return GitAdapterError::special_repository_file(".git");
    case Found::Nothing:
      break;  // the root is the Git directory itself
  }
  const auto vet = [&](const std::filesystem::path& dir, std::initializer_list<const char*> files) -> GitResult<bool> {
    for (const char* file : files) {
      const Found found = found_at(dir / file);
      if (found == Found::Other || found == Found::Directory) {
        return GitAdapterError::special_repository_file(shown_path(root, dir / file));
      }
    }
    return true;
  };
  const std::initializer_list<const char*> kShared = {"config", "packed-refs", "shallow",
                                                      "objects/info/alternates"};
  if (auto ok = vet(git_dir, {"HEAD", "config.worktree", "commondir", "gitdir"}); !ok) return std::move(ok).error();
  if (auto ok = vet(git_dir, kShared); !ok) return std::move(ok).error();
  std::filesystem::path common_dir = git_dir;
  if (found_at(git_dir / "commondir") == Found::RegularFile) {
    if (auto named = pointed_to(git_dir / "commondir", git_dir, "")) {
      common_dir = *named;
      if (auto ok = vet(common_dir, kShared); !ok) return std::move(ok).error();
    }
  }
  return common_dir;
}

/// The commits `shallow` names, one full hexadecimal id a line; a line that
/// is none is passed over, as Git passes it over.
std::set<GitObjectId> read_shallow_boundary(const std::filesystem::path& common_dir) {
  std::set<GitObjectId> commits;
  if (found_at(common_dir / "shallow") != Found::RegularFile) return commits;
  auto read = OsFileSystem().read_limited(common_dir / "shallow", kMaxGitObjectBytes);
  if (!read) return commits;
  std::string_view rest = read->bytes;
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

GitResult<GitRepository> GitRepository::open(const std::filesystem::path& root) {
  init_libgit2();
  auto common_dir = vet_repository_files(root);
  if (!common_dir) return std::move(common_dir).error();
  git_repository* repo = nullptr;
  if (git_repository_open_ext(&repo, root.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) {
    return GitAdapterError::not_a_repository();
  }
  return GitRepository(repo, read_shallow_boundary(*common_dir));
}

GitResult<GitObjectId> head_commit(const GitRepository& repo) {
  git_oid head;
  if (git_reference_name_to_id(&head, repo.raw(), "HEAD") != 0) return object_store_error();
  auto commit = lookup_commit(repo, head);
  if (!commit) return std::move(commit).error();
  return from_oid(*git_commit_id(commit->get()));
}

GitResult<Commit> lookup_commit(const GitRepository& repo, const git_oid& id) {
  auto odb = odb_of(repo);
  if (!odb) return std::move(odb).error();
  git_oid at = id;
  // A tag names a tag at most this many times over before a commit.
  for (int hops = 0; hops < 16; ++hops) {
    auto type = checked_header(odb->get(), at, kMaxGitObjectBytes);
    if (!type) return std::move(type).error();
    if (*type == GIT_OBJECT_COMMIT) {
      git_commit* found = nullptr;
      if (git_commit_lookup(&found, repo.raw(), &at) != 0) return object_store_error();
      return Commit(found);
    }
    if (*type != GIT_OBJECT_TAG) return GitAdapterError::object_store("the object is not a commit");
    git_tag* tag = nullptr;
    if (git_tag_lookup(&tag, repo.raw(), &at) != 0) return object_store_error();
    at = *git_tag_target_id(tag);
    git_tag_free(tag);
  }
  return GitAdapterError::object_store("the tag does not lead to a commit");
}

GitResult<OdbObject> read_tree_object(git_odb* odb, const git_oid& id) {
  auto type = checked_header(odb, id, kMaxGitObjectBytes);
  if (!type) return std::move(type).error();
  if (*type != GIT_OBJECT_TREE) return GitAdapterError::not_a_directory();
  git_odb_object* found = nullptr;
  if (git_odb_read(&found, odb, &id) != 0) return object_store_error();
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
