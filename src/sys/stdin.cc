#include "src/sys/stdin.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "lib/base/fd_io.h"
#include "lib/base/utf8.h"

namespace orvel {

namespace {

// What is left of a regular file on standard input (`< file`), which its
// size tells before a byte is read; none for a pipe, a terminal or a device.
std::optional<std::uint64_t> regular_file_left() {
  struct stat st;
  if (::fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const off_t at = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
  if (at < 0 || at > st.st_size) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size - at);
}

}  // namespace

Error input_too_long(std::size_t max_bytes) {
  return Error("input is longer than " + std::to_string(max_bytes) + " bytes");
}

Result<std::string> read_stdin(std::size_t max_bytes) {
  if (std::optional<std::uint64_t> left = regular_file_left(); left && *left > max_bytes)
    return input_too_long(max_bytes);
  // One byte past the bound tells "exactly at the bound" from "longer".
  const std::size_t limit = max_bytes == std::numeric_limits<std::size_t>::max() ? max_bytes : max_bytes + 1;
  ORVEL_ASSIGN_OR_RETURN(std::string text, read_whole(STDIN_FILENO, limit));
  if (text.size() > max_bytes) return input_too_long(max_bytes);
  if (!is_valid_utf8(text)) return Error("stream did not contain valid UTF-8");
  return text;
}

Status refuse_empty_stdin(std::string_view option, std::string_view input) {
  if (!trim_white_space(input).empty()) return {};
  return Error(std::string(option) + " -: stdin was empty or only white space; nothing was changed");
}

Result<CountedInput> read_counting(int fd, std::size_t keep, std::uint64_t max_count) {
  CountedInput input;
  ORVEL_ASSIGN_OR_RETURN(WholeFileReader reader, WholeFileReader::start(fd));
  char buffer[65536];
  for (;;) {
    if (input.total > max_count) {
      input.complete = false;
      break;
    }
    // Never past the first byte over the bound.
    const std::uint64_t room = max_count - std::min(input.total, max_count) + 1;
    ORVEL_ASSIGN_OR_RETURN(std::size_t got,
                           reader.read(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, room))));
    if (got == 0) break;
    input.total += got;
    if (input.kept.size() < keep) input.kept.append(buffer, std::min(got, keep - input.kept.size()));
  }
  return input;
}

}  // namespace orvel
