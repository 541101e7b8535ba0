#include "lib/plexa-source-client/search/line_searcher.h"

#include <algorithm>
#include <cstring>

namespace orvel::source_client {
namespace {

std::size_t count_line_feeds(std::string_view text) {
  std::size_t n = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (hit == nullptr) break;
    ++n;
    p = static_cast<const char*>(hit) + 1;
  }
  return n;
}

}  // namespace

void search_lines(const SearchQuery& query, std::string_view text, const LineSink& sink) {
  if (text.substr(0, kSearchBinarySniffBytes).find('\0') != std::string_view::npos) return;
  // `pos` is always the start of a line, and `line` its number. A final
  // line feed starts no further line.
  std::size_t pos = 0;
  std::uint64_t line = 1;
  while (pos < text.size()) {
    std::size_t begin = 0, end = 0;
    if (!query.find(text, pos, begin, end)) return;
    // No match holds a line feed, so the match lies on the line where it
    // begins (an empty match just before a line feed belongs to that line).
    const std::string_view skipped = text.substr(pos, begin - pos);
    line += count_line_feeds(skipped);
    const std::size_t last_feed = skipped.rfind('\n');
    const std::size_t line_start = last_feed == std::string_view::npos ? pos : pos + last_feed + 1;
    const std::size_t feed = text.find('\n', begin);
    const std::size_t line_end = feed == std::string_view::npos ? text.size() : feed + 1;
    const std::string_view bytes = text.substr(line_start, line_end - line_start);
    if (bytes.find('\0') != std::string_view::npos) return;
    if (!sink(line, bytes)) return;
    pos = line_end;
    ++line;
  }
}

}  // namespace orvel::source_client
