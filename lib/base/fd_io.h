#pragma once

// Whole transfers on an open descriptor, for the places that talk to files,
// pipes and the standard streams without a stream library between.

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace orvel {

/// Writes every byte of `bytes` to `fd`, retrying after a signal. A write
/// that takes no byte fails with EIO instead of being tried forever.
Status write_all(int fd, std::string_view bytes);

/// What is left of `fd`, read to its end or until `limit` bytes have come,
/// retrying after a signal. `fd` stays open. A caller that must tell "at
/// the limit" from "longer" asks for one byte more than it keeps.
Result<std::string> read_all(int fd, std::size_t limit = std::numeric_limits<std::size_t>::max());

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
