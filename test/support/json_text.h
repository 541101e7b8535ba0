#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "lib/base/json/json.h"

namespace orvel::test_support {

/// The value of JSON text a test wrote itself: text that does not read fails
/// the test and gives null.
inline json::Value json_text(std::string_view text) {
  Result<json::Value> value = json::parse_value(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? *value : json::Value();
}

}  // namespace orvel::test_support
