#include "lib/base/json/lenient_member.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orvel::json {
namespace {

using Value = nlohmann::ordered_json;

TEST(LenientMember, TakesAStringMemberInPlace) {
  const Value reply = {{"name", "ada"}, {"empty", ""}};
  const std::string* name = string_member(reply, "name");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name, &reply["name"].get_ref<const std::string&>());
  EXPECT_EQ(string_member_or(reply, "name", "?"), "ada");
  // Present but empty is not missing.
  EXPECT_EQ(string_member_or(reply, "empty", "?"), "");
}

TEST(LenientMember, AnyOtherShapeIsMissing) {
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

}  // namespace
}  // namespace orvel::json
