// Notes as a vault may hold them: any UTF-8 text gives an outline whose
// titles, targets and fragments are bounded, whole UTF-8, and whose lines
// are lines of the text, in document order.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/base/utf8.h"
#include "lib/plexa-source-client/tools/markdown_outline.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace sc = orvel::source_client;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!orvel::is_valid_utf8(text)) return 0;
  const sc::MarkdownOutline outline = sc::parse_markdown_outline(text);

  std::uint64_t lines = 0;
  for (char c : text) lines += c == '\n';
  if (!text.empty() && text.back() != '\n') ++lines;

  std::uint32_t last = 0;
  for (const sc::MarkdownHeading& h : outline.headings) {
    check(!h.title.empty() && h.title.size() <= sc::kMaxOutlineTextBytes && orvel::is_valid_utf8(h.title));
    check(h.level >= 1 && h.level <= 6);
    check(h.line > last && h.line <= lines);
    last = h.line;
    if (h.block_id) check(!h.block_id->empty());
  }
  last = 0;
  for (const sc::WikiLink& l : outline.links) {
    check(!l.target.empty() && l.target.size() <= sc::kMaxOutlineTextBytes && orvel::is_valid_utf8(l.target));
    if (l.fragment) check(l.fragment->size() <= sc::kMaxOutlineTextBytes && orvel::is_valid_utf8(*l.fragment));
    check(l.line >= last && l.line <= lines);
    last = l.line;
  }
  return 0;
}
