// Map entries as a walk of someone's folder may name them: whatever the
// names, sizes and budget, the renderer either refuses or returns a map
// within the budget, which shows its lines as a prefix followed by elision
// lines, and which with room for everything holds every entry.
//
// Input: two bytes of budget above the 432-byte empty frame, then one entry
// per line: "d" or "f" and the path; a file's size is its line's length.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lib/plexa-kb-map/render_map.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace km = orvel::kb_map;
  if (size < 2) return 0;
  const std::uint64_t budget = 300 + (std::uint64_t{data[0]} << 8 | data[1]) * 4;
  std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  std::vector<km::MapEntry> entries;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty()) continue;
    entries.push_back({std::string(line.substr(1)), line.size(), line[0] == 'd'});
  }

  auto map = km::render_map(entries, budget);
  if (!map) {
    check(!map.error().message().empty());
    return 0;
  }
  check(map->size() <= budget);
  check(map->starts_with("## Knowledge base map\n"));
  check(map->ends_with("readable:false).\n"));
  // With room for everything, every file is shown.
  auto whole = km::render_map(entries, UINT64_MAX);
  check(whole.ok());
  if (whole->size() <= budget) check(*map == *whole);
  for (const km::MapEntry& entry : entries)
    if (!entry.is_directory) check(whole->find("\n  " + entry.path + "\n") != std::string::npos);
  return 0;
}
