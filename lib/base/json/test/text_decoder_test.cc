/*
 * Checks the strict text decoder and the generic value parser: how numbers are typed, integer
 * range checks with positioned messages, the nesting limit, duplicate keys, raw values, and
 * records read from text versus from an already parsed value. Text errors end with a line and a
 * column, and the column is the last character the decoder consumed. Value errors carry no
 * position. Both paths must yield the same record for the same input.
 */
#include "lib/base/json/text_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/base/json/test/test_records.h"

namespace orvel::json::testing {
namespace {

using J = nlohmann::ordered_json;

TEST(NumberClassification, IntegersFloatsAndEdges) {
  struct Case {
    const char* text;
    J::value_t type;
    const char* written;
  };
  for (const Case& c : {
           // Non-negative integers come out unsigned and negative ones signed. Past either range,
           // or with a signed zero, a fraction or an exponent, a number becomes a float. "1e-400"
           // underflows to zero and keeps its sign. An exponent too large to hold is an error at
           // the last of its 22 characters.
           Case{"0", J::value_t::number_unsigned, "0"},
           Case{"18446744073709551615", J::value_t::number_unsigned, "18446744073709551615"},
           Case{"18446744073709551616", J::value_t::number_float, "1.8446744073709552e19"},
           Case{"-1", J::value_t::number_integer, "-1"},
           Case{"-9223372036854775808", J::value_t::number_integer, "-9223372036854775808"},
           Case{"-9223372036854775809", J::value_t::number_float, "-9.223372036854776e18"},
           Case{"-0", J::value_t::number_float, "-0.0"},
           Case{"1.0", J::value_t::number_float, "1.0"},
           Case{"1e2", J::value_t::number_float, "100.0"},
           Case{"1E+2", J::value_t::number_float, "100.0"},
           Case{"2.5e-3", J::value_t::number_float, "0.0025"},
           Case{"1e-400", J::value_t::number_float, "0.0"},
           Case{"-1e-400", J::value_t::number_float, "-0.0"},
           Case{"0.1e999999999999999999", J::value_t::number_float, "<error>"},
           Case{"123456789012345678901234567890", J::value_t::number_float, "1.2345678901234568e29"},
       }) {
    auto v = parse_value(c.text);
    if (std::string(c.written) == "<error>") {
      ASSERT_FALSE(v.ok()) << c.text;
      EXPECT_EQ(v.error().message(), "number out of range at line 1 column 22");
      continue;
    }
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.error().message();
    EXPECT_EQ(v->type(), c.type) << c.text;
    // to_compact shows the stored type, so 1e2 comes back as 100.0 rather than 100.
    EXPECT_EQ(to_compact(*v), c.written) << c.text;
  }
}

TEST(NumberClassification, IntegerReadersRefuseOutOfRangeAndFloats) {
  EXPECT_EQ(decode_text<std::uint32_t>("4294967295").value(), 4294967295u);
  // 4294967296 is one past the u32 maximum, and column 10 is its last digit.
  EXPECT_EQ(decode_text<std::uint32_t>("4294967296").error().message(),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 10");
  // "-0" is stored as a float, so it fails as the wrong type rather than the wrong value.
  EXPECT_EQ(decode_text<std::uint32_t>("-0").error().message(),
            "invalid type: floating point `-0.0`, expected u32 at line 1 column 2");
  EXPECT_EQ(decode_text<std::int64_t>("9223372036854775808").error().message(),
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
  EXPECT_EQ(decode_text<std::int64_t>("-9223372036854775808").value(), INT64_MIN);
  EXPECT_EQ(decode_text<std::uint64_t>("1e3").error().message(),
            "invalid type: floating point `1000.0`, expected u64 at line 1 column 3");
  EXPECT_EQ(decode_text<std::uint64_t>("\"5\"").error().message(),
            "invalid type: string \"5\", expected u64 at line 1 column 3");
  // The double reader accepts an integer and widens it.
  EXPECT_EQ(decode_text<double>("3").value(), 3.0);
  EXPECT_EQ(decode_text<double>("true").error().message(), "invalid type: boolean `true`, expected f64 at line 1 column 4");
  // The same from a parsed value, without positions.
  EXPECT_EQ(decode_value<std::uint64_t>(J(1.5)).error().message(), "invalid type: floating point `1.5`, expected u64");
  // A signed -1 fails u64 on range, not on type.
  EXPECT_EQ(decode_value<std::uint64_t>(J(-1)).error().message(), "invalid value: integer `-1`, expected u64");
  // 1 << 40 is 1099511627776, which is past the u32 range.
  EXPECT_EQ(decode_value<std::uint32_t>(J(1ull << 40)).error().message(),
            "invalid value: integer `1099511627776`, expected u32");
}

// Builds `levels` copies of `open`, then `inner`, then as many copies of `close`.
std::string nested(int levels, const char* open, const char* close, const char* inner = "") {
  std::string s;
  for (int i = 0; i < levels; ++i) s += open;
  s += inner;
  for (int i = 0; i < levels; ++i) s += close;
  return s;
}

TEST(NestingLimit, Accepts127AndRefuses128Everywhere) {
  EXPECT_TRUE(parse_value(nested(127, "[", "]")).ok());
  // Each bracket is one character, so the 128th bracket, and the error, land at column 128.
  EXPECT_EQ(parse_value(nested(128, "[", "]")).error().message(), "recursion limit exceeded at line 1 column 128");
  EXPECT_TRUE(parse_value(nested(127, "{\"a\":", "}", "1")).ok());
  // Each `{"a":` is five characters, so the 128th opening brace sits at column 636, which is 127
  // times 5 plus 1.
  EXPECT_EQ(parse_value(nested(128, "{\"a\":", "}", "1")).error().message(),
            "recursion limit exceeded at line 1 column 636");
  // A skipped member and a kept raw value count their depth from the record.
  std::string skipped = "{\"x\":" + nested(126, "[", "]") + ",\"slots\":{}}";
  EXPECT_TRUE(decode_text<Slots>(skipped).ok());
  skipped = "{\"x\":" + nested(127, "[", "]") + ",\"slots\":{}}";
  // The record object counts as one level. `{"x":` takes columns 1 to 5, and 127 brackets after it
  // reach depth 128, with the 127th bracket at column 132. With 126 brackets the depth is 127,
  // which passes.
  EXPECT_EQ(decode_text<Slots>(skipped).error().message(), "recursion limit exceeded at line 1 column 132");
  EXPECT_FALSE(decode_text<RawJson>(nested(128, "[", "]")).ok());
  EXPECT_TRUE(decode_text<RawJson>(nested(127, "[", "]")).ok());
  // A hostile depth far beyond the limit stops at the limit, not the stack.
  EXPECT_FALSE(parse_value(std::string(1'000'000, '[')).ok());
  EXPECT_FALSE(decode_text<Slots>("{\"x\":" + std::string(1'000'000, '[')).ok());
}

TEST(GenericValue, KeepsOrderAndLaterDuplicateInFirstPlace) {
  auto v = parse_value(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v.ok());
  // The later "b" replaces the earlier value but keeps the first key's place.
  EXPECT_EQ(to_compact(*v), R"({"b":3,"a":2})");
  EXPECT_EQ(parse_value("[1,2").error().message(), "EOF while parsing a list at line 1 column 4");
  // The escapes, including a surrogate pair, must decode to the UTF-8 bytes given.
  EXPECT_EQ(parse_value("\"\\u00e9\\ud83d\\ude00\"").value(), J("é\xf0\x9f\x98\x80"));
  EXPECT_EQ(parse_value("nul").error().message(), "EOF while parsing a value at line 1 column 3");
  EXPECT_EQ(parse_value("[1] [").error().message(), "trailing characters at line 1 column 5");
  EXPECT_EQ(parse_value("\xef\xbb\xbf{}").error().message(), "expected value at line 1 column 1");
}

TEST(RawValue, KeptCompactWithItsNumberTextFromTextNormalizedFromValue) {
  struct Holder {
    // Holds a member's JSON as text. The path is read from a JSON string.
    RawJson payload;
    std::filesystem::path root;
  };
  static const auto d = RecordDescriptor<Holder>("Holder")
                            .required("payload", &Holder::payload)
                            .required("root", &Holder::root);
  // Spaces inside and around the payload exercise the compaction the next checks expect.
  TextDecoder t(R"({"payload": { "a" : [1, 2.50] } ,"root":"/src"})");
  Holder h;
  ASSERT_TRUE(d.shape().read_text(t, &h).ok());
  // The white space between tokens goes; the number keeps its text.
  EXPECT_EQ(h.payload.text, R"({"a":[1,2.50]})");
  EXPECT_EQ(h.root, std::filesystem::path("/src"));
  JsonWriter w;
  d.shape().write(w, &h);
  // Writing splices the raw text in unchanged, so 2.50 survives the round trip.
  EXPECT_EQ(w.str(), R"({"payload":{"a":[1,2.50]},"root":"/src"})");

  Holder from_value;
  ASSERT_TRUE(d.shape().read_value(J::parse(R"({"payload":{ "a" : [1, 2.50] },"root":"/r"})"), &from_value).ok());
  // From a parsed value the number has already become 2.5, so the raw text is regenerated from it.
  EXPECT_EQ(from_value.payload.text, R"({"a":[1,2.5]})");

  TextDecoder bad(R"({"payload":1,"root":7})");
  auto s = d.shape().read_text(bad, &h);
  ASSERT_FALSE(s.ok());
  // The raw member accepts the integer 1, but the path needs a string, and the 7 is the 21st
  // character.
  EXPECT_EQ(s.error().text(), "invalid type: integer `7`, expected path string at line 1 column 21");
}

TEST(FromValue, PositionalAndObjectForms) {
  // The array form fills members in descriptor order. The fourth element sets access_expires_at,
  // and the missing trailing optionals stay empty.
  auto c = decode_value<Cred>(J::parse(R"(["tok",null,"https://a",5])"));
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->access_expires_at, 5u);
  EXPECT_FALSE(c->refresh_token.has_value());
  // Credential has seven members, so an eighth element is refused.
  EXPECT_EQ(decode_value<Cred>(J::parse(R"(["t",null,"u",0,null,null,null,8])")).error().message(),
            "invalid length 8, expected fewer elements in array");
  EXPECT_EQ(decode_value<Cred>(J::parse(R"(["t"])")).error().message(),
            "invalid length 2, expected struct Credential with 7 elements");
  EXPECT_EQ(decode_value<Cred>(J::parse(R"({})")).error().message(), "missing field `access_token`");
  EXPECT_EQ(decode_value<Cred>(J("x")).error().message(), "invalid type: string \"x\", expected struct Credential");
  // WireError refuses unknown keys, and the message lists the accepted ones in descriptor order.
  EXPECT_EQ(decode_value<WireError>(J::parse(R"({"code":"source_changed","message":"m","zz":null})")).error().message(),
            "unknown field `zz`, expected one of `code`, `message`, `source_id`, `logical_path`");
  EXPECT_EQ(decode_value<WireError>(J::parse(R"({"code":"x","message":"m"})")).error().message(),
            "unknown variant `x`, expected one of `source_unavailable`, `source_changed`, `source_tool_denied`");
  // An enum also reads from a single-key map with null content, and a null optional is taken as
  // absent.
  auto w = decode_value<WireError>(J::parse(R"({"code":{"source_changed":null},"message":"m","source_id":null})"));
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w->code, ErrorCode::kSourceChanged);
}

TEST(TextAndValue, DecodeTheSameRecord) {
  // The unknown member with nested content is skipped, the keys come in an order other than the
  // descriptor's, and the access expiry is the uint64 maximum.
  const char* text =
      R"({"token_prefix":"p","access_token":"a\"b","unknown":{"deep":[1,{"x":null}]},"auth_base_url":"u",)"
      R"("refresh_token":null,"access_expires_at":18446744073709551615})";
  auto from_text = decode_text<Cred>(text);
  auto from_value = decode_value<Cred>(J::parse(text));
  ASSERT_TRUE(from_text.ok()) << from_text.error().message();
  ASSERT_TRUE(from_value.ok());
  EXPECT_EQ(*from_text, *from_value);
  // Written output follows descriptor order and leaves out absent and null optionals.
  EXPECT_EQ(encode_compact(*from_text),
            R"({"access_token":"a\"b","auth_base_url":"u","access_expires_at":18446744073709551615,"token_prefix":"p"})");
  // The pretty form must decode back to the same record.
  EXPECT_EQ(decode_text<Cred>(encode_pretty(*from_text)).value(), *from_text);
}

}  // namespace
}  // namespace orvel::json::testing
