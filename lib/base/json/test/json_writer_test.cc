#include "lib/base/json/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "lib/base/json/json.h"
#include "lib/base/json/test/test_records.h"

namespace orvel::json {
namespace {

TEST(JsonWriter, EscapesWhatATerminalActsOnAndNothingElse) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {std::string("a\"b\\c/\b\t\n\f\r\x01\x1b\x1f\0", 15), R"(a\"b\\c/\b\t\n\f\r\u0001\u001b\u001f\u0000)"},
      // DEL, the C1 controls (U+009B is a CSI), the line and paragraph
      // separators and every bidirectional control.
      {"\x7f\u0080\u009b\u009f", R"(\u007f\u0080\u009b\u009f)"},
      {"\u2028\u2029", R"(\u2028\u2029)"},
      {"\u061c\u200e\u200f\u202a\u202e\u2066\u2069", R"(\u061c\u200e\u200f\u202a\u202e\u2066\u2069)"},
      // Letters of every script, emoji, a combining mark, the joiner inside
      // an emoji sequence and the neighbours of each escaped range stay.
      {"\u00e9 \u65e5\u672c \U0001f389 e\u0301 \U0001f469\u200d\U0001f4bb",
       "\u00e9 \u65e5\u672c \U0001f389 e\u0301 \U0001f469\u200d\U0001f4bb"},
      {"~\u00a0\u061b\u200d\u2027\u202f\u2065\u206a", "~\u00a0\u061b\u200d\u2027\u202f\u2065\u206a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    std::string out;
    append_json_string(out, c.in);
    EXPECT_EQ(out, "\"" + c.out + "\"");
    // The escapes are the same value.
    EXPECT_EQ(nlohmann::json::parse(out).get<std::string>(), c.in);
  }
}

TEST(JsonWriter, InvalidUtf8BecomesReplacementCharacter) {
  struct Case {
    std::string in, out;
  };
  const std::string r = "\xEF\xBF\xBD";
  for (const Case& c : {
           Case{"a\xff" "b", "a" + r + "b"},
           Case{"\xc3", r},                      // cut short at the end
           Case{"\xe2\x82" "x", r + "x"},        // one replacement for the valid prefix
           Case{"\xed\xa0\x80", r + r + r},      // encoded surrogate
           Case{"\xc0\xaf", r + r},              // overlong
           Case{"\xf4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
           Case{"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
       }) {
    std::string out;
    append_json_string(out, c.in);
    EXPECT_EQ(out, "\"" + c.out + "\"");
  }
}

TEST(JsonWriter, FloatsInShortestRoundTripForm) {
  struct Case {
    double v;
    const char* text;
  };
  for (const Case& c : {
           Case{1.0, "1.0"}, Case{-0.0, "-0.0"}, Case{0.0, "0.0"}, Case{0.1, "0.1"}, Case{1.5, "1.5"},
           Case{1e21, "1e21"}, Case{1e-7, "1e-7"}, Case{1.5e-7, "1.5e-7"}, Case{1e15, "1000000000000000.0"},
           Case{1e16, "1e16"}, Case{1.2345e16, "1.2345e16"}, Case{123456.789, "123456.789"},
           Case{0.0001, "0.0001"}, Case{0.00001, "0.00001"}, Case{0.000001, "1e-6"}, Case{-2.5e-300, "-2.5e-300"},
           Case{18446744073709551616.0, "1.8446744073709552e19"},
           Case{std::numeric_limits<double>::max(), "1.7976931348623157e308"},
           Case{5e-324, "5e-324"},
       }) {
    std::string out;
    append_f64(out, c.v);
    EXPECT_EQ(out, c.text) << c.v;
  }
}

TEST(JsonWriter, CompactAndPrettyKeepMemberOrder) {
  auto v = nlohmann::ordered_json::parse(R"({"b":1,"a":[true,null,{}],"c":{"x":[]},"d":-3,"e":2.0,"f":"\u001b"})");
  EXPECT_EQ(to_compact(v), R"({"b":1,"a":[true,null,{}],"c":{"x":[]},"d":-3,"e":2.0,"f":"\u001b"})");
  EXPECT_EQ(to_pretty(v),
            "{\n"
            "  \"b\": 1,\n"
            "  \"a\": [\n"
            "    true,\n"
            "    null,\n"
            "    {}\n"
            "  ],\n"
            "  \"c\": {\n"
            "    \"x\": []\n"
            "  },\n"
            "  \"d\": -3,\n"
            "  \"e\": 2.0,\n"
            "  \"f\": \"\\u001b\"\n"
            "}");
  EXPECT_EQ(to_pretty(nlohmann::ordered_json::array()), "[]");
  EXPECT_EQ(to_pretty(nlohmann::ordered_json(std::nan(""))), "null");
}

// A value kept as its text (a model's reply) goes into a frame compact like
// every other value: only the white space between tokens goes, while member
// order, number text and string contents stay as given.
TEST(JsonWriter, RawValueLosesOnlyTheWhiteSpaceBetweenTokens) {
  struct Case {
    std::string raw, written;
  };
  const Case cases[] = {
      {"{\"verdict\": \"ok\", \"n\": [1, 2]}", "{\"verdict\":\"ok\",\"n\":[1,2]}"},
      {"{ \"b\" :\n\t1 ,\r\n \"a\" : { } }", "{\"b\":1,\"a\":{}}"},
      {"[ 123456789012345678901234567890 , 1.0e400, -0.0E-0 ]", "[123456789012345678901234567890,1.0e400,-0.0E-0]"},
      {"\" spaced  text \"", "\" spaced  text \""},
      {"[\"a \\\" b\", \"c\\\\\", \" d\"]", "[\"a \\\" b\",\"c\\\\\",\" d\"]"},
      {"\"\\u0020 \\/\"", "\"\\u0020 \\/\""},
      {" true ", "true"},
  };
  for (const Case& c : cases) {
    for (const auto style : {JsonWriter::Style::kCompact, JsonWriter::Style::kPretty}) {
      JsonWriter w(style);
      w.begin_array();
      w.raw(c.raw);
      w.end_array();
      const bool compact = style == JsonWriter::Style::kCompact;
      EXPECT_EQ(w.str(), compact ? "[" + c.written + "]" : "[\n  " + c.written + "\n]") << c.raw;
    }
  }
}

TEST(JsonWriter, DeepValueDoesNotRecurse) {
  nlohmann::ordered_json v = nlohmann::ordered_json::array();
  for (int i = 0; i < 100000; ++i) {
    nlohmann::ordered_json outer = nlohmann::ordered_json::array();
    outer.push_back(std::move(v));
    v = std::move(outer);
  }
  std::string text = to_compact(v);
  EXPECT_EQ(text.size(), 200002u);
  // Take the value apart iteratively too: nlohmann's destructor is itself
  // iterative, so nothing here depends on the stack.
}

TEST(PrintJson, PrettyWithFinalLineFeed) {
  std::ostringstream out;
  auto v = nlohmann::ordered_json::parse(R"({"b":"é","a":[]})");
  ASSERT_TRUE(print_json(out, v).ok());
  EXPECT_EQ(out.str(), "{\n  \"b\": \"é\",\n  \"a\": []\n}\n");

  // Written in pieces once it is large; the bytes are the same.
  nlohmann::ordered_json big = nlohmann::ordered_json::array();
  for (int i = 0; i < 20000; ++i) big.push_back({{"i", i}, {"s", "text"}});
  std::ostringstream big_out;
  ASSERT_TRUE(print_json(big_out, big).ok());
  EXPECT_EQ(big_out.str(), to_pretty(big) + "\n");

  std::ostringstream broken;
  broken.setstate(std::ios::badbit);
  auto s = print_json(broken, v);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "write JSON");
}

// Where the generic value holds what the text says, printing from the text
// gives its very bytes, and the very errors of parsing the text.
TEST(WriteJsonText, SameBytesAndErrorsAsThroughTheGenericValue) {
  std::string deepest = std::string(127, '[') + "1" + std::string(127, ']');
  std::string too_deep = std::string(128, '[') + std::string(128, ']');
  std::string many_keys = "{";
  for (int i = 0; i < 40; ++i) many_keys += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  many_keys += "\"last\":null}";
  const std::vector<std::string> texts = {
      // Values printed as they are read.
      R"({"b":1,"a":[true,false,null],"c":{"d":"e"},"e":[],"f":{}})",
      " \r\n\t[ 1 , -2 , 3.5 ]\n ",
      R"([18446744073709551615, -9223372036854775808, 1e21, 1e-7, 1.0, 1.5, -0.0, 123456789012345678])",
      R"(["\u00e9\ud83d\ude00", "\/\b\f\n\r\t\"\\", "\u0000\u001f\u007f", "é€😀", ""])",
      R"({"\u0061":1,"b\n":{"":[{"x":[[{}]]}]}})",
      deepest,
      many_keys,
      "\"top\"",
      "42",
      // Failures.
      "",
      "   ",
      "[1,]",
      R"({"a":1,})",
      "[1 2]",
      R"({"a" 1})",
      R"({1:2})",
      "[1] x",
      too_deep,
      "[01]",
      "1e400",
      "-",
      "1.",
      "tru",
      "nul",
      "\"a",
      "\"\\x\"",
      "\"\\ud800\"",
      "\"\\udc00\"",
      "\"\\ud800\\u0041\"",
      "\"\x01\"",
      "\"\xff\"",
      "{\"\xc3\":1}",
      R"({"a":[1,{"b":}]})",
      "[\n  1,\n  {\"b\":\n tru }]",
  };
  for (JsonWriter::Style style : {JsonWriter::Style::kPretty, JsonWriter::Style::kCompact}) {
    for (const std::string& text : texts) {
      JsonWriter w(style);
      Status printed = write_json_text(w, text);
      Result<Value> parsed = parse_value(text);
      ASSERT_EQ(printed.ok(), parsed.ok()) << text;
      if (parsed.ok()) {
        JsonWriter expected(style);
        expected.value(*parsed);
        EXPECT_EQ(w.str(), expected.str()) << text;
      } else {
        EXPECT_EQ(printed.error().message(), parsed.error().message()) << text;
        EXPECT_EQ(w.str(), "") << text;
      }
    }
  }
}

