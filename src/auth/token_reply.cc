/*
 * Turns a token endpoint's body into a `TokenSuccess` by decoding it through the record descriptor
 * `json_record` supplies. When decoding fails, `unusable` reads the body again to say in words
 * what it held. That verdict decides whether the decoder's error is kept as the cause.
 */
#include "src/auth/token_reply.h"

#include <type_traits>

#include <nlohmann/json.hpp>

#include "lib/base/json/json.h"
#include "lib/base/utf8.h"

namespace orvel {

const json::RecordDescriptor<TokenSuccess>& json_record(std::type_identity<TokenSuccess>) {
  // Built once, on first use, as a function-local static. A reply lacking `access_token` or
  // `expires_in` is refused; the refresh fields may be absent.
  static const auto d = json::RecordDescriptor<TokenSuccess>("TokenSuccess")
                            .required("access_token", &TokenSuccess::access_token)
                            .optional("refresh_token", &TokenSuccess::refresh_token)
                            .required("expires_in", &TokenSuccess::expires_in)
                            .optional("refresh_expires_in", &TokenSuccess::refresh_expires_in);
  return d;
}

namespace {

// What a success reply held instead of a credential: an empty body, no
// `access_token`, or bytes the decoder refused (its words then the cause).
Error unusable(std::uint16_t status, std::string_view body, const Error& refused) {
  // This wording stays only for a JSON object with a non-null `access_token` that the decoder
  // still refused. That case is the one where its words tell most.
  std::string_view held = "a token reply it cannot read";
  bool refusal_tells = true;
  // An empty or white-space-only body needs no cause: the decoder's refusal adds nothing to "an
  // empty body".
  if (trim_white_space(body).empty()) {
    held = "an empty body";
    refusal_tells = false;
  } else if (Result<nlohmann::ordered_json> parsed = json::parse_value(body); !parsed) {
    held = "a body that is not JSON";
  } else if (!parsed->is_object()) {
    held = "JSON that is not an object";
  } else if (auto token = parsed->find("access_token"); token == parsed->end() || token->is_null()) {
    held = "no `access_token`";
    refusal_tells = false;
  }
  // For example, status 200 with body `[]` gives "the auth host answered 200 with JSON that is not
  // an object, not a credential: " followed by `kNothingStored`, with the decoder's error
  // attached.
  std::string message = "the auth host answered " + std::to_string(status) + " with " + std::string(held) +
                        ", not a credential: " + std::string(kNothingStored);
  return refusal_tells ? refused.context(std::move(message)) : Error(std::move(message));
}

}  // namespace

// `status` only shapes the wording; this function never checks it.
Result<TokenSuccess> read_token_reply(std::uint16_t status, std::string_view body) {
  Result<TokenSuccess> tokens = json::decode_text<TokenSuccess>(body);
  if (!tokens) return unusable(status, body, tokens.error());
  return tokens;
}

}  // namespace orvel
