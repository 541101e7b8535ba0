#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "lib/base/error.h"

namespace orvel {

/// All of standard input, read to its end, as UTF-8 text. Fails with the
/// operating-system error, "stream did not contain valid UTF-8", or, when
/// `max_bytes` is given and more arrive, "input is longer than N bytes" (read
/// stops there, so an endless stream cannot fill memory). The caller adds
/// what it was reading.
Result<std::string> read_stdin(std::optional<std::size_t> max_bytes = std::nullopt);

}  // namespace orvel
