// Any bytes as the content of an import file: refused for its size, its
// encoding, a repeated key or as not JSON, or accepted as a body that reads
// as the same value as the file and is already in its compact form. The
// same text as a plan with a nickname set: the object gains that member and
// nothing else changes. A number past a double's range goes as written: the
// body then reads no better than the file, for the same reason, unless the
// nickname took that number's place.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/json/as_written.h"
#include "lib/base/json/json.h"
#include "src/quarin/views/bulk_import.h"

namespace {

bool out_of_range(const orvel::Result<orvel::json::Value>& value) {
  return !value && value.error().message().starts_with("number out of range");
}

// Both read as the same value, or neither reads, for a number's magnitude.
bool same_value(const orvel::Result<orvel::json::Value>& a, const orvel::Result<orvel::json::Value>& b) {
  if (a && b) return *a == *b;
  return out_of_range(a) && out_of_range(b);
}

void check_body(std::string_view content, const orvel::Result<std::string>& body) {
  if (!body) return;
  const orvel::Result<orvel::json::Value> sent = orvel::json::parse_value(*body);
  const orvel::Result<orvel::json::Value> read = orvel::json::parse_value(content);
  if (!same_value(sent, read)) __builtin_trap();
  const orvel::Result<std::string> again = orvel::json::compact_as_written(*body);
  if (!again || *again != *body) __builtin_trap();
}

void check_plan_nickname(std::string_view content) {
  const orvel::Result<std::string> compact = orvel::json::compact_as_written(content);
  if (!compact) return;
  const std::string body = orvel::json::set_member_as_written(*compact, "nickname", R"("n\u0001")");
  const orvel::Result<orvel::json::Value> sent = orvel::json::parse_value(body);
  orvel::Result<orvel::json::Value> expected = orvel::json::parse_value(content);
  // The nickname may take the place of the one number that read as out of
  // range; a body that reads then holds the file's other values, unchecked.
  if (!expected) {
    if (!out_of_range(expected) || !(sent || out_of_range(sent))) __builtin_trap();
    return;
  }
  if (!sent) __builtin_trap();
  if (expected->is_object()) (*expected)["nickname"] = "n\u0001";
  if (*sent != *expected) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  check_body(content, orvel::quarin::decode_import("imports.json", content, size));
  check_body(content, orvel::quarin::decode_import("-", content, size));
  check_plan_nickname(content);
  return 0;
}
