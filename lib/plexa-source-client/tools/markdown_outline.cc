#include "lib/plexa-source-client/tools/markdown_outline.h"

#include <algorithm>
#include <limits>

#include "lib/base/utf8.h"

namespace orvel::source_client {
namespace {

// Steps by decoded characters, so multi-byte white space is removed whole.
std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    if (!is_white_space(next_char(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

// `keep` is the end of the last non-white character: for "ab  " it stops at 2.
std::string_view trim_end(std::string_view text) {
  std::size_t pos = 0, keep = 0;
  while (pos < text.size()) {
    const bool white = is_white_space(next_char(text, pos));
    if (!white) keep = pos;
  }
  return text.substr(0, keep);
}

std::string bounded(std::string_view text) { return std::string(utf8_cut(text, kMaxOutlineTextBytes)); }

bool is_block_id(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

/// The parser's state between lines.
class OutlineParser {
 public:
  void line(std::string_view text, std::uint32_t number) {
    if (front_matter_ == FrontMatter::None && number == 1 && trim_end(text) == "---") {
      front_matter_ = FrontMatter::Inside;
      return;
    }
    if (front_matter_ == FrontMatter::Inside) {
      if (trim_end(text) == "---") front_matter_ = FrontMatter::Closed;
      return;
    }
    const std::string_view t = trim_start(text);
    // Fence lines are handled before the open-fence skip so a closing fence can be seen.
    if (t.starts_with("```") || t.starts_with("~~~")) {
      fence_line(t);
      return;
    }
    if (!fence_.empty()) return;
    heading(t, number);
    links(text, number);
  }

  MarkdownOutline take() && { return std::move(outline_); }

 private:
  enum class FrontMatter { None, Inside, Closed };

  void fence_line(std::string_view t) {
    // `run` is the length of the leading run of the first character: "````" opens a block that
    // "```" cannot close, and a "~~~" line inside a "```" block neither closes it nor opens
    // another.
    const std::size_t run = std::min(t.find_first_not_of(t[0]), t.size());
    if (fence_.empty()) {
      fence_ = std::string(t.substr(0, run));
    } else if (run >= fence_.size() && t[0] == fence_[0]) {
      fence_.clear();
    }
  }

  void heading(std::string_view t, std::uint32_t number) {
    // The '#' run must be 1 to 6 long and followed by white space, so "#tag" and a bare "###" are
    // not headings.
    const std::size_t level = std::min(t.find_first_not_of('#'), t.size());
    if (level < 1 || level > 6 || level == t.size()) return;
    std::size_t after = level;
    if (!is_white_space(next_char(t, after))) return;
    std::string_view rest = trim_white_space(t.substr(level));
    std::optional<std::string> block_id;
    // The last " ^" counts only if what follows is a valid block id: "Title ^abc" gives title
    // "Title" and id "abc", while "Title ^a b" stays whole.
    if (const std::size_t mark = rest.rfind(" ^"); mark != std::string_view::npos) {
      const std::string_view id = rest.substr(mark + 2);
      if (is_block_id(id)) {
        block_id = std::string(id);
        rest = rest.substr(0, mark);
      }
    }
    while (rest.ends_with('#')) rest.remove_suffix(1);
    rest = trim_white_space(rest);
    if (rest.empty()) return;
    outline_.headings.push_back({bounded(rest), std::move(block_id), static_cast<std::uint32_t>(level), number});
  }

  // From "[[Notes/A#Sec|see]]" this gives target "Notes/A" and fragment "Sec", the alias after '|'
  // being dropped; "[[#Sec]]" has an empty target and is skipped. Scanning resumes after each
  // "]]", and an unclosed "[[" ends the line's links.
  void links(std::string_view text, std::uint32_t number) {
    std::size_t pos = 0;
    while (true) {
      const std::size_t open = text.find("[[", pos);
      if (open == std::string_view::npos) return;
      const std::size_t close = text.find("]]", open + 2);
      if (close == std::string_view::npos) return;
      pos = close + 2;
      std::string_view inside = text.substr(open + 2, close - open - 2);
      inside = trim_white_space(inside.substr(0, inside.find('|')));
      std::optional<std::string> fragment;
      std::string_view target = inside;
      if (const std::size_t hash = inside.find('#'); hash != std::string_view::npos) {
        target = trim_white_space(inside.substr(0, hash));
        fragment = bounded(trim_white_space(inside.substr(hash + 1)));
      }
      if (target.empty()) continue;
      outline_.links.push_back({bounded(target), std::move(fragment), number});
    }
  }

  FrontMatter front_matter_ = FrontMatter::None;
  /// The opening fence's run while a fenced block is open, else empty.
  std::string fence_;
  MarkdownOutline outline_;
};

}  // namespace

MarkdownOutline parse_markdown_outline(std::string_view text) {
  OutlineParser parser;
  std::uint64_t number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t feed = text.find('\n', start);
    const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
    std::string_view line = text.substr(start, end - start);
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    ++number;
    // Line numbers stop at the uint32 maximum rather than wrap.
    parser.line(line, static_cast<std::uint32_t>(std::min<std::uint64_t>(number, std::numeric_limits<std::uint32_t>::max())));
    // A final '\n' produces no extra empty line, because the loop ends once `start` reaches the
    // text's size.
    start = end + 1;
  }
  return std::move(parser).take();
}

}  // namespace orvel::source_client
