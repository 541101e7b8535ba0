// Search queries as a remote run may write them, and text to search: the
// first line is the query, the rest the text. No query may crash the check
// or the engine, and every line the searcher reports must be a whole line
// of the text, once, in order, without a zero byte.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/plexa-source-client/search/line_searcher.h"
#include "lib/plexa-source-client/search/search_query.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace sc = orvel::source_client;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t feed = input.find('\n');
  const std::string_view query = input.substr(0, feed);
  // The protocol bounds a query to 512 bytes.
  if (query.empty() || query.size() > 512) return 0;
  const std::string_view text = feed == std::string_view::npos ? std::string_view() : input.substr(feed + 1);

  const bool rewritten = sc::rewrite_search_query(query).ok();
  auto compiled = sc::SearchQuery::compile(query);
  if (!rewritten) check(!compiled.ok());
  if (!compiled) return 0;

  std::uint64_t last_line = 0;
  std::size_t searched = 0;
  sc::search_lines(*compiled, text, [&](std::uint64_t line, std::string_view bytes) {
    check(line > last_line);
    last_line = line;
    check(bytes.data() >= text.data() && bytes.data() + bytes.size() <= text.data() + text.size());
    const auto start = static_cast<std::size_t>(bytes.data() - text.data());
    check(start >= searched);
    check(start == 0 || text[start - 1] == '\n');
    check(bytes.find('\n') == std::string_view::npos || bytes.find('\n') == bytes.size() - 1);
    check(bytes.find('\0') == std::string_view::npos);
    searched = start + bytes.size();
    return true;
  });
  return 0;
}
