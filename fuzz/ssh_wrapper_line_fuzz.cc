// Any value Git's configuration may hold as its SSH command, and any
// executable, key and fallback a wrapper line may be written with (NUL
// bytes separate them): reading a line must never crash, a line orvel wrote
// must read back as the fallback it was written with, and a wrapper around
// it as that line.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/auth/ssh_wrapper_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)orvel::wrapped_fallback(text);

  std::vector<std::string> parts;
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t end = rest.find('\0');
    parts.emplace_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  if (parts.size() < 2) return 0;
  const std::string exe = "/" + parts[0];
  const std::optional<std::string> fallback =
      parts.size() > 2 ? std::optional<std::string>(parts[2]) : std::nullopt;
  const std::string line = orvel::ssh_wrapper_line(exe, parts[1], fallback);
  if (orvel::wrapped_fallback(line) != std::optional<std::optional<std::string>>(fallback)) std::abort();
  const std::string outer = orvel::ssh_wrapper_line(exe, parts[1], line);
  if (orvel::wrapped_fallback(outer) != std::optional<std::optional<std::string>>(line)) std::abort();
  return 0;
}
