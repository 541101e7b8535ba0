// Every file libgit2 opens for the program passes through here. The build
// links the library from a copy of Debian's static archive in which its one
// call of `open` (in its POSIX layer, under every read of HEAD, refs,
// packed-refs, config and the files config includes, pointer files,
// alternates at any depth, loose objects and packs) is renamed to
// `orvel_git_open`; nothing else in the process calls it. So the rule holds
// for every file the library reaches, whatever names it, rather than for a
// list of names that the library's next door would get round.
//
// The guard opens without blocking, so a named pipe no one writes to cannot
// hold the open; keeps the descriptor only for a regular file or a
// directory (the library opens directories itself and takes them as
// absent); and refuses a file the library reads whole once it is past a
// bound no real repository reaches, judged from the descriptor's own size
// before the library allocates it. Packs and their indexes are mapped, not
// read, and stay unbounded. A loose object's compressed file is bounded by
// the size its own header declares (zlib's worst case for that many bytes,
// plus slack): a legitimate loose object of any size still opens for its
// header, while a few bytes of object followed by a gigabyte of anything do
// not.
//
// A pack index is mapped, and libgit2 trusts one of the right shape: its
// lookups read wherever the fanout and offsets point. So an index is
// checked as Git checks it, against its pack, before the library gets the
// descriptor (git_pack_index.cc), and one that fails is refused like a
// special file, with the reason. The library opens an index again each
// time a repository is opened anew, and a refused one at every lookup
// that reaches its pack: the verdict on an index and pack is remembered by
// their inode, size and change times (a write or a rename changes the
// change time, which no user can set back), and holds again without a
// look. An index changed in place while the library has it mapped is not
// seen.
//
// Limits: files are told apart by name (a file below a `refs` directory or
// named like HEAD is a ref), so a config file included from a `refs`
// directory gets a ref's bound. What the library inflates is not bounded
// here: the object readers cap what it may allocate (git_allocation_cap.cc).
// The descriptor keeps O_NONBLOCK, which regular files ignore.
//
// The bounds, from what real files measure: a one-line pointer or ref is
// under 300 bytes even with the longest ref names in use; a packed-refs
// line is the id, a space and the name, so 200,000 refs with 40-byte names
// make about 16 MiB and 64 MiB leaves room for some 800,000; a config
// naming 1,000 branches, each with its remote and merge, is about 70 KiB,
// so 4 MiB is far past any written by hand or by Git.

#include "lib/plexa-source-client/git/git_open_guard.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdarg>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

#include "lib/plexa-source-client/git/attached_git_dir.h"
#include "lib/plexa-source-client/git/git_mapped_files.h"
#include "lib/plexa-source-client/git/git_pack_index.h"

