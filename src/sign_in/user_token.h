#pragma once

// Renewing the user's own token: `auth renew`, the Git credential helper and
// `persona ensure` each keep the user signed in this way.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/config/credential_store.h"

namespace orvel {

/// The auth host's reply to a user-token renewal: a new machine token.
struct MintedApiToken {
  std::string id;
  std::string token;
  std::string token_prefix;
  std::int64_t expires_at = 0;
};

/// A renewal and the store of its successor.
struct UserTokenRenewal {
  /// The request's outcome (or the store's locks that could not be taken,
  /// before anything was sent).
  Result<MintedApiToken> renewed = Error("not renewed");
  /// The store's, once renewed.
  std::optional<Result<CredentialBackend>> stored;
  /// Another run renewed the token first: `renewed` is the successor it
  /// stored, and nothing was sent.
  bool by_another_run = false;
  /// The auth host took the renewal (it answered 303, or a success status
  /// with a reply that cannot be read) but its reply, which holds the
  /// successor, was not read: `renewed` says so on its first line.
  bool accepted_unread = false;
};

/// Mints a successor of `current_token` at `base` (sliding renewal), into
/// `renewed` and `accepted_unread`. The minted token is checked where it
/// would be stored (`check_token`).
boost::asio::awaitable<UserTokenRenewal> renew_user_token(std::string base, std::string current_token);

/// The wording of a refused renewal, from its status and body text.
Error token_renewal_error(std::uint16_t status, std::string_view body);

/// Replaces the user's stored credential with the minted token, under the
/// store's locks when `held` (taken before the renewal was sent).
Result<CredentialBackend> store_renewed_credential(std::string_view base,
                                                   const MintedApiToken& minted,
                                                   const HeldCredentialStore* held = nullptr);

/// Renews the user's token at `base` and stores its successor as one step
/// a signal does not split: the store's locks are taken before the request
/// is sent, and a signal meanwhile lets the store finish, then ends the run
/// saying what was renewed and where it is kept (`FinishOnSignal`). A blank
/// successor is not stored: `if_blank` is then the store's error.
/// What is renewed is decided from the credential stored under the locks,
/// not from `current_token` (what the caller read before them): a successor
/// another run stored meanwhile is taken as it is (`by_another_run`), and a
/// credential removed meanwhile (a sign-out) is not renewed.
boost::asio::awaitable<UserTokenRenewal> renew_and_store_user_token(std::string base, std::string current_token,
                                                                   Error if_blank);

}  // namespace orvel
