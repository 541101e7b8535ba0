/*
 * Tests glob semantics through GlobSet. A table of pattern, path and expected-result cases covers
 * stars, `**`, `?`, classes, braces, escapes, quoting of regex characters, UTF-8 and line feeds.
 * Malformed globs are checked for their exact messages. A last test shows that a multi-pattern set
 * matches when any member does, that default or empty sets match nothing, and that a failed build
 * names the first bad pattern.
 */
#include "lib/plexa-source-client/glob/glob_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvel::source_client {
namespace {

// A build failure is reported with its message and then counts as no match, so that case fails
// too.
bool glob_matches(const std::string& pattern, std::string_view path) {
  const std::vector<std::string> one{pattern};
  Expected<GlobSet, GlobError> set = GlobSet::build(one);
  EXPECT_TRUE(set.ok()) << (set.ok() ? "" : set.error().message);
  return set.ok() && set->matches(path);
}

TEST(GlobSet, MatchesWholeLogicalPathsWithALiteralSeparator) {
  struct Case {
    std::string pattern;
    std::string path;
    bool matches;
  };
  const Case cases[] = {
      {"*.md", "a.md", true},
      {"*.md", "notes/a.md", false},  // the star does not cross a slash
      {"*", "a", true},
      {"*", "a/b", false},
      {"**/*.md", "a.md", true},
      {"**/*.md", "notes/2024/a.md", true},
      {"**/.DS_Store", "x/.DS_Store", true},
      {"**/.DS_Store", "x/.ds_store", false},  // case matters
      {"**/build/**", "build/a", true},
      {"**/build/**", "x/build/a/b", true},
      {"**/build/**", "build", false},
      {"**/build/**", "rebuild/a", false},
      {"x/**", "x/a/b", true},
      {"x/**", "x", false},
      {"**", "any/depth/at/all", true},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "ab", false},
      {"a/**/b", "a/xb", false},
      {"a**b", "axyb", true},  // inside a component `**` is a star
      {"a**b", "a/b", false},
      {"?.md", "a.md", true},
      {"?.md", "ab.md", false},
      {"a?b", "a/b", false},
      {"[ab].md", "b.md", true},
      {"[ab].md", "c.md", false},
      {"[!ab].md", "c.md", true},
      {"[!ab].md", "a.md", false},
      {"x[!a]y", "x/y", false},  // a negated class still never matches a slash
      {"x[/]y", "x/y", false},
      {"x[.-0]y", "x/y", false},  // nor a range that spans it
      {"x[.-0]y", "x.y", true},
      {"x[.-0]y", "x0y", true},
      {"[]]", "]", true},  // `]` first is literal
      {"[a-]", "-", true},  // `-` last is literal
      {"[a-]", "a", true},
      {"[^a]", "^", true},  // only `!` negates
      {"{a,b}.md", "b.md", true},
      {"{a,b}.md", "c.md", false},
      {"{a,}.md", ".md", false},  // an empty alternative is dropped
      {"{a,}.md", "a.md", true},
      {"{**/x,y}", "p/q/x", true},
      {"{**/x,y}", "y", true},
      {"\\*.md", "*.md", true},
      {"\\*.md", "a.md", false},
      {"a,b", "a,b", true},  // a comma outside braces is itself
      {"a.b", "axb", false},  // regular-expression characters are literal
      {"(x)|y+", "(x)|y+", true},
      {"(x)|y+", "y", false},
      {"caf\xc3\xa9/*", "caf\xc3\xa9/menu.md", true},
      {"[\xc3\xa0-\xc3\xa9]", "\xc3\xa8", true},
      {"notes/*.md", "notes/a\nb.md", true},  // a line feed is a character like any
  };
  // Each failing case prints its pattern and path, since the table shares one test.
  for (const Case& c : cases) {
    EXPECT_EQ(glob_matches(c.pattern, c.path), c.matches) << c.pattern << " against " << c.path;
  }
}

TEST(GlobSet, RefusesWhatIsNotAGlobWithTheMatchersText) {
  struct Case {
    std::string pattern;
    std::string reason;
  };
  const Case cases[] = {
      {"src/[a-", "unclosed character class; missing ']'"},
      {"[", "unclosed character class; missing ']'"},
      {"[]", "unclosed character class; missing ']'"},
      {"[z-a]", "invalid range; 'z' > 'a'"},
      {"[\xc3\xa9-a]", "invalid range; '\xc3\xa9' > 'a'"},
      {"a}", "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)"},
      {"{a,b", "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"},
      {"{a,{b}}", "nested alternate groups are not allowed"},
      {"a\\", "dangling '\\'"},
  };
  // The error keeps the raw glob as its pattern and wraps the reason in a fixed prefix.
  for (const Case& c : cases) {
    Expected<std::string, GlobError> re = glob_to_regex(c.pattern);
    ASSERT_FALSE(re.ok()) << c.pattern;
    EXPECT_EQ(re.error().pattern, c.pattern);
    EXPECT_EQ(re.error().message, "error parsing glob '" + c.pattern + "': " + c.reason);
  }
}

TEST(GlobSet, ASetMatchesWhenAnyPatternDoesAndNamesTheFirstBadOne) {
  const std::vector<std::string> patterns{"docs/**", "*.txt", "**/secret"};
  Expected<GlobSet, GlobError> set = GlobSet::build(patterns);
  ASSERT_TRUE(set.ok());
  EXPECT_TRUE(set->matches("docs/a/b.md"));
  EXPECT_TRUE(set->matches("x.txt"));
  EXPECT_TRUE(set->matches("a/b/secret"));
  // `*.txt` does not cross a slash, and no other pattern fits `a/x.txt`.
  EXPECT_FALSE(set->matches("a/x.txt"));

  EXPECT_FALSE(GlobSet().matches(""));
  // Building from an empty list succeeds, so dereferencing the result is valid.
  EXPECT_FALSE(GlobSet::build(std::vector<std::string>{})->matches("a"));

  // `[b` fails first, so `{c` is never translated.
  Expected<GlobSet, GlobError> bad = GlobSet::build(std::vector<std::string>{"ok/**", "[b", "{c"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().pattern, "[b");
}

}  // namespace
}  // namespace orvel::source_client
