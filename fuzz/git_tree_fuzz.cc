// A raw tree object from a repository on disk, which anyone may have
// written: parsing refuses it or yields entries that lie inside it, in its
// own order, each name free of zero bytes and followed by a whole id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/plexa-source-client/git/git_objects.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const auto entries = orvel::source_client::parse_tree_object(raw);
  if (!entries) return 0;
  const char* previous_end = raw.data();
  for (const auto& entry : *entries) {
    if (entry.name.data() <= previous_end || entry.name.find('\0') != std::string_view::npos) std::abort();
    const char* end = entry.name.data() + entry.name.size() + 1 + entry.id.size();
    if (end > raw.data() + raw.size() || entry.name.data()[entry.name.size()] != '\0') std::abort();
    previous_end = end;
  }
  if (previous_end != raw.data() + raw.size()) std::abort();
  return 0;
}