namespace orvel::source_client {

namespace {

thread_local std::optional<GitOpenRefusal> last_refusal;
thread_local std::optional<std::string> exhaustion;

bool all_hex(std::string_view text) {
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string_view base_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

/// Whether `path` is a loose object: `xx/` and 38 more hex digits.
bool is_loose_object(std::string_view path) {
  const std::string_view name = base_name(path);
  if (name.size() != 38 || !all_hex(name) || path.size() < 41) return false;
  const std::string_view dir = path.substr(path.size() - 41, 3);
  return dir[2] == '/' && all_hex(dir.substr(0, 2)) && (path.size() == 41 || path[path.size() - 42] == '/');
}

/// Room for a loose object's file beyond zlib's worst case for what it
/// declares: its header, and whatever a writer appends to the stream.
constexpr std::uint64_t kLooseSlackBytes = 4096;

/// A loose object's file bound from the first bytes of the file.
std::uint64_t loose_object_bound(int fd) {
  char head[512];
  const ssize_t got = ::pread(fd, head, sizeof head, 0);
  return loose_object_file_bound(std::string_view(head, got > 0 ? static_cast<std::size_t>(got) : 0));
}

int refuse_open(int fd, const char* path, std::optional<std::uint64_t> bound,
                std::optional<std::string> fault = std::nullopt) {
  ::close(fd);
  const int error = bound ? EFBIG : fault ? EINVAL : ENXIO;
  last_refusal = GitOpenRefusal{path, bound, std::move(fault)};
  // Not ENOENT: the library takes that as "absent" and would look
  // elsewhere (a loose ref falls back to packed-refs).
  errno = error;
  return -1;
}

bool is_pack_index(std::string_view path) {
  return path.ends_with(".idx") && path.find("/objects/pack/") != std::string_view::npos;
}

/// What tells one version of a file from another.
using FileVersion = std::tuple<dev_t, ino_t, off_t, time_t, long, time_t, long>;

FileVersion version_of(const struct stat& st) {
  return {st.st_dev,          st.st_ino,         st.st_size,        st.st_mtim.tv_sec,
          st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

/// The check's verdict on index and pack versions it has looked at: the
/// fault of one refused, nothing for one that passed.
class CheckedIndexes {
 public:
  std::optional<std::optional<std::string>> find(const FileVersion& index, const FileVersion& pack) {
    std::lock_guard lock(mu_);
    const auto it = verdicts_.find({index, pack});
    if (it == verdicts_.end()) return std::nullopt;
    return it->second;
  }
  void add(const FileVersion& index, const FileVersion& pack, std::optional<std::string> fault) {
    std::lock_guard lock(mu_);
    // A repository has a few packs; a process that read thousands of
    // repositories starts over.
    if (verdicts_.size() >= 4096) verdicts_.clear();
    verdicts_.emplace(std::pair{index, pack}, std::move(fault));
  }

 private:
  std::mutex mu_;
  std::map<std::pair<FileVersion, FileVersion>, std::optional<std::string>> verdicts_;
};

CheckedIndexes& checked_indexes() {
  static CheckedIndexes checked;
  return checked;
}

/// An index the process could not map: no verdict on the file, as a later
/// map may succeed.
constexpr std::string_view kUnmapped = "it cannot be mapped";
/// An index cut short while it was checked: no verdict either, as the file
/// has changed since its size was taken.
constexpr std::string_view kCutShort = "it was cut short while it was read";

/// Why `index`, `size` bytes mapped, is not one to use with the pack open
/// as `pack_fd`, of `pack_size` bytes.
std::optional<std::string> index_fault(int fd, std::uint64_t size, int pack_fd, std::uint64_t pack_size) {
  char head[12];
  char trailer[20];
  const ssize_t got_head = ::pread(pack_fd, head, sizeof head, 0);
  const ssize_t got_trailer =
      pack_size < sizeof trailer ? 0 : ::pread(pack_fd, trailer, sizeof trailer, static_cast<off_t>(pack_size - 20));
  const PackFileEnds ends{pack_size, std::string_view(head, got_head > 0 ? static_cast<std::size_t>(got_head) : 0),
                          std::string_view(trailer, got_trailer > 0 ? static_cast<std::size_t>(got_trailer) : 0)};
  if (size == 0) return pack_index_fault({}, ends);
  // Mapped as the library maps it, so that an index cut short under the
  // check is this open's failure, not the process's end.
  void* map = orvel_git_mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return std::string(kUnmapped);
  const GitMapCutWatch watch;
  std::optional<std::string> fault = pack_index_fault(std::string_view(static_cast<const char*>(map), size), ends);
  orvel_git_munmap(map, size);
  if (watch.cut()) return std::string(kCutShort);
  return fault;
}

/// Why the index open as `fd`, with `index_stat`, is not one to use with
/// the pack beside it; nothing when it is one. The pack of an index checked
/// before is only looked at, not opened: the library opens a refused index
/// again at each lookup that reaches its pack, and a check reads it whole.
std::optional<std::string> index_fault(int fd, const struct stat& index_stat, std::string_view path) {
  std::string pack_path(path.substr(0, path.size() - 4));
  pack_path += ".pack";
  struct stat pack_stat;
  if (::stat(pack_path.c_str(), &pack_stat) == 0 && S_ISREG(pack_stat.st_mode)) {
    if (auto verdict = checked_indexes().find(version_of(index_stat), version_of(pack_stat))) return *verdict;
  }
  const int pack_fd = ::open(pack_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (pack_fd < 0) return "its pack file cannot be opened";
  std::optional<std::string> fault;
  if (::fstat(pack_fd, &pack_stat) != 0 || !S_ISREG(pack_stat.st_mode)) {
    fault = "its pack file is not a regular file";
  } else {
    fault = index_fault(fd, static_cast<std::uint64_t>(index_stat.st_size), pack_fd,
                        static_cast<std::uint64_t>(pack_stat.st_size));
    if (fault != kUnmapped && fault != kCutShort)
      checked_indexes().add(version_of(index_stat), version_of(pack_stat), fault);
  }
  ::close(pack_fd);
  return fault;
}

}  // namespace

std::uint64_t loose_object_file_bound(std::string_view head) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(head.data());
  const std::size_t n = head.size();
  if (n < 2) return kMaxGitPointerFileBytes;
  std::uint64_t declared = 0;
  std::size_t consumed = 0;
  const bool zlib = (bytes[0] & 0x8F) == 0x08 && ((bytes[0] << 8) | bytes[1]) % 31 == 0;
  if (!zlib) {
    // The older pack-like form: type and size in a varint, then a stream.
    unsigned shift = 4;
    declared = bytes[0] & 15;
    unsigned char c = bytes[0];
    while ((c & 0x80) != 0) {
      if (++consumed >= n || shift > 56) return kMaxGitPointerFileBytes;
      c = bytes[consumed];
      declared += static_cast<std::uint64_t>(c & 0x7F) << shift;
      shift += 7;
    }
    ++consumed;
  } else {
    // "<type> <decimal size>\0" at the start of the inflated stream.
    unsigned char out[64];
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return kMaxGitPointerFileBytes;
    stream.next_in = const_cast<unsigned char*>(bytes);
    stream.avail_in = static_cast<uInt>(n);
    stream.next_out = out;
    stream.avail_out = sizeof out;
    const int status = inflate(&stream, Z_SYNC_FLUSH);
    const std::size_t produced = sizeof out - stream.avail_out;
    inflateEnd(&stream);
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return kMaxGitPointerFileBytes;
    const std::string_view text(reinterpret_cast<const char*>(out), produced);
    const std::size_t space = text.find(' ');
    const std::size_t nul = text.find('\0');
    if (space == std::string_view::npos || nul == std::string_view::npos || nul <= space + 1 || nul - space > 20)
      return kMaxGitPointerFileBytes;
    for (const char c : text.substr(space + 1, nul - space - 1)) {
      if (c < '0' || c > '9') return kMaxGitPointerFileBytes;
      declared = declared * 10 + static_cast<std::uint64_t>(c - '0');
    }
    declared += nul + 1;
  }
  // zlib's bound grows by about a thousandth over the input; past this
  // nothing needs computing, and the object readers refuse the object.
  if (declared > (std::uint64_t{1} << 48)) return UINT64_MAX;
  return consumed + compressBound(static_cast<uLong>(declared)) + kLooseSlackBytes;
}

std::optional<std::uint64_t> git_whole_read_bound(std::string_view path) {
  const std::string_view name = base_name(path);
  if (path.find("/objects/pack/") != std::string_view::npos) return std::nullopt;
  if (is_loose_object(path)) return std::nullopt;
  if (name == "packed-refs") return kMaxPackedRefsBytes;
  // A reflog is read whole too, and grows with the years.
  if (path.find("/logs/refs/") != std::string_view::npos || path.ends_with("/logs/HEAD")) return kMaxGitConfigBytes;
  if (name == "HEAD" || name.ends_with("_HEAD") || name == ".git" || name == "commondir" || name == "gitdir" ||
      path.find("/refs/") != std::string_view::npos) {
    return kMaxGitPointerFileBytes;
  }
  return kMaxGitConfigBytes;
}

std::optional<GitOpenRefusal> take_git_open_refusal() { return std::exchange(last_refusal, std::nullopt); }

std::optional<std::string> take_git_exhaustion() { return std::exchange(exhaustion, std::nullopt); }

void note_git_exhaustion(std::string what) { exhaustion = std::move(what); }

}  // namespace orvel::source_client

extern "C" int orvel_git_open(const char* path, int flags, ...) {
  using namespace orvel::source_client;
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  // Below a Git directory the session holds, from its descriptor.
  const int fd = open_git_file(path, flags | O_NONBLOCK, mode);
  if (fd < 0) {
    const int error = errno;
    if (error == EMFILE || error == ENFILE) exhaustion = "open files";
    errno = error;
    return fd;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  if (S_ISDIR(st.st_mode)) return fd;
  if (!S_ISREG(st.st_mode)) return refuse_open(fd, path, std::nullopt);
  // Before any map of it, the guard's own included.
  note_git_file_opened(fd, path);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (is_pack_index(path)) {
    if (auto fault = index_fault(fd, st, path)) return refuse_open(fd, path, std::nullopt, std::move(fault));
    return fd;
  }
  std::optional<std::uint64_t> bound = git_whole_read_bound(path);
  // Most loose objects are smaller than any bound; only a larger one is
  // worth reading the header of.
  if (!bound && size > kMaxGitPointerFileBytes && is_loose_object(path)) bound = loose_object_bound(fd);
  if (bound && size > *bound) return refuse_open(fd, path, bound);
  return fd;
}
