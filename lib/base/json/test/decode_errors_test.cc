/*
 * Checks the exact message and position that decode_text reports when text fails to decode into
 * the test records Cred, Slots, WireError and OneField. The Cred cases sit in a table that feeds a
 * parameterized suite, one test per row. The other records are checked in plain tests. error_of
 * turns every decode into one string that can be compared, so a message and its position are
 * checked together in a single equality.
 */
#include <gtest/gtest.h>

#include <string>

#include "lib/base/json/test/test_records.h"

namespace orvel::json::testing {
namespace {

// One row of the table: an input, and the full message, position included, that decoding it as
// Cred must give.
struct Case {
  const char* input;
  const char* error;
};

// A successful decode gives "<decoded>", which no expected message equals, so an input that
// wrongly decodes fails its check instead of passing unnoticed.
template <class T>
std::string error_of(std::string_view text) {
  auto r = decode_text<T>(text);
  if (r.ok()) return "<decoded>";
  return r.error().message();
}

// Each Case given to the Table instantiation below runs MessageAndPosition once, as its own named
// test.
class CredentialErrors : public ::testing::TestWithParam<Case> {};

TEST_P(CredentialErrors, MessageAndPosition) {
  // The input is streamed on failure so that a failing row names itself.
  EXPECT_EQ(error_of<Cred>(GetParam().input), GetParam().error) << "input: " << GetParam().input;
}

// Positions count the characters read on the failing line. For example, "{}" reports the missing
// field at column 2, after the closing brace, and the empty input reports column 0.
// 18446744073709551616, one past the u64 maximum, is read as the float 1.8446744073709552e19 and
// refused by type. A leading surrogate followed by a non-surrogate escape fails at column 29,
// after the second escape.
INSTANTIATE_TEST_SUITE_P(
    Table, CredentialErrors,
    ::testing::Values(
        Case{"", "EOF while parsing a value at line 1 column 0"},
        Case{"  \n ", "EOF while parsing a value at line 2 column 1"},
        Case{"{}", "missing field `access_token` at line 1 column 2"},
        Case{R"(["abc"])", "invalid length 2, expected struct Credential with 7 elements at line 1 column 7"},
        Case{R"([])", "invalid length 0, expected struct Credential with 7 elements at line 1 column 2"},
        Case{R"(["a",null,"u"])", "invalid length 3, expected struct Credential with 7 elements at line 1 column 14"},
        Case{R"("abc")", "invalid type: string \"abc\", expected struct Credential at line 1 column 5"},
        Case{"null", "invalid type: null, expected struct Credential at line 1 column 4"},
        Case{"true", "invalid type: boolean `true`, expected struct Credential at line 1 column 4"},
        Case{"12", "invalid type: integer `12`, expected struct Credential at line 1 column 2"},
        Case{R"({"access_token":5})", "invalid type: integer `5`, expected a string at line 1 column 17"},
        Case{R"({"access_token":"a","access_token":"b"})", "duplicate field `access_token` at line 1 column 34"},
        Case{R"({"refresh_token":null,"refresh_token":null})", "duplicate field `refresh_token` at line 1 column 37"},
        Case{R"({"Access_token":"a","auth_base_url":"u","access_expires_at":0})",
             "missing field `access_token` at line 1 column 62"},
        Case{R"({"access_token":"a","auth_base_url":"u"})", "missing field `access_expires_at` at line 1 column 40"},
        Case{R"({"access_token":"a","auth_base_url":"u","access_expires_at":-1})",
             "invalid value: integer `-1`, expected u64 at line 1 column 62"},
        Case{R"({"access_token":"a","auth_base_url":"u","access_expires_at":1.0})",
             "invalid type: floating point `1.0`, expected u64 at line 1 column 63"},
        Case{R"({"access_token":"a","auth_base_url":"u","access_expires_at":1.5})",
             "invalid type: floating point `1.5`, expected u64 at line 1 column 63"},
        Case{R"({"access_token":"a","auth_base_url":"u","access_expires_at":18446744073709551616})",
             "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 80"},
        Case{R"({"access_token":"a","auth_base_url":"u","access_expires_at":null})",
             "invalid type: null, expected u64 at line 1 column 64"},
        Case{R"(["a",null,"u",0,null,null,null,1])", "trailing characters at line 1 column 32"},
        Case{R"(["a",null,"u",0,])", "trailing comma at line 1 column 17"},
        Case{R"({"access_token":"a",})", "trailing comma at line 1 column 21"},
        Case{R"({"access_token":"a","auth_base_url":"u","access_expires_at":0} x)", "trailing characters at line 1 column 64"},
        Case{"{\"access_token\"\n:\"a\" \"b\"", "expected `,` or `}` at line 2 column 6"},
        Case{R"({"access_token" "a"})", "expected `:` at line 1 column 17"},
        Case{R"({access_token:1})", "key must be a string at line 1 column 2"},
        Case{R"({"access_token":"a)", "EOF while parsing a string at line 1 column 18"},
        Case{R"({"access_token":"a")", "EOF while parsing an object at line 1 column 19"},
        Case{R"(["a")", "EOF while parsing a list at line 1 column 4"},
        Case{R"(["a" "b"])", "expected `,` or `]` at line 1 column 6"},
        Case{R"({"x":tru})", "expected ident at line 1 column 9"},
        Case{R"({"x":})", "expected value at line 1 column 6"},
        Case{R"({"x":[1,]})", "expected value at line 1 column 9"},
        Case{R"({"access_token":"a\qb"})", "invalid escape at line 1 column 20"},
        Case{"{\"access_token\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 19"},
        Case{R"({"access_token":"\ud800"})", "lone leading surrogate in hex escape at line 1 column 23"},
        Case{R"({"access_token":"\ud800\n"})", "lone leading surrogate in hex escape at line 1 column 23"},
        Case{R"({"access_token":"\ud800)", "EOF while parsing a string at line 1 column 23"},
        Case{R"({"access_token":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 29"},
        Case{R"({"access_token":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 23"},
        Case{R"({"access_token":"\u12"})", "invalid escape at line 1 column 23"},
        Case{R"({"access_token":01})", "invalid number at line 1 column 18"},
        Case{R"({"access_expires_at":1e400})", "number out of range at line 1 column 26"},
        Case{R"({"access_expires_at":-})", "invalid number at line 1 column 23"},
        Case{R"({"access_expires_at":1.})", "invalid number at line 1 column 24"},
        Case{"{\"access_token\":\"\xff\"}", "invalid unicode code point at line 1 column 19"}));

// A slots map given as null is refused rather than taken as empty, and a null inside a slot fails
// at its u64 field. The list form [{}, 1] stops at column 6, so the list form of SlotIndex takes
// one element.
TEST(SlotIndexErrors, NullSlotsIsNotAMap) {
  EXPECT_EQ(error_of<Slots>(R"({"slots":null})"), "invalid type: null, expected a map at line 1 column 13");
  EXPECT_EQ(error_of<Slots>(R"({"slots":{"default":{"access_expires_at":null}}})"),
            "invalid type: null, expected u64 at line 1 column 45");
  EXPECT_EQ(error_of<Slots>(R"({"slots":{},"slots":{}})"), "duplicate field `slots` at line 1 column 19");
  EXPECT_EQ(error_of<Slots>(R"([{}, 1])"), "trailing characters at line 1 column 6");
  EXPECT_EQ(error_of<Slots>(R"(5)"), "invalid type: integer `5`, expected struct SlotIndex at line 1 column 1");
}

// An unknown key such as "other" is skipped along with its whole value, nested nulls included, so
// each of these forms decodes to an empty index.
TEST(SlotIndexErrors, EmptyFormsDecodeToEmptyIndex) {
  for (const char* text : {"{}", "[]", "[{}]", R"({"other":[1,{"a":null}]})"}) {
    auto r = decode_text<Slots>(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error().message();
    EXPECT_TRUE(r->slots.empty());
  }
}

// Unlike Slots, WireError refuses unknown fields and lists its four in declaration order. code is
// a named variant: a bare number there gives "expected value" at column 9. In the map form, the
// variant needs a unit value, and a second key in that map fails at column 30.
TEST(WireRecordErrors, UnknownFieldsAndVariants) {
  EXPECT_EQ(error_of<WireError>(R"({"code":"source_changed","message":"m","x":1})"),
            "unknown field `x`, expected one of `code`, `message`, `source_id`, `logical_path` at line 1 column 42");
  EXPECT_EQ(error_of<WireError>(R"({"code":"nope","message":"m"})"),
            "unknown variant `nope`, expected one of `source_unavailable`, `source_changed`, `source_tool_denied` "
            "at line 1 column 14");
  EXPECT_EQ(error_of<WireError>(R"({"code":5})"), "expected value at line 1 column 9");
  EXPECT_EQ(error_of<WireError>(R"({"code":{"source_changed":1}})"),
            "invalid type: integer `1`, expected unit at line 1 column 27");
  EXPECT_EQ(error_of<WireError>(R"({"code":{"source_changed":null,"x":null}})"), "expected value at line 1 column 30");
  EXPECT_EQ(error_of<WireError>(R"(["source_changed"])"),
            "invalid length 1, expected struct SourceErrorV1 with 4 elements at line 1 column 18");
  // The message says "1 element", singular, when the record has a single field.
  EXPECT_EQ(error_of<OneField>(R"([])"),
            "invalid length 0, expected struct SourceStructureArgumentsV1 with 1 element at line 1 column 2");
}

// A found name or string is the input's own text: a huge one is cut as the
// program cuts every outside value it quotes, so a message stays readable.
TEST(WireRecordErrors, FoundTextIsQuotedCut) {
  // Each found name or string here is 1 << 20 = 1048576 characters long, and only its first 300
  // appear, followed by U+2026.
  const std::string huge(1 << 20, 'n');
  const std::string cut = std::string(300, 'n') + "\u2026";
  // Column: the nine characters {"code":" plus the name plus its closing quote give huge.size() +
  // 10.
  EXPECT_EQ(error_of<WireError>(R"({"code":")" + huge + R"(","message":"m"})"),
            "unknown variant `" + cut + "`, expected one of `source_unavailable`, `source_changed`, "
            "`source_tool_denied` at line 1 column " + std::to_string(huge.size() + 10));
  // The forty characters before the unknown key, its text and its closing quote give huge.size() +
  // 41.
  EXPECT_EQ(error_of<WireError>(R"({"code":"source_changed","message":"m",")" + huge + R"(":1})"),
            "unknown field `" + cut + "`, expected one of `code`, `message`, `source_id`, `logical_path` at line 1 "
            "column " + std::to_string(huge.size() + 41));
  // For a found string, the ellipsis follows the closing quote. In the next case, the first \n and
  // 299 letters fill the 300 characters, so the final \n is dropped. Its column 305 counts both
  // quotes and both two-character escapes as written.
  EXPECT_EQ(error_of<Cred>('"' + huge + '"'), "invalid type: string \"" + std::string(300, 'n') +
                                                  "\"\u2026, expected struct Credential at line 1 column " +
                                                  std::to_string(huge.size() + 2));
  // The escapes of a control count as the one character they stand for.
  EXPECT_EQ(error_of<Cred>(R"("\n)" + std::string(299, 'n') + R"(\n")"),
            "invalid type: string \"\\n" + std::string(299, 'n') + "\"\u2026, expected struct Credential at line 1 "
            "column 305");
}

}  // namespace
}  // namespace orvel::json::testing
