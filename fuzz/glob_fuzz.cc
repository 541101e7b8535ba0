// Glob patterns and paths as a remote run may send them: the lines before
// the first empty line are patterns, the lines after it paths. No pattern
// may crash the translation or make the regular-expression engine refuse
// what the translation accepted, and a pattern without glob syntax matches
// exactly itself.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/utf8.h"
#include "lib/plexa-source-client/glob/glob_set.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using orvel::source_client::GlobSet;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!orvel::is_valid_utf8(text)) return 0;
  std::vector<std::string> patterns, paths;
  bool in_paths = false;
  for (std::string& line : lines(text)) {
    if (!in_paths && line.empty()) {
      in_paths = true;
    } else {
      (in_paths ? paths : patterns).push_back(std::move(line));
    }
  }

  bool all_translate = true;
  for (const std::string& p : patterns) all_translate = all_translate && orvel::source_client::glob_to_regex(p).ok();
  auto set = GlobSet::build(patterns);
  check(set.ok() == all_translate);
  if (!set.ok()) return 0;
  for (const std::string& path : paths) {
    const bool any = set->matches(path);
    for (const std::string& p : patterns) {
      if (p.find_first_of("*?[]{}\\,") != std::string::npos) continue;
      if (p == path) check(any);
    }
  }
  return 0;
}
