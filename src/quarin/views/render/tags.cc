/*
 * Prints the receipt after a tag is applied or removed, and the table of all tags. The receipt
 * counts the reply's `changed` array and adds the `already` count only when that count is above
 * zero, worded by the verb. The table makes two passes over the rows. The first cleans each tag's
 * text and finds the widest one, and the second prints the header and one aligned row per tag.
 */
#include "src/quarin/views/render/tags.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/line_text.h"
#include "lib/base/utf8.h"
#include "src/quarin/views/render/common.h"

namespace orvel::quarin {

namespace {

// The header word "tag" sets the narrowest first column.
constexpr std::size_t kMinTagWidth = 3;

// A missing or non-count value prints as 0, right-aligned. The widths passed in (7, 4, 8) are the
// lengths of the header words "threads", "live" and "finished".
std::string count_cell(const Json& row, std::string_view key, std::size_t width) {
  return pad_left(std::to_string(count(row, key).value_or(0)), width);
}

}  // namespace

void render_tag_receipt(std::string& out, std::string_view name, std::string_view verb, const Json& reply) {
  const Json* changed = array(reply, "changed");
  const std::size_t n = changed ? changed->size() : 0;
  // A missing `changed` array reads as "0 threads", and only exactly one gives the singular.
  std::string line = std::string(name) + " \u2192 " + std::to_string(n) + (n == 1 ? " thread" : " threads");
  if (std::optional<std::uint64_t> already = count(reply, "already"); already && *already > 0)
    line += " \u00b7 " + std::to_string(*already) + (verb == "apply" ? " already had it" : " did not carry it");
  append_line(out, line);
}

void render_tags(std::string& out, const Json& reply) {
  if (!reply.is_array() || reply.empty()) {
    out += "nothing is tagged yet.\n";
    return;
  }
  // The width must be known before any row is printed, so the tags are gathered first. tags[i]
  // still lines up with reply[i] because both follow the reply's order.
  std::vector<std::string> tags;
  // For example, the tags "ui" and "backend" give a width of 7; with only short tags the width
  // stays at 3.
  std::size_t width = kMinTagWidth;
  for (const Json& row : reply) {
    tags.push_back(table_cell(text(row, "tag")));
    width = std::max(width, char_count(tags.back()));
  }
  out += pad_right("tag", width) + "  threads  live  finished\n";
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const Json& row = reply[i];
    append_line(out, pad_right(tags[i], width) + "  " + count_cell(row, "threads", 7) + "  " +
                        count_cell(row, "live", 4) + "  " + count_cell(row, "finished", 8));
  }
}

}  // namespace orvel::quarin
