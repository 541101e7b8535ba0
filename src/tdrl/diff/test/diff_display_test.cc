/*
 * Checks the display helpers without a service. `diff_web_url` is tested for where the owner,
 * repository, "diff" and the name go under a base URL, and for how it keeps the record it copies.
 * `render_diff` is tested for refusing an unusable base with its error chain and printing nothing.
 * `merge_guards_body` is tested for which keys it writes and in what order.
 */
#include "src/tdrl/diff/diff_display.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvel {
namespace {

using Json = nlohmann::ordered_json;

TEST(DiffWebUrl, BuildsTheAddressFromTheBaseUrl) {
  struct Case {
    std::string base;
    Json diff;
    std::string owner, url;
  } cases[] = {
      {"https://h.example", Json{{"name", "fix-login"}}, "acme", "https://h.example/acme/web/diff/fix-login"},
      {"https://h.example/api", Json{{"name", "fix-login"}}, "acme", "https://h.example/api/acme/web/diff/fix-login"},
      // What follows the path stays after the new segments.
      {"https://h.example/api?x=1#top", Json{{"name", "n"}}, "acme", "https://h.example/api/acme/web/diff/n?x=1#top"},
      {"https://h.example", Json{{"name", "a/b c?#%"}}, "acme", "https://h.example/acme/web/diff/a%2Fb%20c%3F%23%25"},
      // Only shown, never requested: a climbing segment is left out.
      {"https://h.example", Json{{"name", "."}}, "..", "https://h.example/web/diff"},
      {"https://h.example", Json{{"name", 7}}, "acme", "https://h.example/acme/web/diff/"},
  };
  for (const Case& c : cases) {
    // The repository name is "web" in every case, so "acme/web/diff/n" reads as owner, repository,
    // "diff", then the name. A base path is kept, and the query and fragment stay at the end. "/",
    // space, "?", "#" and "%" in a name are percent-encoded. "." and ".." drop out rather than
    // fail, and a name that is not a string leaves an empty last segment.
    Result<Json> got = diff_web_url(c.diff, c.base, c.owner, "web");
    ASSERT_TRUE(got.ok()) << got.error().report();
    EXPECT_EQ((*got)["url"], c.url) << c.base;
  }
}

TEST(DiffWebUrl, KeepsTheRecordAndReplacesAnOldAddressInPlace) {
  // "url" comes first in the input, so the test can see it replaced in its own place and not moved
  // to the end.
  Json diff = Json::parse(R"({"url":"old","name":"n","state":"open"})");
  Result<Json> got = diff_web_url(diff, "http://h", "o", "r");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->dump(), R"({"url":"http://h/o/r/diff/n","name":"n","state":"open"})");
  // The input is left as it was: the result is a separate copy.
  EXPECT_EQ(diff["url"], "old");
  // Anything but an object gives a new object holding only url. With no string name its last
  // segment is empty.
  EXPECT_EQ(diff_web_url(Json("text"), "http://h", "o", "r")->dump(), R"({"url":"http://h/o/r/diff/"})");
}

TEST(DiffWebUrl, AnUnusableBaseUrlSaysWhichAndWritesNothing) {
  struct Case {
    std::string base;
    std::vector<std::string> chain;
  } cases[] = {
      {"not a url", {"invalid base URL: not a url", "parse Orvel base URL", "relative URL without a base"}},
      {"mailto:x", {"base URL cannot be a base: mailto:x"}},
  };
  for (const Case& c : cases) {
    StringOutput out;
    // One base cannot be parsed at all. The other parses but cannot take path segments. Both come
    // back as errors with their chains, and the output stays empty.
    Status shown =
        render_diff(DiffOutput{out, c.base, false}, Json::array({Json{{"name", "n"}}}), R"([{"name":"n"}])", "o", "r");
    ASSERT_FALSE(shown.ok());
    EXPECT_EQ(shown.error().chain(), c.chain);
    EXPECT_EQ(out.text(), "");
  }
}

TEST(MergeGuards, OnlyTheGivenGuardsInTheirOrder) {
  // Each guard appears only when given, always in the order expected_head_sha,
  // expected_target_head_sha, land_head_sha. With none given the body is {}.
  EXPECT_EQ(merge_guards_body(std::nullopt, std::nullopt, std::nullopt).dump(), "{}");
  EXPECT_EQ(merge_guards_body(std::nullopt, std::nullopt, "l").dump(), R"({"land_head_sha":"l"})");
  EXPECT_EQ(merge_guards_body("h", "t", "l").dump(),
            R"({"expected_head_sha":"h","expected_target_head_sha":"t","land_head_sha":"l"})");
}

}  // namespace
}  // namespace orvel
