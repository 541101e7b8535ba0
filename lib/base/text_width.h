#pragma once

#include <cstddef>
#include <string_view>

// How much room text takes on a terminal, for lining text up in columns and
// bounding what one line may show.

namespace orvel {

/// The terminal cells `text` takes: two for a wide character (CJK, most
/// emoji), none for a combining mark or a control, one for the rest. Each
/// invalid UTF-8 part counts as the U+FFFD it is shown as.
std::size_t display_width(std::string_view text);

/// Byte length of the longest prefix of `text` that takes at most `columns`
/// cells. It never splits a character, and the zero-width characters after
/// the last one that fits (its combining marks) stay with it.
std::size_t width_prefix_len(std::string_view text, std::size_t columns);

}  // namespace orvel
