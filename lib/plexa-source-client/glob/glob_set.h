#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "lib/base/expected.h"

namespace orvel::source_client {

/// A pattern that is not a glob, and why.
struct GlobError {
  std::string pattern;
  /// "error parsing glob '{pattern}': {reason}", or the regular-expression
  /// engine's own text when a translated set cannot be built.
  std::string message;
};

/// The RE2 expression, to be matched against a whole logical path, of one
/// glob: `*` and `?` and classes never match a slash, `**` as a whole
/// component matches any number of components (none included), `{a,b}`
/// alternatives (an empty one dropped), `\` makes the next character
/// literal, case matters.
Expected<std::string, GlobError> glob_to_regex(std::string_view pattern);

/// A set of globs compiled into one matcher, so that a path costs one match
/// whatever the number of patterns, and in time linear in the path: the
/// patterns may come from a remote run. Copies share the compiled matcher;
/// matching is safe from many threads at once.
class GlobSet {
 public:
  /// A set that matches nothing.
  GlobSet();
  /// The first pattern that is not a glob, in list order, is the error.
  static Expected<GlobSet, GlobError> build(std::span<const std::string> patterns);
  static Expected<GlobSet, GlobError> build(std::span<const std::string_view> patterns);

  bool matches(std::string_view path) const;

  struct Impl;

 private:
  explicit GlobSet(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  static Expected<GlobSet, GlobError> build_views(std::span<const std::string_view> patterns);
  std::shared_ptr<const Impl> impl_;
};

}  // namespace orvel::source_client
