/*
 * Checks the lenient member readers over both parsed and hand-built nlohmann values. Each reader
 * looks up one key of an object and yields the member only when it has that reader's own JSON
 * type; otherwise it yields nothing or the caller's fallback. A wrong type, a null, an absent key
 * and a value that is no object all read as missing, though `member` and `member_is_set` still
 * tell a present null apart. Whole-number readers follow the type the strict parser stored, so the
 * written form and the range decide, as the last test traces.
 */
#include "lib/base/json/lenient_member.h"

#include <cstdint>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/base/json/json.h"

namespace orvel::json {
namespace {

using Value = nlohmann::ordered_json;

// Parses with the strict reader. A failed parse is reported against the test and yields a null
// value, so the caller's checks still run and then fail as missing members.
Value parsed(std::string_view text) {
  Result<Value> v = parse_value(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : Value();
}

TEST(LenientMember, TakesAStringMemberInPlace) {
  const Value reply = {{"name", "ada"}, {"empty", ""}};
  const std::string* name = string_member(reply, "name");
  ASSERT_NE(name, nullptr);
  // Matching addresses show that the string comes back in place inside the reply, not as a copy.
  EXPECT_EQ(name, &reply["name"].get_ref<const std::string&>());
  EXPECT_EQ(string_member_or(reply, "name", "?"), "ada");
  // Present but empty is not missing.
  EXPECT_EQ(string_member_or(reply, "empty", "?"), "");
}

TEST(LenientMember, AnyOtherShapeIsMissing) {
  // The non-object shapes carry the text "key" as an element or as themselves, and the object
  // holds "key" only nested under `inner`. A reader that matched on contents rather than on a
  // direct member would be caught.
  const Value object = {{"number", 1}, {"null", nullptr}, {"list", {"a"}}, {"inner", {{"key", "deep"}}}};
  const Value shapes[] = {object, Value::array({"key"}), Value("key"), Value(), Value(7)};
  for (const Value& v : shapes) {
    SCOPED_TRACE(v.dump());
    for (const char* key : {"key", "number", "null", "list", "inner", "absent"}) {
      EXPECT_EQ(string_member(v, key), nullptr) << key;
      EXPECT_EQ(string_member_or(v, key, "-"), "-") << key;
    }
  }
}

// One member of each type, read by every reader: each takes its own type
// only, and a null is missing to all but `member`.
TEST(LenientMember, EachReaderTakesItsOwnTypeOnly) {
  // Parsed from text so that `u` is stored as an unsigned integer and `i` as a signed one, which
  // is what the int64 and uint64 columns depend on.
  const Value doc = parsed(R"({"s":"text","i":-3,"u":7,"f":2.5,"t":true,"o":{"k":1},"a":[1],"z":null})");
  struct Row {
    const char* key;
    bool is_string, is_int64, is_uint64, is_number, is_bool, is_object, is_array, is_set;
  };
  // Columns follow the Row fields. `u` (7) is both int64 and uint64 since it fits both, while `i`
  // (-3) fits only int64. `f` (2.5) is a number but no whole number, and `z` is present yet not
  // set.
  const Row rows[] = {
      {"s", true, false, false, false, false, false, false, true},
      {"i", false, true, false, true, false, false, false, true},
      {"u", false, true, true, true, false, false, false, true},
      {"f", false, false, false, true, false, false, false, true},
      {"t", false, false, false, false, true, false, false, true},
      {"o", false, false, false, false, false, true, false, true},
      {"a", false, false, false, false, false, false, true, true},
      {"z", false, false, false, false, false, false, false, false},
      {"absent", false, false, false, false, false, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    // Every key except `absent` exists in `doc`, including the null `z`, so `member` must return
    // non-null for it.
    const bool present = std::string_view(row.key) != "absent";
    ASSERT_EQ(member(doc, row.key) != nullptr, present);
    if (present) {
      EXPECT_EQ(member(doc, row.key), &doc[row.key]);
    }
    EXPECT_EQ(member_is_set(doc, row.key), row.is_set);
    EXPECT_EQ(string_member(doc, row.key) != nullptr, row.is_string);
    EXPECT_EQ(int64_member(doc, row.key).has_value(), row.is_int64);
    EXPECT_EQ(uint64_member(doc, row.key).has_value(), row.is_uint64);
    EXPECT_EQ(number_member(doc, row.key).has_value(), row.is_number);
    EXPECT_EQ(bool_member(doc, row.key).has_value(), row.is_bool);
    EXPECT_EQ(object_member(doc, row.key) != nullptr, row.is_object);
    EXPECT_EQ(array_member(doc, row.key) != nullptr, row.is_array);
    // A present member is taken in place, not copied.
    if (row.is_object) {
      EXPECT_EQ(&object_member_or_empty(doc, row.key), &doc[row.key]);
    }
    if (row.is_array) {
      EXPECT_EQ(&array_member_or_empty(doc, row.key), &doc[row.key]);
    }
    // For every other type, the fallbacks compare equal to a fresh empty object or array.
    if (!row.is_object) {
      EXPECT_EQ(object_member_or_empty(doc, row.key), Value::object());
    }
    if (!row.is_array) {
      EXPECT_EQ(array_member_or_empty(doc, row.key), Value::array());
    }
  }
  // `f` holds 2.5, which no integer reader takes, so 9 comes back. `i` holds -3, below uint64's
  // range, so 9u comes back. `u` holds 7, which the number reader widens to 7.0, and the string
  // `s` gives the fallback 9.0.
  EXPECT_EQ(int64_member_or(doc, "i", 9), -3);
  EXPECT_EQ(int64_member_or(doc, "f", 9), 9);
  EXPECT_EQ(uint64_member_or(doc, "u", 9), 7u);
  EXPECT_EQ(uint64_member_or(doc, "i", 9), 9u);
  EXPECT_EQ(number_member_or(doc, "f", 9), 2.5);
  EXPECT_EQ(number_member_or(doc, "u", 9), 7.0);
  EXPECT_EQ(number_member_or(doc, "s", 9), 9.0);
  // A false that is there is not the fallback.
  EXPECT_EQ(bool_member_or(parsed(R"({"b":false})"), "b", true), false);
  EXPECT_EQ(bool_member_or(doc, "t", false), true);
  // The null `z` is no boolean, so the fallback true is returned.
  EXPECT_EQ(bool_member_or(doc, "z", true), true);
}

TEST(LenientMember, AValueThatIsNoObjectHasNoMembers) {
  // Includes an array holding "key" and the plain string "key": neither has members, whatever it
  // contains.
  const Value shapes[] = {Value::array({"key", 1}), Value("key"), Value(), Value(7), Value(true)};
  for (const Value& v : shapes) {
    SCOPED_TRACE(v.dump());
    EXPECT_EQ(member(v, "key"), nullptr);
    EXPECT_FALSE(member_is_set(v, "key"));
    EXPECT_EQ(int64_member_or(v, "key", -5), -5);
    EXPECT_EQ(uint64_member_or(v, "key", 5), 5u);
    EXPECT_EQ(number_member_or(v, "key", 0.5), 0.5);
    EXPECT_EQ(bool_member_or(v, "key", true), true);
    EXPECT_EQ(object_member(v, "key"), nullptr);
    EXPECT_EQ(array_member(v, "key"), nullptr);
    EXPECT_TRUE(object_member_or_empty(v, "key").empty());
    EXPECT_TRUE(array_member_or_empty(v, "key").empty());
  }
}

// Whole numbers as the strict reader leaves them: only what was written as a
// whole number counts, and only within the type's range.
TEST(LenientMember, WholeNumbersKeepTheirWrittenFormAndRange) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::uint64_t kUMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* text;
    std::optional<std::int64_t> as_int64;
    std::optional<std::uint64_t> as_uint64;
  };
  // Each text is wrapped as {"n": text}. "5.0", "5e0" and "-0" are stored as floats, so neither
  // integer reader takes them even though their values are whole. 9223372036854775807 is kMax and
  // fits both types, while one more fits only uint64. 18446744073709551615 is kUMax, and one more
  // leaves uint64 as well. -9223372036854775808 is kMin and fits int64 alone.
  const Case cases[] = {
      {"0", 0, 0u},
      {"-1", -1, std::nullopt},
      {"5.0", std::nullopt, std::nullopt},
      {"5e0", std::nullopt, std::nullopt},
      {"-0", std::nullopt, std::nullopt},
      {"9223372036854775807", kMax, static_cast<std::uint64_t>(kMax)},
      {"9223372036854775808", std::nullopt, static_cast<std::uint64_t>(kMax) + 1},
      {"18446744073709551615", std::nullopt, kUMax},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"-9223372036854775808", kMin, std::nullopt},
      {"-9223372036854775809", std::nullopt, std::nullopt},
      {"\"7\"", std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Value doc = parsed(std::string(R"({"n":)") + c.text + "}");
    // The value readers and the member readers must agree on every case.
    EXPECT_EQ(int64_value(doc["n"]), c.as_int64);
    EXPECT_EQ(uint64_value(doc["n"]), c.as_uint64);
    EXPECT_EQ(int64_member(doc, "n"), c.as_int64);
    EXPECT_EQ(uint64_member(doc, "n"), c.as_uint64);
  }
  // A value built in code holds a non-negative integer as signed; it is the
  // same whole number.
  EXPECT_EQ(uint64_value(Value(std::int64_t{5})), 5u);
  // The reverse case: an unsigned 5 fits int64, so it reads as 5 there too.
  EXPECT_EQ(int64_value(Value(std::uint64_t{5})), 5);
}

}  // namespace
}  // namespace orvel::json
