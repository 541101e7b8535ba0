#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/auth/token_reply.h"
#include "src/config/credential_store.h"
#include "src/client/http.h"
#include "src/program/output.h"

namespace orvel {

/// The auth host base URL of the sign-in flows, without trailing "/". Without
/// a configuration directory it is the built-in host, so signing in stays
/// possible; a configuration file that cannot be read is its error, since
/// the host it names might not be the built-in one and codes and tokens
/// must not go to a host the user did not choose.
Result<std::string> auth_host_url();

/// What one sign-in generates: a state value and the PKCE pair (S256). Fresh
/// for every run and never written anywhere but the two requests.
struct PkceParams {
  std::string state;
  std::string verifier;
  std::string challenge;
};

/// 32 bytes each from the operating system's random source, unpadded
/// base64url; the challenge is the digest of the verifier's text.
Result<PkceParams> new_pkce();

/// Unpadded base64url of SHA-256 over `verifier`.
std::string pkce_challenge(std::string_view verifier);

/// The page that shows the code, on the auth host; never listened on.
std::string redirect_uri(std::string_view base);

/// The URL the browser opens. Fails with "parse auth URL".
Result<std::string> authorize_url(std::string_view base, const PkceParams& pkce);

Status print_code_instructions(std::string_view url, Output& out);

/// Asks for the code the browser shows; "browser code required" when blank.
Result<std::string> prompt_browser_code(Output& out);

/// `now + seconds`, held at the largest instant rather than wrapping round
/// to a time in the past.
std::uint64_t expiry_after(std::uint64_t now, std::uint64_t seconds);

/// Stores the signed-in credential for the user (under the store's locks
/// when `held`) and reports where it went: a line, or with `json` the record
/// {"status": "authenticated", "stored_in", "auth_base_url",
/// "access_expires_at"[, "refresh_expires_at"]} (`print_outcome`), never a
/// token.
Status report_login(std::string_view base, const TokenSuccess& tokens, bool debug, Output& out, bool json,
                    const HeldCredentialStore* held = nullptr);

/// `orvel auth login`: the authorization-code grant with PKCE, the code pasted
/// by the user. With `json` the browser's dialogue goes to standard error and
/// `out` gets the outcome's record alone.
boost::asio::awaitable<Status> browser_login(Output& out, bool debug, bool json);

}  // namespace orvel
