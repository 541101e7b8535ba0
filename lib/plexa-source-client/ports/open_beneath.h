#pragma once

#include <sys/stat.h>

#include <string_view>

#include "lib/base/error.h"

namespace orvel::source_client {

/// What an open inside a source must find there.
enum class OpenedKind { RegularFile, Directory };

/// `fd`, opened with `open_flags_for(kind)`, if it is of `kind`, back in
/// blocking mode; otherwise closed and an error. A named pipe, socket or device in a
/// source is opened only this way: a blocking open or read of one waits for
/// whoever is at the other end, which a remote run could make a worker do
/// at will.
/// `status`, when given, receives the descriptor's status.
Result<int> keep_if_kind(int fd, OpenedKind kind, struct stat* status = nullptr);

/// A read-only descriptor of `logical_path` opened relative to the directory
/// descriptor `root_fd`, refusing any symbolic link on the way and any step
/// out of the root: `openat2` with `RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS`,
/// or `open_beneath_by_components` on kernels without it. What it finds
/// must be of `kind` (see `keep_if_kind`, which fills `status`).
Result<int> open_beneath(int root_fd, std::string_view logical_path, OpenedKind kind, struct stat* status = nullptr);

/// The same confinement one component at a time, each opened with
/// `O_NOFOLLOW` from its parent's descriptor; `.` and `..` are refused.
Result<int> open_beneath_by_components(int root_fd, std::string_view logical_path, OpenedKind kind,
                                       struct stat* status = nullptr);

/// The flags that open a file of `kind` for `keep_if_kind`.
int open_flags_for(OpenedKind kind);

}  // namespace orvel::source_client
