#pragma once

// Whole transfers on an open descriptor, for the places that talk to files,
// pipes and the standard streams without a stream library between.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace orvel {

/// Writes every byte of `bytes` to `fd`, retrying after a signal. A write
/// that takes no byte fails with EIO instead of being tried forever.
Status write_all(int fd, std::string_view bytes);

/// The same from a signal handler: only async-signal-safe calls, and a
/// failure leaves nothing to do but stop writing.
void write_all_from_handler(int fd, std::string_view bytes);

/// What is left of `fd`, read to its end or until `limit` bytes have come,
/// retrying after a signal. `fd` stays open. A caller that must tell "at
/// the limit" from "longer" asks for one byte more than it keeps.
Result<std::string> read_all(int fd, std::size_t limit = std::numeric_limits<std::size_t>::max());

/// Reads a descriptor from where it stands to its end, so that what the
/// program sends of a file is the whole file or nothing. A regular file fixes
/// its length when the reader starts: a file that turns out shorter or longer
/// while it is read (truncated, or still being written) fails with "it held N
/// bytes when opened but M were read: it changed while it was read". The piece
/// that completes the length is handed over only once no byte follows it, so
/// a sender that stops at the failure never sends the last piece of a file
/// that grew. A stream (pipe, device, terminal) has no length and is read to
/// its end. The descriptor stays open and owned by the caller.
class WholeFileReader {
 public:
  /// Fails with the system's error when the descriptor cannot be examined.
  static Result<WholeFileReader> start(int fd);
  /// The bytes a regular file holds from where the reader started; none for
  /// a stream.
  std::optional<std::uint64_t> length() const { return length_; }
  /// Up to `room` bytes into `into`; 0 only at the end.
  Result<std::size_t> read(char* into, std::size_t room);
  /// Goes back to where the reader started, for a sender that must send the
  /// file again (a redirect). A stream cannot go back and fails.
  Status restart();

 private:
  WholeFileReader(int fd, std::optional<std::uint64_t> length, std::uint64_t start)
      : fd_(fd), length_(length), start_(start) {}
  Result<std::size_t> read_some(char* into, std::size_t room);
  Error changed(bool more) const;

  int fd_;
  std::optional<std::uint64_t> length_;
  std::uint64_t start_;
  std::uint64_t done_ = 0;
};

/// `read_all` through a `WholeFileReader`: at most `limit` bytes, and a
/// regular file read to its end yields exactly its length or fails. A file
/// longer than `limit` gives its first `limit` bytes, for the caller to
/// refuse.
Result<std::string> read_whole(int fd, std::size_t limit = std::numeric_limits<std::size_t>::max());

/// Why `read_regular_file` left a descriptor unread.
enum class FileRefusal {
  /// A FIFO, socket or device: reading one may wait forever or never end.
  kNotRegular,
  /// More than the limit, on the descriptor's size or while it was read.
  kTooLarge,
};

/// A file read through its descriptor, or the reason it was not.
struct RegularFileRead {
  std::string bytes;
  /// Set when nothing is in `bytes` because the file was refused.
  std::optional<FileRefusal> refused;
};

/// The whole of the regular file open as `fd`, when it holds at most `limit`
/// bytes. The kind and size are checked with fstat on the descriptor before
/// any read, so a special file is never read (open it O_NONBLOCK so that the
/// open does not wait on a FIFO either) and nothing swapped in at its path
/// since the open matters. A file that grows past `limit` while it is read
/// is refused as too large. A directory fails with EISDIR, as a read of it
/// would; other failures are the system's error. `fd` stays open.
Result<RegularFileRead> read_regular_file(int fd, std::size_t limit);

/// The refusal as a message naming the file: "<name> is not a regular file"
/// or "<name> is larger than <limit>", the limit in GiB or MiB when it is
/// whole gibibytes or mebibytes.
Error file_refusal_error(FileRefusal refusal, std::string_view name, std::size_t limit);

}  // namespace orvel
