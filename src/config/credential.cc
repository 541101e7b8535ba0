/*
 * Encodes and decodes the stored credential through one JSON record description, and supplies the
 * clock and token checks used with it. The descriptor fixes member names, which members are
 * required, and their order, which both `serialize_credential` and `parse_credential` follow.
 */
#include "src/config/credential.h"

#include <algorithm>
#include <chrono>

#include "lib/base/json/json.h"
#include "lib/base/printable_text.h"
#include "lib/base/utf8.h"

namespace orvel {

const json::RecordDescriptor<Credential>& json_record(std::type_identity<Credential>) {
  // Built once, on first call, as a function-local static. `access_token`, `auth_base_url` and
  // `access_expires_at` must be present, while the other four members may be absent.
  static const auto d = json::RecordDescriptor<Credential>("Credential")
                            .required("access_token", &Credential::access_token)
                            .optional("refresh_token", &Credential::refresh_token)
                            .required("auth_base_url", &Credential::auth_base_url)
                            .required("access_expires_at", &Credential::access_expires_at)
                            .optional("refresh_expires_at", &Credential::refresh_expires_at)
                            .optional("token_id", &Credential::token_id)
                            .optional("token_prefix", &Credential::token_prefix);
  return d;
}

std::string serialize_credential(const Credential& credential) { return json::encode_compact(credential); }

Result<Credential> parse_credential(std::string_view text) { return json::decode_text<Credential>(text); }

std::uint64_t unix_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before the epoch gives a negative count, which is clamped to 0 rather than wrapped
  // to a huge unsigned value.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

Status check_token(std::string_view token) {
  if (trim_white_space(token).empty()) return Error("token must not be empty");
  // `printable_text` alters any character it would not print on one line, so any difference from
  // the input means such a character was present. For example, "ab\r\n" differs, while "ab" does
  // not.
  if (printable_text(token, Layout::OneLine) != token) return Error("token holds a control character");
  return {};
}

}  // namespace orvel
