#pragma once

// The install site: where it is, its release manifest and the release's
// executable. Requests to it carry no credential.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/update/manifest.h"

namespace orvel {

/// The install site: `ORVEL_INSTALL_BASE_URL` (trimmed, without trailing
/// '/') when it is UTF-8 and not blank, else the product site.
std::string install_base_url();

/// Refuses an install site that code may not be taken from: anything but
/// https, except plain http on a loopback host (127.0.0.0/8, ::1,
/// localhost), which is the machine itself, both as libcurl reads the
/// address; and any address whose authority holds user information or a
/// backslash. Fails with "read URL <url>" when libcurl cannot be loaded.
Status check_install_base(std::string_view base_url);

/// GETs "<base>/cli/latest/version.json" within `limit` (the whole
/// exchange). Fails with "fetch version manifest", "version manifest HTTP
/// <status>" or "parse version manifest".
boost::asio::awaitable<Result<VersionManifest>> fetch_version_manifest(std::string base_url,
                                                                       std::chrono::milliseconds limit);

/// GETs "<base>/cli/latest/<platform>/orvel" whole (at most 256 MiB), never
/// empty, handing the body to `on_piece` as it arrives rather than keeping
/// it; returns its size. Fails with "download orvel", "download HTTP
/// <status>", "read orvel bytes" (over "the download from <base> was slower
/// than one byte a second for 30 s; …" when the site stalls or trickles),
/// "downloaded orvel binary is empty", or the first failure of `on_piece`,
/// which ends the download there.
boost::asio::awaitable<Result<std::uint64_t>> download_binary(std::string base_url, std::string platform,
                                                              std::function<Status(std::string_view)> on_piece);

}  // namespace orvel
