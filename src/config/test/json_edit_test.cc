// The in-place JSON editor: one splice of text, every other byte kept (number
// text, repeated members, layout), and nothing returned that does not read
// back as the original plus the one key.

#include "src/config/json_edit.h"

#include <gtest/gtest.h>

namespace orvel {
namespace {

// Names the member ORVEL_AGENT inside the top-level member env.
constexpr JsonObjectKey kAgentEnv{"env", "ORVEL_AGENT"};

TEST(JsonSetString, SplicesTheValueIntoEveryLayout) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  // Empty or blank text becomes a new indented document with a final newline. In other cases a new
  // member copies the indent, tabs, CRLF line ends and compactness it finds. Number text such as
  // 1.10, 1e400 and integers outside 64 bits is kept byte for byte. An existing non-string value
  // is replaced where it stands, even one that spans several lines.
  const Case cases[] = {
      {"empty document", "", "{\n  \"env\": {\n    \"ORVEL_AGENT\": \"rev\"\n  }\n}\n"},
      {"only white space", " \n\t", "{\n  \"env\": {\n    \"ORVEL_AGENT\": \"rev\"\n  }\n}\n"},
      {"empty object", "{}\n", "{\n  \"env\": {\n    \"ORVEL_AGENT\": \"rev\"\n  }\n}\n"},
      {"numbers, repeats and an env of other keys",
       R"({"big": 123456789012345678901234567890, "f": 1.10, "dup": 1, "dup": 2, "i": -9223372036854775809, "env": {"OTHER": "x"}})",
       R"({"big": 123456789012345678901234567890, "f": 1.10, "dup": 1, "dup": 2, "i": -9223372036854775809, "env": {"OTHER": "x", "ORVEL_AGENT": "rev"}})"},
      {"pretty, no env", "{\n  \"model\": \"opus\",\n  \"n\": 1e400\n}\n",
       "{\n  \"model\": \"opus\",\n  \"n\": 1e400,\n  \"env\": {\n    \"ORVEL_AGENT\": \"rev\"\n  }\n}\n"},
      {"tabs and CRLF", "{\r\n\t\"a\":1\r\n}",
       "{\r\n\t\"a\":1,\r\n\t\"env\":{\r\n\t\t\"ORVEL_AGENT\":\"rev\"\r\n\t}\r\n}"},
      {"compact", R"({"a":[1,{"b":null}]})", R"({"a":[1,{"b":null}],"env":{"ORVEL_AGENT":"rev"}})"},
      {"empty env on its own lines", "{\n    \"env\": {},\n    \"x\": 0.0\n}",
       "{\n    \"env\": {\n        \"ORVEL_AGENT\": \"rev\"\n    },\n    \"x\": 0.0\n}"},
      {"a number replaced where it stands", R"({"env": {"A": "1", "ORVEL_AGENT": 5, "Z": "2"}})",
       R"({"env": {"A": "1", "ORVEL_AGENT": "rev", "Z": "2"}})"},
      {"an object over lines replaced", "{\"env\": {\"ORVEL_AGENT\": {\n  \"x\": [1]\n}}}",
       "{\"env\": {\"ORVEL_AGENT\": \"rev\"}}"},
      // The last of repeated members is the one readers keep, so it is the
      // one edited; the earlier ones stay as they are.
      {"repeated env", R"({"env": {"A": 1}, "env": {"B": 2}})", R"({"env": {"A": 1}, "env": {"B": 2, "ORVEL_AGENT": "rev"}})"},
      {"repeated key", R"({"env": {"ORVEL_AGENT": "x", "ORVEL_AGENT": null}})",
       R"({"env": {"ORVEL_AGENT": "x", "ORVEL_AGENT": "rev"}})"},
      {"escaped names and characters of several bytes", "{\"\\u0065nv\": {\"é€😀\": \"😀\"}}",
       "{\"\\u0065nv\": {\"é€😀\": \"😀\", \"ORVEL_AGENT\": \"rev\"}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case sets the same value, "rev".
    Result<std::string> edited = json_set_string(c.before, kAgentEnv, "rev");
    ASSERT_TRUE(edited) << edited.error().report();
    EXPECT_EQ(*edited, c.after);
  }
}

TEST(JsonSetString, TheValueIsWrittenAsAJsonString) {
  // The value holds a quote, a backslash, a control byte and U+2028. Reading it back with
  // json_lookup must give the same bytes, which proves the escaping round-trips.
  Result<std::string> edited = json_set_string("{}", kAgentEnv, "a\"b\\c\x01\u2028");
  ASSERT_TRUE(edited);
  Result<JsonObjectKeyLookup> back = json_lookup(*edited, kAgentEnv);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->kind, JsonObjectKeyLookup::Kind::kString);
  EXPECT_EQ(back->value, "a\"b\\c\x01\u2028");
}

TEST(JsonLookup, WhatTheDocumentHolds) {
  using Kind = JsonObjectKeyLookup::Kind;
  struct Case {
    const char* text;
    Kind kind;
    std::string value;
  };
  const Case cases[] = {
      {"", Kind::kSettable, ""},
      {"{\"env\": {\"ORVEL_AGENT\": \"a\\u00e9\"}}", Kind::kString, "a\xC3\xA9"},
      {"{\"env\": {\"ORVEL_AGENT\": \"a\"}, \"env\": {}}", Kind::kSettable, ""},
      {"{\"env\": {}, \"env\": {\"ORVEL_AGENT\": \"b\"}}", Kind::kString, "b"},
      {"{\"env\": {\"ORVEL_AGENT\": 1}}", Kind::kSettable, ""},
      {"[]", Kind::kNotObject, ""},
      {"\"text\"", Kind::kNotObject, ""},
      {"{\"env\": null}", Kind::kMemberNotObject, ""},
      {"{\"env\": \"ORVEL_AGENT=x\"}", Kind::kMemberNotObject, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<JsonObjectKeyLookup> lookup = json_lookup(c.text, kAgentEnv);
    ASSERT_TRUE(lookup) << lookup.error().report();
    EXPECT_EQ(lookup->kind, c.kind);
    EXPECT_EQ(lookup->value, c.value);
  }
}

TEST(JsonSetString, RefusesWhatItCannotEditAndChangesNothing) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Besides malformed syntax, the refusals include a leading zero, a trailing comma, invalid UTF-8
  // even inside the value that would be replaced, a leading byte order mark, and nesting 200
  // levels deep. An env that is not an object is refused too. So is a key that already holds a
  // string: unlike a number, a string is never overwritten.
  const Case cases[] = {
      {"{\"env\": {,}}", "at line 1 column"},
      {"{\"a\": 1} x", "trailing characters at line 1 column 10"},
      {"{\"a\": 01}", "at line 1 column"},
      {"{\"a\": 1,}", "trailing comma at line 1 column"},
      {"[1]", "not an object"},
      {"{\"env\": {\"ORVEL_AGENT\": [\"\x84\"]}}", "text is not valid UTF-8 at line 1 column 27"},
      {"{\n\"a\": \"\xC3\xA9\xC3\"}", "text is not valid UTF-8 at line 2 column 9"},
      {"\xEF\xBB\xBF{}", "byte order mark at line 1 column 1"},
      {"{\"env\": []}", "env is not an object"},
      {"{\"env\": {\"ORVEL_AGENT\": \"x\"}}", "ORVEL_AGENT is set"},
      {std::string(200, '[') + std::string(200, ']'), "recursion limit exceeded"},
      {"{\"x\": " + std::string(200, '[') + std::string(200, ']') + "}", "recursion limit exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<std::string> edited = json_set_string(c.text, kAgentEnv, "rev");
    ASSERT_FALSE(edited);
    // Only a substring is compared, because most messages end with a position that the case leaves
    // open.
    EXPECT_NE(edited.error().message().find(c.error), std::string::npos) << edited.error().message();
  }
}

}  // namespace
}  // namespace orvel
