#pragma once

#include <string_view>

#include "lib/base/error.h"

namespace orvel::source_client {

/// A read-only descriptor of `logical_path` opened relative to the directory
/// descriptor `root_fd`, refusing any symbolic link on the way and any step
/// out of the root: `openat2` with `RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS`,
/// or `open_beneath_by_components` on kernels without it.
Result<int> open_beneath(int root_fd, std::string_view logical_path);

/// The same confinement one component at a time, each opened with
/// `O_NOFOLLOW` from its parent's descriptor; `.` and `..` are refused.
Result<int> open_beneath_by_components(int root_fd, std::string_view logical_path);

}  // namespace orvel::source_client
