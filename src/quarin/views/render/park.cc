/*
 * Renders what parking or unparking a thread prints: a head line of id and title, with home and
 * value rank when present, then either the parked note from parked_line or "  not parked".
 */
#include "src/quarin/views/render/park.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "src/quarin/views/render/common.h"

namespace orvel::quarin {

void park_head_line(std::string& out, const Json& thread) {
  std::string line = held_texts(thread, {"id", "title"});
  std::vector<std::string> parts;
  if (const Json* parent = held(thread, "parent")) parts.push_back("home " + home_label(*parent));
  if (std::optional<std::int64_t> rank = integer(thread, "valueRank")) parts.push_back("rank " + std::to_string(*rank));
  // With neither a home nor an integer rank the separator is left off, and the line holds only id
  // and title.
  if (!parts.empty()) line += std::string(kPartSeparator) + join(parts, " \u00b7 ");
  append_line(out, line);
}

void render_park_receipt(std::string& out, const Json& thread) {
  park_head_line(out, thread);
  if (const Json* parked = held(thread, "parked")) {
    out += parked_line(*parked);
  } else {
    out += "  not parked\n";
  }
}

}  // namespace orvel::quarin
