// Arbitrary bytes as the auth host's answer to a sign-in's token request:
// reading them must never crash, anything refused is told as what the auth
// host answered, and a credential read from a body the generic reader takes
// too (it refuses what the decoder skips unread, such as bytes that are not
// UTF-8 in an unknown member) is that body's `access_token`.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/base/json/json.h"
#include "src/auth/token_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto tokens = orvel::read_token_reply(200, body);
  if (!tokens) {
    if (!tokens.error().message().starts_with("the auth host answered 200 with ")) std::abort();
    return 0;
  }
  auto parsed = orvel::json::parse_value(body);
  if (!parsed) return 0;
  if (!parsed->is_object()) std::abort();
  auto token = parsed->find("access_token");
  if (token == parsed->end() || !token->is_string() || token->get<std::string>() != tokens->access_token)
    std::abort();
  return 0;
}