// What the generic value cannot hold is printed as it came: a number's text
// (past 64 bits, trailing zeros, exponents, a negative zero) and every member
// of an object, a repeated key too. Strings and keys are written again with
// the writer's escaping, so nothing a terminal acts on gets through.
TEST(WriteJsonText, KeepsEveryValueAsReceived) {
  const std::string many_keys_repeated = [] {
    std::string text = "{";
    for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    return text + "\"k3\":\"again\"}";
  }();
  const struct {
    std::string text, compact;
  } cases[] = {
      {R"([18446744073709551616, -9223372036854775809, 12345678901234567890123])",
       "[18446744073709551616,-9223372036854775809,12345678901234567890123]"},
      {R"([1e21, 1E21, 1e+21, 1.50, 100.0e-2, 1e2, -0, -0.0, 0e5, 1e-400, -1e-400])",
       "[1e21,1E21,1e+21,1.50,100.0e-2,1e2,-0,-0.0,0e5,1e-400,-1e-400]"},
      {R"({"a":1,"b":2,"a":3})", R"({"a":1,"b":2,"a":3})"},
      {R"({"x":{"a":1,"\u0061":[2]},"y":[{"k":1,"k":{"k":2,"k":3}}]})",
       R"({"x":{"a":1,"a":[2]},"y":[{"k":1,"k":{"k":2,"k":3}}]})"},
      {many_keys_repeated, many_keys_repeated},
      {"[\"\xe2\x80\xae\\u001b[31m\\/\", \"\xc2\x9b\"]", R"(["\u202e\u001b[31m/","\u009b"])"},
      {"{\"\\u0007\xe2\x81\xa6\":\"\xe2\x80\xa8\"}", R"({"\u0007\u2066":"\u2028"})"},
  };
  for (const auto& c : cases) {
    JsonWriter w(JsonWriter::Style::kCompact);
    ASSERT_TRUE(write_json_text(w, c.text).ok()) << c.text;
    EXPECT_EQ(w.str(), c.compact) << c.text;
  }
  JsonWriter pretty(JsonWriter::Style::kPretty);
  ASSERT_TRUE(write_json_text(pretty, R"({"a":1.50,"a":[1e2, -0]})").ok());
  EXPECT_EQ(pretty.str(), "{\n  \"a\": 1.50,\n  \"a\": [\n    1e2,\n    -0\n  ]\n}");
}

// Shown to a person, every string and key is cut to what a line shows and
// the rest stays as it came: numbers as written, repeated keys, escapes.
TEST(WriteJsonTextCut, CutsEveryStringAndKeyAndKeepsTheRestAsReceived) {
  const std::string huge(10'000, 'v');
  const std::string cut = std::string(300, 'v') + "\u2026";
  const struct {
    std::string text, compact;
  } cases[] = {
      {R"({"a":")" + huge + R"(","a":1.50})", R"({"a":")" + cut + R"(","a":1.50})"},
      {R"({")" + huge + R"(":[")" + huge + R"(",null,true]})", R"({")" + cut + R"(":[")" + cut + R"(",null,true]})"},
      {R"(["short\nline", 1e2])", R"(["short\nline",1e2])"},
      {"\"" + huge + "\"", "\"" + cut + "\""},
  };
  for (const auto& c : cases) {
    JsonWriter w(JsonWriter::Style::kCompact);
    ASSERT_TRUE(write_json_text_cut(w, c.text).ok()) << c.text.substr(0, 40);
    EXPECT_EQ(w.str(), c.compact);
  }
  JsonWriter refused(JsonWriter::Style::kCompact);
  EXPECT_FALSE(write_json_text_cut(refused, R"({"a":)").ok());
  EXPECT_EQ(refused.str(), "");
}

TEST(PrintJsonText, WritesInPiecesAndReportsTheFailedWrite) {
  std::string big = "[";
  for (int i = 0; i < 20000; ++i) big += std::string(i ? "," : "") + R"({"i":)" + std::to_string(i) + R"(,"s":"text"})";
  big += "]";
  std::ostringstream out;
  ASSERT_TRUE(print_json_text(out, big).ok());
  EXPECT_EQ(out.str(), to_pretty(*parse_value(big)) + "\n");

  std::ostringstream broken;
  broken.setstate(std::ios::badbit);
  Status s = print_json_text(broken, big);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "write JSON");

  // A text that is no document prints nothing, not even the line feed.
  std::ostringstream none;
  EXPECT_FALSE(print_json_text(none, big + ",").ok());
  EXPECT_EQ(none.str(), "");
}

TEST(MemberWriters, WriteCommasAndRefuseOutsideAnObject) {
  JsonWriter w;
  w.begin_object();
  ASSERT_TRUE(json_field_u64(w, "checked_at", 0).ok());
  ASSERT_TRUE(json_field_opt_string(w, "latest", std::string("1.2.3")).ok());
  ASSERT_TRUE(json_field_opt_string(w, "none", std::nullopt).ok());
  w.end_object();
  EXPECT_EQ(w.str(), R"({"checked_at":0,"latest":"1.2.3","none":null})");

  JsonWriter top;
  EXPECT_FALSE(json_field_u64(top, "k", 1).ok());
  JsonWriter in_array;
  in_array.begin_array();
  EXPECT_FALSE(json_field_u64(in_array, "k", 1).ok());
}

TEST(RecordEncoding, DeclarationOrderAbsentOptionalsLeftOut) {
  testing::Cred c;
  c.access_token = "tok\"en";
  c.auth_base_url = "https://auth";
  EXPECT_EQ(encode_compact(c), R"({"access_token":"tok\"en","auth_base_url":"https://auth","access_expires_at":0})");
  c.token_prefix = "tp";
  c.refresh_token = "r";
  EXPECT_EQ(encode_pretty(c),
            "{\n"
            "  \"access_token\": \"tok\\\"en\",\n"
            "  \"refresh_token\": \"r\",\n"
            "  \"auth_base_url\": \"https://auth\",\n"
            "  \"access_expires_at\": 0,\n"
            "  \"token_prefix\": \"tp\"\n"
            "}");

  testing::Slots idx;
  idx.slots["persona:b"].access_expires_at = 7;
  idx.slots["default"].token_id = "t1";
  EXPECT_EQ(encode_pretty(idx),
            "{\n"
            "  \"slots\": {\n"
            "    \"default\": {\n"
            "      \"token_id\": \"t1\",\n"
            "      \"access_expires_at\": 0\n"
            "    },\n"
            "    \"persona:b\": {\n"
            "      \"access_expires_at\": 7\n"
            "    }\n"
            "  }\n"
            "}");
  EXPECT_EQ(encode_pretty(testing::Slots{}), "{\n  \"slots\": {}\n}");
}

}  // namespace
}  // namespace orvel::json
