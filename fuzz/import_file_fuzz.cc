// Any bytes as the content of an import file: refused for its size, its
// encoding, a repeated key or as not JSON, or accepted as a body that reads
// as the same value as the file and is already in its compact form. The
// same text as a plan with a nickname set: the object gains that member and
// nothing else changes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/json/as_written.h"
#include "lib/base/json/json.h"
#include "src/quarin/views/bulk_import.h"

namespace {

void check_body(std::string_view content, const orvel::Result<std::string>& body) {
  if (!body) return;
  const orvel::Result<orvel::json::Value> sent = orvel::json::parse_value(*body);
  const orvel::Result<orvel::json::Value> read = orvel::json::parse_value(content);
  if (!sent || !read || *sent != *read) __builtin_trap();
  const orvel::Result<std::string> again = orvel::json::compact_as_written(*body);
  if (!again || *again != *body) __builtin_trap();
}

void check_plan_nickname(std::string_view content) {
  const orvel::Result<std::string> compact = orvel::json::compact_as_written(content);
  if (!compact) return;
  const std::string body = orvel::json::set_member_as_written(*compact, "nickname", R"("n\u0001")");
  const orvel::Result<orvel::json::Value> sent = orvel::json::parse_value(body);
  orvel::Result<orvel::json::Value> expected = orvel::json::parse_value(content);
  if (!sent || !expected) __builtin_trap();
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
