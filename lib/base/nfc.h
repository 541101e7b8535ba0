#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvel {

/// `text` in Unicode normalization form C, so that a letter typed as a base
/// and a combining mark counts like its composed form; absent when `text` is
/// not UTF-8.
std::optional<std::string> to_nfc(std::string_view text);

}  // namespace orvel
