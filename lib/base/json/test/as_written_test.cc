#include "lib/base/json/as_written.h"

#include <gtest/gtest.h>

#include <string>

namespace orvel::json::testing {
namespace {

TEST(CompactAsWritten, KeepsEveryTokenAndDropsOnlyTheWhiteSpaceBetween) {
  const struct {
    const char* text;
    const char* sent;
  } cases[] = {
      {" {\n  \"items\" : [ 1 , 2 ]\n}\n", R"({"items":[1,2]})"},
      // Numbers a parse would round, widen or reword.
      {"[12345678901234567890123, -0, 1.50, 1E+2, 0.1e-7]", "[12345678901234567890123,-0,1.50,1E+2,0.1e-7]"},
      // Escapes stay as written, and white space inside a string is kept.
      {R"({ "a b" : "x\u00e9\/ \"q\" \\" })", R"({"a b":"x\u00e9\/ \"q\" \\"})"},
      {"\"\\\\\" ", R"("\\")"},
      // The same key in two objects, or as a value, is no repeat.
      {R"({"a":{"a":1},"b":[{"a":2},{"a":3}],"c":"a"})", R"({"a":{"a":1},"b":[{"a":2},{"a":3}],"c":"a"})"},
      {"[]", "[]"},
      {"true", "true"},
  };
  for (const auto& c : cases) {
    Result<std::string> got = compact_as_written(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.sent);
  }
}

TEST(CompactAsWritten, RefusesARepeatedKeyAtItsPlaceAndWhatTheReaderRefuses) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"{\"items\":[1],\n \"items\":[2]}", "duplicate field `items` at line 2 column 9"},
      // Keys are compared as decoded, and inside any object however deep.
      {R"([{"k":{"x":1,"\u0078":2}}])", "duplicate field `x` at line 1 column 22"},
      // The first fault of the text wins.
      {"{\"a\":1,\"a\":2,}", "duplicate field `a` at line 1 column 11"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"[01]", "invalid number at line 1 column 3"},
      {"0.1e999999999999999999", "number out of range at line 1 column 22"},
  };
  for (const auto& c : cases) {
    Result<std::string> got = compact_as_written(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().message(), c.error) << c.text;
  }
}

TEST(CompactAsWritten, NestingStopsAtTheReadersLimit) {
  EXPECT_TRUE(compact_as_written(std::string(127, '[') + std::string(127, ']')).ok());
  Result<std::string> deep = compact_as_written(std::string(100000, '['));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().message(), "recursion limit exceeded at line 1 column 128");
}

}  // namespace
}  // namespace orvel::json::testing
