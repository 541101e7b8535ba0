// Any capsule text with any `--to` and `--next`: the parse either refuses it
// with one of its two texts or gives a body whose headline is not empty.
// The input is "{to}\0{next}\0{capsule}"; a missing part is not given.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "src/quarin/views/capsule.h"

namespace {

std::optional<std::string> next_part(std::string_view& input) {
  const std::size_t end = input.find('\0');
  if (end == std::string_view::npos) return std::nullopt;
  std::string part(input.substr(0, end));
  input.remove_prefix(end + 1);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> to = next_part(input);
  const std::optional<std::string> next = next_part(input);
  auto body = orvel::quarin::parse_capsule(input, to, next);
  if (body && (!(*body)["headline"].is_string() || (*body)["headline"].get<std::string>().empty())) std::abort();
  return 0;
}
