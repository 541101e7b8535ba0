#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/plexa-source-client/ports/file_system.h"

namespace orvel::source_client {

/// The Git directory of a Git source, held open from the session's attach
/// on, so that every job of the session reads the repository found then:
/// a `.git` turned into a pointer to another repository, or the folder
/// turned into a link to one, is never read. libgit2 opens it by the
/// descriptor's own path, and every file it opens below it afterwards
/// resolves from the descriptor (`anchor_git_opens`), not from the path the
/// library made of it, which may name another directory meanwhile.
class AttachedGitDir {
 public:
  /// The Git directory of the repository whose root is held as `root_fd`:
  /// the `.git` directory, the directory a `.git` file names, or the root
  /// itself (a bare repository, or none: the open then tells).
  /// `shown_root` is the root's path, below which refused files are named.
  static Result<std::shared_ptr<const AttachedGitDir>> attach(int root_fd, std::filesystem::path shown_root);

  AttachedGitDir(const AttachedGitDir&) = delete;
  AttachedGitDir& operator=(const AttachedGitDir&) = delete;
  ~AttachedGitDir();

  /// What the repository is opened from: "/proc/self/fd/N" of the held
  /// descriptor, or, where /proc is not mounted, the directory's own path
  /// (the library then opens it only while that path names it).
  const std::string& open_path() const { return open_path_; }
  const std::filesystem::path& shown_root() const { return shown_root_; }
  int descriptor() const { return fd_; }

  /// Whether the root held as `root_fd` still leads, through `.git` as it
  /// stands now, to this directory: `Gone` only when it proves to lead to
  /// none (`.git` absent, neither a directory nor a pointer file, or a
  /// pointer to nothing), `Changed` only when to a directory of another
  /// device and inode. A look that fails otherwise (no descriptor or memory
  /// left, EACCES, EIO, a link loop) proves neither and is the error. Only a
  /// pointer file takes a descriptor, while it is read.
  Result<RootStanding> standing_from(int root_fd) const;

  /// Looks for `HEAD` in the held directory, from its descriptor: the error
  /// of a look that fails without proving `HEAD` absent (EACCES, EIO), when
  /// the library took the directory for no repository; success otherwise.
  Status look_inside() const;

  /// Whether `open_path` names this directory now.
  bool named_by_open_path() const;

 private:
  AttachedGitDir(int fd, std::string open_path, std::filesystem::path shown_root, dev_t dev, ino_t ino);
  int fd_;
  std::string open_path_;
  std::filesystem::path shown_root_;
  dev_t dev_;
  ino_t ino_;
};

/// The directory a `.git` file names ("gitdir: <path>" on its first line,
/// trailing spaces and a carriage return dropped), as written; nothing for
/// a text of another form.
std::optional<std::string> git_pointer_target(std::string_view text);

/// The attached Git directory that `open_path` names, while it is held and
/// the path names it; null for any other path.
std::shared_ptr<const AttachedGitDir> find_attached_git_dir(std::string_view open_path);

/// Whether `path` is the open path of an attached directory: a /proc path,
/// held or not (never opened by name, since its number may meanwhile name
/// another file), or the path of one held now.
bool names_attached_git_dir(std::string_view path);

/// From now on, the files libgit2 opens on the calling thread below
/// `prefix` (the directory's path as the library resolved it, with a final
/// slash) resolve from `dir`'s descriptor; null for none.
void anchor_git_opens(std::shared_ptr<const AttachedGitDir> dir, std::string prefix);

/// A file libgit2 opened, as any thread finds it again: below the held
/// directory the opening thread was anchored to, else by its path.
struct GitFilePlace {
  std::shared_ptr<const AttachedGitDir> dir;
  /// Below `dir` when there is one, else the path as the library gave it.
  std::string name;
};

/// Where `path`, opened for libgit2 on the calling thread, is.
GitFilePlace place_of_git_file(const char* path);

/// `stat` of the file at `place`, from the held directory's descriptor
/// where it has one: 0, or -1 with `errno`.
int stat_git_file(const GitFilePlace& place, struct stat* status);

/// `open` of the file at `place`, as `stat_git_file` finds it.
int open_git_file_at(const GitFilePlace& place, int flags);

/// The open the guard makes for libgit2: below the calling thread's
/// anchored directory, from its descriptor; elsewhere by the path.
int open_git_file(const char* path, int flags, mode_t mode);

}  // namespace orvel::source_client
