#pragma once

// The auth host's answer to a sign-in's token request: the credential it
// hands out, or in words what it held instead.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace orvel {

/// The token endpoint's success reply.
struct TokenSuccess {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::uint64_t expires_in = 0;
  std::optional<std::uint64_t> refresh_expires_in;
};

/// How a sign-in ends that got no credential to store.
inline constexpr std::string_view kNothingStored =
    "nothing was stored and the previous credential stays; run `orvel auth login` again";

/// The credential of a success reply the auth host answered with `status`,
/// or the error that says what it held instead ("the auth host answered 204
/// with an empty body, not a credential: " and `kNothingStored`), with the
/// decoder's words as its cause where they tell more than that.
Result<TokenSuccess> read_token_reply(std::uint16_t status, std::string_view body);

}  // namespace orvel
