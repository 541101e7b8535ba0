#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// The open every file libgit2 opens goes through: the build renames the
/// library's one call of `open` to this.
extern "C" int orvel_git_open(const char* path, int flags, ...);

namespace orvel::source_client {

/// HEAD, a loose ref, the `.git` pointer file, `commondir` and `gitdir`:
/// each holds one line.
inline constexpr std::uint64_t kMaxGitPointerFileBytes = 64u << 10;
/// A packed-refs of 200,000 refs with 40-byte names is about 16 MiB.
inline constexpr std::uint64_t kMaxPackedRefsBytes = 64u << 20;
/// `config`, the files it includes, alternates and every other small file
/// of the Git directory the library reads whole.
inline constexpr std::uint64_t kMaxGitConfigBytes = 4u << 20;

/// A file the guard refused to hand to libgit2.
struct GitOpenRefusal {
  /// As the library named it.
  std::string path;
  /// The size bound it went past; nothing when it is no regular file.
  std::optional<std::uint64_t> bound;
  /// Why a pack index is not one Git would use (`pack_index_fault`).
  std::optional<std::string> fault;
};

/// The last refusal of the calling thread, forgotten once taken.
std::optional<GitOpenRefusal> take_git_open_refusal();

/// What the process ran out of ("open files", "memory maps") when an open
/// or a map of the library last failed for want of it on the calling
/// thread, forgotten once taken. The library passes over a pack it cannot
/// open and then calls the object missing; this tells the two apart.
std::optional<std::string> take_git_exhaustion();
/// Notes that an open or a map of the library failed on the calling thread
/// for want of `what`.
void note_git_exhaustion(std::string what);

/// The most bytes of the file at `path` the library may read whole, by what
/// the path names; nothing for the pack files it maps, which are never read
/// whole, and for loose objects, whose bound follows their header.
std::optional<std::uint64_t> git_whole_read_bound(std::string_view path);

/// The largest file a loose object whose file starts with `head` may be:
/// the size its header declares, compressed at worst, with some slack. A
/// header that cannot be read gives a pointer file's bound: the library
/// fails on such an object either way, and should not read much first.
std::uint64_t loose_object_file_bound(std::string_view head);

}  // namespace orvel::source_client
