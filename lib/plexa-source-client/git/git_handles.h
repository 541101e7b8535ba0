#pragma once

// The libgit2 handles the Git readers hold, each released by its own free
// function; shared by the readers so each handle type is spelled once.

#include <git2.h>

#include <memory>
#include <optional>
#include <string_view>

#include "lib/plexa-source-client/git/git_objects.h"

namespace orvel::source_client {

struct OdbFree {
  void operator()(git_odb* odb) const { git_odb_free(odb); }
};
using Odb = std::unique_ptr<git_odb, OdbFree>;

struct OdbObjectFree {
  void operator()(git_odb_object* object) const { git_odb_object_free(object); }
};
using OdbObject = std::unique_ptr<git_odb_object, OdbObjectFree>;

/// The raw bytes of an object read from the object database.
inline std::string_view object_bytes(const OdbObject& object) {
  return {static_cast<const char*>(git_odb_object_data(object.get())), git_odb_object_size(object.get())};
}

struct ObjectFree {
  void operator()(git_object* object) const { git_object_free(object); }
};
using Object = std::unique_ptr<git_object, ObjectFree>;

struct CommitFree {
  void operator()(git_commit* commit) const { git_commit_free(commit); }
};
using Commit = std::unique_ptr<git_commit, CommitFree>;

/// The commit `id` names, peeled through tags, each object read under the
/// object bound (`kMaxGitObjectBytes`).
GitResult<Commit> lookup_commit(const GitRepository& repo, const git_oid& id);

/// The bytes of the tree `id`, read under the object bound; an object of
/// another kind is `NotADirectory`.
GitResult<OdbObject> read_tree_object(git_odb* odb, const git_oid& id);

/// The first entry named `name` of a raw tree object, parsed no further
/// than that entry; nothing when the tree has none.
GitResult<std::optional<RawTreeEntry>> find_tree_entry(std::string_view raw, std::string_view name);

/// libgit2's last error as an object store failure, or as the refusal of
/// the open guard or of an allocation bound that caused it, or as the
/// resource the process ran out of on the way (the library reports a pack
/// it could not open as a missing object).
GitAdapterError object_store_error();

/// The open guard's last refusal on the calling thread as an error, whether
/// or not the library's own text names the file.
std::optional<GitAdapterError> open_refusal_error();

/// The repository's object database.
inline GitResult<Odb> odb_of(const GitRepository& repo) {
  git_odb* odb = nullptr;
  if (git_repository_odb(&odb, repo.raw()) != 0) return object_store_error();
  return Odb(odb);
}

}  // namespace orvel::source_client
