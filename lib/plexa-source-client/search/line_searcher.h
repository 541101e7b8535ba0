#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "lib/plexa-source-client/search/search_query.h"

namespace orvel::source_client {

/// Where binary detection looks for a zero byte before a file is searched.
inline constexpr std::size_t kSearchBinarySniffBytes = 65536;

/// Receives a matching line's number (from 1) and its bytes with the line
/// feed that ends it; returns false to stop searching the file.
using LineSink = std::function<bool(std::uint64_t line, std::string_view bytes)>;

/// Searches `text` line by line with `query`, as if each line (split at
/// line feeds) were searched alone, and hands each matching line to `sink`
/// once, in order. The whole text is searched as one slice: the engine
/// skips between matches at its own speed rather than being started once
/// per line. A zero byte among the first `kSearchBinarySniffBytes` bytes
/// means the text is binary and nothing matches; one inside a matching line
/// stops the search before that line.
void search_lines(const SearchQuery& query, std::string_view text, const LineSink& sink);

}  // namespace orvel::source_client
