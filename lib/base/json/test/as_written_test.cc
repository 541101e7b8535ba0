#include "lib/base/json/as_written.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
      // Nothing here reads a number's value, so no magnitude is too large.
      {"[1e400, -0.1e999999999999999999]", "[1e400,-0.1e999999999999999999]"},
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
      {"[1e]", "invalid number at line 1 column 4"},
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

// A member is found at the top level only, by its decoded key; the later of
// two, as the generic value keeps it.
TEST(MemberText, FindsATopLevelMemberAsWritten) {
  const struct {
    const char* text;
    const char* key;
    std::optional<std::string> value;
  } cases[] = {
      {R"( { "tokens" : [ 1.50 , {"a":[]} ] , "n" : 1 } )", "tokens", R"([ 1.50 , {"a":[]} ])"},
      {R"({"t\u006fkens":-0})", "tokens", "-0"},
      {R"({"tokens":1,"tokens":2e0})", "tokens", "2e0"},
      {R"({"a":{"tokens":1}})", "tokens", std::nullopt},
      {R"([{"tokens":1}])", "tokens", std::nullopt},
      {"\"tokens\"", "tokens", std::nullopt},
  };
  for (const auto& c : cases) {
    Result<std::optional<std::string_view>> got = member_text(c.text, c.key);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message();
    EXPECT_EQ(got->has_value(), c.value.has_value()) << c.text;
    if (*got && c.value) {
      EXPECT_EQ(**got, *c.value) << c.text;
    }
  }
  Result<std::optional<std::string_view>> broken = member_text(R"({"tokens":[1,}])", "tokens");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message(), "expected value at line 1 column 14");
}

// Element i of the text is element i of the generic value, so a command
// that picks an element by its parsed members prints the same one as written.
TEST(ElementTexts, ListsTheTopLevelArrayAsWritten) {
  const struct {
    const char* text;
    std::optional<std::vector<std::string>> elements;
  } cases[] = {
      {R"( [ 1.50 , {"a":1,"a":[ -0 ]} , "x" ] )", std::vector<std::string>{"1.50", R"({"a":1,"a":[ -0 ]})", R"("x")"}},
      {" [ ] ", std::vector<std::string>{}},
      {R"([[1e2]])", std::vector<std::string>{"[1e2]"}},
      {R"({"items":[1]})", std::nullopt},
      {"12345678901234567890123", std::nullopt},
  };
  for (const auto& c : cases) {
    Result<std::optional<std::vector<std::string_view>>> got = element_texts(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message();
    ASSERT_EQ(got->has_value(), c.elements.has_value()) << c.text;
    if (*got) {
      EXPECT_EQ(std::vector<std::string>((*got)->begin(), (*got)->end()), *c.elements) << c.text;
    }
  }
  Result<std::optional<std::vector<std::string_view>>> broken = element_texts("[1,2");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message(), "EOF while parsing a list at line 1 column 4");
  EXPECT_FALSE(element_texts("[1] 2").ok());
}

TEST(SetMemberAsWritten, ReplacesInPlaceOrAddsLast) {
  EXPECT_EQ(set_member_as_written(R"({"a":1,"n":[2.50],"b":3})", "n", R"("x")"), R"({"a":1,"n":"x","b":3})");
  EXPECT_EQ(set_member_as_written(R"({"a":1.50})", "n", R"("x")"), R"({"a":1.50,"n":"x"})");
  EXPECT_EQ(set_member_as_written("{}", "n", "1"), R"({"n":1})");
  EXPECT_EQ(set_member_as_written(R"([{"n":1}])", "n", "2"), R"([{"n":1}])");
  EXPECT_EQ(set_member_as_written(R"("n")", "n", "2"), R"("n")");
  // A reply's repeated key stays; the later one, the one the value keeps, is set.
  EXPECT_EQ(set_member_as_written(R"({"n":1,"n":2})", "n", "3"), R"({"n":1,"n":3})");
}

}  // namespace
}  // namespace orvel::json::testing
