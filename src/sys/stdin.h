#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace orvel {

/// The refusal of an input that went on past `max_bytes`: "input is longer
/// than N bytes". The caller adds what it was reading.
Error input_too_long(std::size_t max_bytes);

/// All of standard input, read to its end, as UTF-8 text. Fails with the
/// operating-system error, "stream did not contain valid UTF-8", or, when
/// more than `max_bytes` come, "input is longer than N bytes": the read stops
/// one byte past the bound, so an endless stream cannot fill memory, and a
/// regular file (`< file`) is refused from its size before it is read. The
/// caller adds what it was reading.
Result<std::string> read_stdin(std::size_t max_bytes);

/// Refuses what an option given as "-" read from standard input when it is
/// empty or only white space: "{option} -: stdin was empty or only white
/// space; nothing was changed". An empty pipe is most often a command before it
/// that failed, and taking it as "no value" would send a request the user
/// never asked for, so every reader of "-" checks here before any request.
Status refuse_empty_stdin(std::string_view option, std::string_view input);

/// What `read_counting` kept of its input, and how long the input was.
struct CountedInput {
  std::string kept;
  std::uint64_t total = 0;
  /// False when counting stopped past its bound: the input is longer than
  /// `total`, by how much is unknown.
  bool complete = true;
};

/// `fd` read to its end, keeping the first `keep` bytes and only counting
/// the rest, so that a refusal can name the exact size without holding it in
/// memory; an input longer than `max_count` is read no further than the
/// first byte past it (an endless stream is not counted for ever). The bytes
/// are not checked; fails with the operating-system error, or when a regular
/// file changes length while it is read (`WholeFileReader`).
Result<CountedInput> read_counting(int fd, std::size_t keep, std::uint64_t max_count);

}  // namespace orvel
