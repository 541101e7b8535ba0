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

/// Built-in base URLs of the hosted services: TLS origins, no path, no
/// trailing slash. Quarin is served from the product site, which is also the
/// self-update's install site.
inline constexpr std::string_view kDefaultBaseUrl = kCodeReviewUrl;
inline constexpr std::string_view kDefaultAuthBaseUrl = "https://auth.orvel.dev";
inline constexpr std::string_view kDefaultTamsyBaseUrl = "https://tamsy.orvel.dev";
inline constexpr std::string_view kDefaultQuarinBaseUrl = kProductSiteUrl;

}  // namespace orvel
