#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::source_client {

/// An ATX heading of a note.
struct MarkdownHeading {
  /// Never empty; at most `kMaxOutlineTextBytes`.
  std::string title;
  /// Obsidian's ` ^id` at the end of the heading.
  std::optional<std::string> block_id;
  /// 1 to 6.
  std::uint32_t level = 1;
  std::uint32_t line = 1;

  bool operator==(const MarkdownHeading&) const = default;
};

/// A `[[target#fragment|alias]]` link of a note.
struct WikiLink {
  /// Never empty; at most `kMaxOutlineTextBytes`.
  std::string target;
  /// Present, possibly empty, exactly when the link has a `#`.
  std::optional<std::string> fragment;
  std::uint32_t line = 1;

  bool operator==(const WikiLink&) const = default;
};

/// What a run navigates a note by: its headings and wiki links, each in
/// document order.
struct MarkdownOutline {
  std::vector<MarkdownHeading> headings;
  std::vector<WikiLink> links;

  bool operator==(const MarkdownOutline&) const = default;
};

inline constexpr std::size_t kMaxOutlineTextBytes = 512;

/// Not a Markdown parser: it knows a leading front-matter block, fenced
/// code blocks, ATX headings and wiki links, and reads any text in one pass
/// over its lines. Never fails.
MarkdownOutline parse_markdown_outline(std::string_view text);

}  // namespace orvel::source_client
