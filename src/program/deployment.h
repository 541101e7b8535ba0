#pragma once

// Addresses that belong to the deployment rather than to the program: one
// place to change them for another installation.

#include <string_view>

namespace orvel {

/// The product site: the built-in install base, the documentation and
/// `llms.txt`. Scheme and host, no path.
inline constexpr std::string_view kProductSiteUrl = "https://orvel.dev";

/// The code-review host that the Git credential helper answers for.
inline constexpr std::string_view kCodeReviewHost = "tindrel.orvel.dev";
inline constexpr std::string_view kCodeReviewUrl = "https://tindrel.orvel.dev";
/// The ed25519 key the code-review host's SSH server presents, as a
/// `known_hosts` key (type and Base64). The `migrate-gh-to-tdrl` skill quotes
/// it, and an agent whose scan of the host shows another key stops there.
/// PLACEHOLDER until the deployment supplies its key: it can match no real
/// key, so an agent that follows the skill stops rather than trusting one.
inline constexpr std::string_view kCodeReviewHostKey =
    "ssh-ed25519 PLACEHOLDER-the-deployment-has-not-supplied-its-host-key";

/// Built-in base URLs of the hosted services: TLS origins, no path, no
/// trailing slash. Quarin is served from the product site, which is also the
/// self-update's install site.
inline constexpr std::string_view kDefaultBaseUrl = kCodeReviewUrl;
inline constexpr std::string_view kDefaultAuthBaseUrl = "https://auth.orvel.dev";
inline constexpr std::string_view kDefaultTamsyBaseUrl = "https://tamsy.orvel.dev";
inline constexpr std::string_view kDefaultQuarinBaseUrl = kProductSiteUrl;

}  // namespace orvel
