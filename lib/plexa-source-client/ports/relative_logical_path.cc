/*
 * Builds the slash-joined logical path by first matching root element by element, then joining the
 * rest of path. Empty and dot elements are dropped; dot-dot, a leftover root directory or a
 * non-UTF-8 part yields nothing.
 */
#include "lib/plexa-source-client/ports/relative_logical_path.h"

#include "lib/base/utf8.h"

namespace orvel::source_client {

std::optional<std::string> relative_logical_path(const std::filesystem::path& root,
                                                 const std::filesystem::path& path) {
  auto p = path.begin();
  for (const std::filesystem::path& r : root) {
    if (r.empty()) continue;  // the trailing slash of "/data/notes/"
    while (p != path.end() && p->empty()) ++p;
    // Elements are compared whole, so notes2 never matches notes.
    if (p == path.end() || *p != r) return std::nullopt;
    ++p;
  }
  std::string out;
  for (; p != path.end(); ++p) {
    const std::string& part = p->native();
    if (part.empty() || part == ".") continue;
    if (part == ".." || part == "/" || !is_valid_utf8(part)) return std::nullopt;
    if (!out.empty()) out.push_back('/');
    out += part;
  }
  return out;
}

}  // namespace orvel::source_client
