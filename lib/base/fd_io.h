#pragma once

// Whole transfers on an open descriptor, for the places that talk to files,
// pipes and the standard streams without a stream library between.

#include <cstddef>
#include <limits>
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

}  // namespace orvel
