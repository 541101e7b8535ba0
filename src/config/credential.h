#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "lib/base/error.h"

namespace orvel {

/// The one record the credential store keeps per account: the bearer token
/// with what is known of its expiry and origin. Replaced whole on renewal.
struct Credential {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::string auth_base_url;
  /// Seconds since the Unix epoch; 0 when no expiry is known.
  std::uint64_t access_expires_at = 0;
  std::optional<std::uint64_t> refresh_expires_at;
  std::optional<std::string> token_id;
  std::optional<std::string> token_prefix;

  bool operator==(const Credential&) const = default;
};

namespace json {
template <class T>
class RecordDescriptor;
}
/// The record's one JSON description, for files and records that hold it.
const json::RecordDescriptor<Credential>& json_record(std::type_identity<Credential>);

/// The compact JSON text: members in declaration order, absent ones left
/// out, no white space, no final line feed.
std::string serialize_credential(const Credential& credential);

/// Decodes text that holds exactly one record (object or positional form)
/// followed only by white space. The error is the decoder's, with position;
/// the caller adds its context.
Result<Credential> parse_credential(std::string_view text);

/// Whole seconds since the Unix epoch, the unit expiries are kept in; 0
/// before it.
std::uint64_t unix_now();

/// Whether `token` can be stored and later sent: non-blank after trimming
/// and free of control characters (a CR LF would break every header it is
/// sent in). Fails with "token must not be empty" or "token holds a control
/// character".
Status check_token(std::string_view token);

}  // namespace orvel
