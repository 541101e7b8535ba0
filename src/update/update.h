#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "lib/base/json/record.h"
#include "src/program/output.h"

namespace orvel {

/// The release manifest of the install site, `cli/latest/version.json`.
struct VersionManifest {
  /// The version text of the newest release.
  std::string version;
};

const json::RecordDescriptor<VersionManifest>& json_record(std::type_identity<VersionManifest>);

/// `orvel update`: replaces this executable with the latest release.
Status run_update(bool check, bool force, bool json, Output& out);

/// After a successful command, tells a person at a terminal, at most once a
/// day, that a newer release exists. Never fails and never changes the outcome.
void update_notice(bool json, bool excluded);

/// The install site: `ORVEL_INSTALL_BASE_URL` (trimmed, without trailing
/// '/') when it is UTF-8 and not blank, else the product site.
std::string install_base_url();

/// GETs "<base>/cli/latest/version.json" within `limit` (the whole
/// exchange). Fails with "fetch version manifest", "version manifest HTTP
/// <status>" or "parse version manifest".
boost::asio::awaitable<Result<VersionManifest>> fetch_version_manifest(std::string base_url,
                                                                       std::chrono::milliseconds limit);

/// Whether `candidate` is a later (major, minor, patch) than `current`;
/// false when either is not a version ("v" prefixes and "-…"/"+…" suffixes
/// are allowed).
bool is_newer_version(std::string_view candidate, std::string_view current);

}  // namespace orvel
