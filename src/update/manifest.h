#pragma once

// The install site's release manifest and what is decided from it alone:
// which release is newer, and whether downloaded bytes are the published
// executable. No I/O here, so that the decoder can be fuzzed.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "lib/base/error.h"
#include "lib/base/json/json.h"
#include "lib/base/sha256.h"

namespace orvel {

/// The one build target this program is released for.
inline constexpr std::string_view kPlatform = "linux-x64";

/// One build target's release.
struct PlatformEntry {
  /// As published: 64 hexadecimal digits in either case, maybe with white
  /// space around them.
  std::optional<std::string> sha256;

  friend bool operator==(const PlatformEntry&, const PlatformEntry&) = default;
};

/// The release manifest of the install site, `cli/latest/version.json`.
struct VersionManifest {
  /// The version text of the newest release.
  std::string version;
  std::optional<std::string> notes_url;
  std::map<std::string, PlatformEntry> platforms;

  friend bool operator==(const VersionManifest&, const VersionManifest&) = default;
};

const json::RecordDescriptor<PlatformEntry>& json_record(std::type_identity<PlatformEntry>);
const json::RecordDescriptor<VersionManifest>& json_record(std::type_identity<VersionManifest>);

using VersionTriple = std::array<std::uint64_t, 3>;

/// (major, minor, patch) of `text`, leading "v"s and "-…"/"+…" suffixes
/// ignored; none when it is not a version.
std::optional<VersionTriple> parse_version(std::string_view text);

/// Whether `text` can name a release: at most 64 ASCII letters, digits, '.',
/// '+' and '-'. Any other text from the site (megabytes of it, terminal
/// controls, a line break) is no answer, wherever the version is used.
bool is_version_text(std::string_view text);

/// Whether `candidate` is a later (major, minor, patch) than `current`;
/// false when either is not a version.
bool is_newer_version(std::string_view candidate, std::string_view current);

/// The digest published for `platform`, untrimmed; none without an entry or
/// a digest.
std::optional<std::string_view> platform_sha256(const VersionManifest& manifest, std::string_view platform);

/// Whether `bytes` are the executable published for `kPlatform`. A missing
/// digest passes here; the installer refuses such a manifest before it
/// downloads anything.
Status verify_download_sha256(const VersionManifest& manifest, std::string_view bytes);
/// The same for a download hashed as it arrived.
Status verify_download_sha256(const VersionManifest& manifest, const Sha256Digest& actual);

}  // namespace orvel
