// Any text a user could type for a nickname, a home or what a thread waits
// on: checking must never crash, an accepted nickname must pass the check
// again unchanged, and a proposal must fit the limit.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "lib/base/utf8.h"
#include "src/quarin/views/homes.h"
#include "src/quarin/views/nickname.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace quarin = orvel::quarin;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto checked = quarin::validate_nickname(text);
  if (const std::string* nickname = std::get_if<std::string>(&checked)) {
    if (orvel::char_count(*nickname) > quarin::kNicknameMaxChars) std::abort();
    const auto again = quarin::validate_nickname(*nickname);
    if (!std::holds_alternative<std::string>(again) || std::get<std::string>(again) != *nickname) std::abort();
  }
  if (orvel::char_count(quarin::propose_nickname(text)) > quarin::kNicknameMaxChars) std::abort();
  (void)quarin::parse_home(text);
  (void)quarin::parse_waiting_on(text);
  return 0;
}
