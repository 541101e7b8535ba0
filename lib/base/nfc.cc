/*
 * Converts text to Unicode normalization form C with utf8proc. Returns nothing when utf8proc
 * reports an error, such as for input that is not UTF-8.
 */
#include "lib/base/nfc.h"

#include <cstdlib>
#include <memory>

#include <utf8proc.h>

namespace orvel {

std::optional<std::string> to_nfc(std::string_view text) {
  utf8proc_uint8_t* mapped = nullptr;
  // STABLE keeps unassigned code points out of the mapping, as NFC requires.
  utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                    static_cast<utf8proc_ssize_t>(text.size()), &mapped,
                                    static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (n < 0) return std::nullopt;
  // utf8proc_map allocates the result with malloc. The unique_ptr frees it after the string has
  // copied it, even if the copy throws.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(mapped, &std::free);
  return std::string(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(n));
}

}  // namespace orvel
