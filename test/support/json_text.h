#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

#include "lib/base/json/json.h"
#include "test/support/file_state.h"

namespace orvel::test_support {

/// The value of JSON text a test wrote itself: text that does not read fails
/// the test and gives null.
inline json::Value json_text(std::string_view text) {
  Result<json::Value> value = json::parse_value(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? *value : json::Value();
}

/// The JSON a file holds, or an empty object when it is not there.
inline json::Value json_file(const std::filesystem::path& path) {
  if (!std::filesystem::exists(path)) return json::Value::object();
  return json::Value::parse(testing::slurp(path));
}

}  // namespace orvel::test_support
