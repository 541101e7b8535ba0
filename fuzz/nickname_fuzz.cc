// Any text a user could type for a nickname, a home or what a thread waits
// on: checking must never crash, an accepted nickname must pass the check
// again unchanged and hold no control character, and a proposal must fit the
// limit and hold none either.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "lib/base/printable_text.h"
#include "lib/base/utf8.h"
#include "src/quarin/views/homes.h"
#include "src/quarin/views/nickname.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace quarin = orvel::quarin;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto shown_as_is = [](const std::string& t) { return orvel::printable_text(t, orvel::Layout::OneLine) == t; };
  const auto checked = quarin::validate_nickname(text);
  if (const std::string* nickname = std::get_if<std::string>(&checked)) {
    if (orvel::char_count(*nickname) > quarin::kNicknameMaxChars || !shown_as_is(*nickname)) std::abort();
    const auto again = quarin::validate_nickname(*nickname);
    if (!std::holds_alternative<std::string>(again) || std::get<std::string>(again) != *nickname) std::abort();
  }
  const std::string proposal = quarin::propose_nickname(text);
  if (orvel::char_count(proposal) > quarin::kNicknameMaxChars || !shown_as_is(proposal)) std::abort();
  (void)quarin::parse_home(text);
  (void)quarin::parse_waiting_on(text);
  return 0;
}
