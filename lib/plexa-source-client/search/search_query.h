#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/base/expected.h"

namespace re2 {
class RE2;
}

namespace orvel::source_client {

/// Why a query is refused; the text is the same whatever the reason, so a
/// run learns nothing of the engine behind it.
struct QueryRefused {};

/// A run's search query compiled for line-by-line search: the dialect a run
/// is promised (Unicode-aware classes, inline flags, no back-references or
/// look-around), in time linear in the text whatever the pattern, and in
/// bounded memory.
class SearchQuery {
 public:
  /// The memory one compiled query may take: its program and its automaton
  /// cache together. Searches run on many workers at once, each with a
  /// query from a remote run.
  static constexpr std::int64_t kMaxMemory = 64 << 20;
  /// Deeper group nesting is refused before the engine sees it.
  static constexpr int kMaxNesting = 250;

  static Expected<SearchQuery, QueryRefused> compile(std::string_view query);

  /// The leftmost match at or after `from`, as [begin, end) offsets into
  /// `text`; the bytes before `from` count as context for `^` and `\b`.
  /// Never spans a line feed.
  bool find(std::string_view text, std::size_t from, std::size_t& begin, std::size_t& end) const;

  const re2::RE2& engine() const { return *re_; }

 private:
  explicit SearchQuery(std::shared_ptr<const re2::RE2> re) : re_(std::move(re)) {}
  std::shared_ptr<const re2::RE2> re_;
};

/// The pattern the engine compiles for `query`: Unicode classes in place of
/// `\d`, `\w`, `\s` and their negations, `^`, `$`, `\A` and `\z` bound to
/// lines, `(?<name>` as `(?P<name>`. Refused: a line feed spelt outside a
/// class, octal escapes, `\C`, nesting deeper than `kMaxNesting`, bytes
/// that are not UTF-8. Everything else is left for the engine to judge.
Expected<std::string, QueryRefused> rewrite_search_query(std::string_view query);

/// "the search query is not a valid pattern".
extern const std::string_view kInvalidQueryMessage;

}  // namespace orvel::source_client
