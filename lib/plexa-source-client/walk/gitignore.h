#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Git's ignore rules, matched the way Git matches them: byte by byte, the
/// last matching line of a file deciding, the innermost file with a matching
/// line deciding over the files above it.
namespace orvel::source_client {

/// One line of a `.gitignore` as an anchored regular expression over the path
/// relative to the file's directory.
struct GitignorePattern {
  std::string regex;  // RE2 syntax, Latin-1 (bytes), anchored at both ends by the matcher
  bool negated = false;         // "!pattern": re-includes
  bool directory_only = false;  // "pattern/": applies to directories only

  bool operator==(const GitignorePattern&) const = default;
};

/// The pattern of one line (without its line feed and carriage return), or
/// nothing for a blank line, a comment, and a line that Git could never match
/// (an unclosed class, an unknown class name, a class that admits no byte, a
/// trailing backslash).
std::optional<GitignorePattern> parse_gitignore_line(std::string_view line);

/// The patterns of one `.gitignore` file, compiled into one set.
class GitignoreMatcher {
 public:
  enum class Verdict { none, ignored, included };

  /// The matcher of a file's contents: lines split at line feeds, a carriage
  /// return before the line feed and a leading byte-order mark dropped. Nothing
  /// when the set cannot be compiled within the regular-expression engine's
  /// memory bound.
  static std::optional<GitignoreMatcher> build(std::string_view contents);

  /// What the last pattern that matches `relative_path` says; a pattern for
  /// directories only is passed over for a file.
  Verdict match(std::string_view relative_path, bool is_directory) const;

 private:
  struct Compiled;
  explicit GitignoreMatcher(std::shared_ptr<const Compiled> compiled);
  std::shared_ptr<const Compiled> compiled_;
};

/// The matchers of the `.gitignore` files of the directories a walk is inside,
/// outermost first.
class GitignoreStack {
 public:
  /// `directory` is the logical path of the directory holding the file, empty
  /// for the source root.
  void push(std::string directory, GitignoreMatcher matcher);
  void pop();

  /// Whether `logical_path` is ignored: the innermost matcher whose directory
  /// holds the path and that has a matching pattern decides.
  bool ignored(std::string_view logical_path, bool is_directory) const;

 private:
  struct Level {
    std::string directory;
    GitignoreMatcher matcher;
  };
  std::vector<Level> levels_;
};

}  // namespace orvel::source_client
