/*
 * Tests BaseUrl: parsing a configured base, appending path segments, then appending form-encoded
 * query pairs. The join helper runs those steps in order and returns either the resulting string
 * or the error text, so one table can hold both outcomes. Each segment is percent-encoded so it
 * stays one segment. Dot and empty segments are refused. Any existing query and fragment stay
 * after the new path.
 */
#include "src/client/url.h"

#include <gtest/gtest.h>

namespace orvel {
namespace {

// A parse failure gives its full report, while a segment failure gives only its message, matching
// the wanted strings.
std::string join(std::string_view base, const std::vector<std::string>& segments,
                 const QueryPairs& query = {}) {
  auto url = BaseUrl::parse(base);
  if (!url) return "error: " + url.error().report();
  if (Status s = url->append_segments(segments); !s) return "error: " + s.error().message();
  url->append_query(query);
  return url->str();
}

// A trailing slash on the base is never doubled. Scheme and host are lowercased. With no segments
// the path is a single slash.
TEST(BaseUrlTest, JoinsSegmentsOntoEveryFormOfBase) {
  struct Case {
    std::string_view base;
    std::vector<std::string> segments;
    std::string_view want;
  } cases[] = {
      {"https://h.example", {"v1", "x"}, "https://h.example/v1/x"},
      {"https://h.example/", {"v1", "x"}, "https://h.example/v1/x"},
      {"https://h.example/prefix", {"v1", "x"}, "https://h.example/prefix/v1/x"},
      {"https://h.example/prefix/", {"v1", "x"}, "https://h.example/prefix/v1/x"},
      {"HTTP://H.Example:8080", {"a"}, "http://h.example:8080/a"},
      {"https://h.example/p?k=1#frag", {"a"}, "https://h.example/p/a?k=1#frag"},
      {"https://h.example", {}, "https://h.example/"},
      // A segment never splits the path or escapes it.
      {"https://h", {"a/b"}, "https://h/a%2Fb"},
      {"https://h", {"100%"}, "https://h/100%25"},
      {"https://h", {"a\\b"}, "https://h/a%5Cb"},
      {"https://h", {"sp ace?#"}, "https://h/sp%20ace%3F%23"},
      {"https://h", {"naïve"}, "https://h/na%C3%AFve"},
      {"https://h", {"..."}, "https://h/..."},
      {"https://h", {"a.b", "~x"}, "https://h/a.b/~x"},
  };
  for (const auto& c : cases) EXPECT_EQ(join(c.base, c.segments), c.want) << c.base;
}

// The refusal holds wherever the segment sits, at the end or between others.
TEST(BaseUrlTest, RefusesDotAndEmptySegmentsInsteadOfAddressingAnotherResource) {
  for (const char* dots : {".", "..", ""}) {
    EXPECT_EQ(join("https://h/prefix", {"v1", dots}),
              std::string("error: refusing path segment \"") + dots +
                  "\": it would address another resource than the one named");
    std::string got = join("https://h/prefix", {"v1", "repos", dots, "x"});
    EXPECT_EQ(got, std::string("error: refusing path segment \"") + dots +
                       "\": it would address another resource than the one named");
  }
}

TEST(BaseUrlTest, FormEncodesQueryPairsAfterAnyExistingQuery) {
  EXPECT_EQ(join("https://h", {"a"}, {}), "https://h/a");
  // Form encoding turns a space into + and escapes &, ~, / and é, while *, -, . and _ stay as they
  // are.
  EXPECT_EQ(join("https://h", {"a"}, {{"q", "a b&c"}, {"n", "*-._~/é"}}),
            "https://h/a?q=a+b%26c&n=*-._%7E%2F%C3%A9");
  EXPECT_EQ(join("https://h/?x=1", {"a"}, {{"k", "v"}}), "https://h/a?x=1&k=v");
  // Empty names and empty values are still written as pairs.
  EXPECT_EQ(join("https://h", {"a"}, {{"k", ""}, {"", "v"}}), "https://h/a?k=&=v");
}

// Most bad bases fail while parsing and report the parser's reason as a cause. mailto parses but
// cannot take a path, so its error has no cause.
TEST(BaseUrlTest, ReportsBaseUrlsThatCannotTakeAPath) {
  struct Case {
    std::string_view base;
    std::string_view want;
  } cases[] = {
      {"not a url", "Error: parse Orvel base URL\n\nCaused by:\n    relative URL without a base\n"},
      {"https://", "Error: parse Orvel base URL\n\nCaused by:\n    empty host\n"},
      {"https://h:99999", "Error: parse Orvel base URL\n\nCaused by:\n    invalid port number\n"},
      {"mailto:someone", "Error: Orvel base URL cannot be used as a base URL\n"},
  };
  for (const auto& c : cases) {
    auto url = BaseUrl::parse(c.base);
    ASSERT_FALSE(url) << c.base;
    EXPECT_EQ(url.error().report(), c.want);
  }
}

}  // namespace
}  // namespace orvel
