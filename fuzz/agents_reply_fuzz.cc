// Replies to an attribution lookup, as the code-review service might send
// them, through the reading of the reply and what is printed of it. None may
// crash; only a 404 prints "not tagged", and a 200 prints its body.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/json/json.h"
#include "src/agents/agents_reply.h"
#include "src/client/http.h"

namespace {

constexpr std::uint16_t kStatuses[] = {200, 201, 204, 401, 404, 500};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.empty()) return 0;
  const std::uint16_t status = kStatuses[static_cast<unsigned char>(bytes[0]) % std::size(kStatuses)];
  auto reply = orvel::read_response(orvel::http::Reply{status, {}, std::string(bytes.substr(1))});
  if (!reply) return 0;
  const nlohmann::ordered_json* body = &reply->body;

  orvel::StringOutput out;
  const orvel::Status printed = orvel::print_agents_reply(out, *reply);
  if (out.text() == "not tagged\n" && status != 404) __builtin_trap();
  if (status == 200) {
    if (!printed.ok()) __builtin_trap();
    auto again = orvel::json::parse_value(out.text());
    if (!again || *again != *body) __builtin_trap();
  } else if (printed.ok() != (out.text() == "not tagged\n")) {
    __builtin_trap();
  }
  return 0;
}
