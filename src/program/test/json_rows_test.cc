/*
 * Tests that json_rows gives pointers into the reply for an object or an array, an empty array as
 * no rows, and the same single error for every scalar.
 */
#include "src/program/json_rows.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace orvel {
namespace {

using nlohmann::ordered_json;

TEST(JsonRows, ObjectOrArrayBecomesRows) {
  const ordered_json object = ordered_json::parse(R"({"id": "a"})");
  auto rows = json_rows(object);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0], &object);  // a view into the reply, not a copy

  const ordered_json array = ordered_json::parse(R"([1, {"b": 2}, "three"])");
  rows = json_rows(array);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 3u);
  // Each row is the address of the array's own element, in order.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ((*rows)[i], &array[i]);

  // An empty object is still one row.
  EXPECT_TRUE(json_rows(ordered_json::parse("{}"))->size() == 1);
  EXPECT_TRUE(json_rows(ordered_json::parse("[]"))->empty());
}

TEST(JsonRows, ScalarsAreRefused) {
  // null and booleans are refused like numbers and strings, each with only the one message in the
  // chain.
  for (const char* text : {"5", "null", "true", "\"text\"", "1.5"}) {
    SCOPED_TRACE(text);
    auto rows = json_rows(ordered_json::parse(text));
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error().chain(), std::vector<std::string>{"expected JSON object or array"});
  }
}

}  // namespace
}  // namespace orvel
