/*
 * Decodes the install site's version manifest through two JSON record descriptors, compares
 * versions as numeric triples, and checks a download's SHA-256 against the digest published for
 * kPlatform. parse_version feeds is_newer_version. platform_sha256 feeds both
 * verify_download_sha256 overloads: the byte overload hashes and then delegates to the digest
 * overload. Nothing here does I/O.
 */
#include "src/update/manifest.h"

#include <algorithm>
#include <charconv>

#include "lib/base/hex.h"
#include "lib/base/line_text.h"
#include "lib/base/sha256.h"
#include "lib/base/utf8.h"

namespace orvel {

const json::RecordDescriptor<PlatformEntry>& json_record(std::type_identity<PlatformEntry>) {
  // Only sha256 is read, and a missing key leaves it empty, which verification then lets pass.
  static const auto d =
      json::RecordDescriptor<PlatformEntry>("PlatformEntry").optional("sha256", &PlatformEntry::sha256);
  return d;
}

const json::RecordDescriptor<VersionManifest>& json_record(std::type_identity<VersionManifest>) {
  // Only version must be present; a missing platforms key leaves the map at its default, where
  // platform_sha256 finds nothing.
  static const auto d = json::RecordDescriptor<VersionManifest>("VersionManifest")
                            .required("version", &VersionManifest::version)
                            .optional("notes_url", &VersionManifest::notes_url)
                            .defaulted("platforms", &VersionManifest::platforms);
  return d;
}

std::optional<VersionTriple> parse_version(std::string_view text) {
  text = trim_white_space(text);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  // Cut at the first '-' or '+', "1.2.3-rc1+b" becomes "1.2.3".
  text = text.substr(0, text.find_first_of("-+"));
  VersionTriple parts{};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = text.find('.');
    if (i < 2 && dot == std::string_view::npos) return std::nullopt;
    const std::string_view part = text.substr(0, dot);
    if (part.empty()) return std::nullopt;
    auto [end, err] = std::from_chars(part.data(), part.data() + part.size(), parts[i]);
    if (err != std::errc() || end != part.data() + part.size()) return std::nullopt;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return parts;
}

bool is_version_text(std::string_view text) {
  return !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
           c == '+' || c == '-';
  });
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
  auto a = parse_version(candidate);
  auto b = parse_version(current);
  // Array comparison is lexicographic, so (1,10,0) is newer than (1,9,9).
  return a && b && *a > *b;
}

std::optional<std::string_view> platform_sha256(const VersionManifest& manifest, std::string_view platform) {
  auto it = manifest.platforms.find(std::string(platform));
  if (it == manifest.platforms.end() || !it->second.sha256) return std::nullopt;
  return std::string_view(*it->second.sha256);
}

Status verify_download_sha256(const VersionManifest& manifest, std::string_view bytes) {
  // Hashing is the costly part, and a missing digest needs none.
  if (!platform_sha256(manifest, kPlatform)) return {};
  return verify_download_sha256(manifest, sha256(bytes));
}

Status verify_download_sha256(const VersionManifest& manifest, const Sha256Digest& digest) {
  std::optional<std::string_view> expected = platform_sha256(manifest, kPlatform);
  if (!expected) return {};
  const std::string actual = to_lower_hex(digest);
  const std::string_view trimmed = trim_white_space(*expected);
  // The published text is trimmed and compared without case, so " ABCD… " matches the lowercase
  // hex.
  if (ascii_equal_ignore_case(trimmed, actual)) return {};
  return Error("download integrity check failed for " + std::string(kPlatform) + ": expected sha256 " +
               cut_line(*expected) + ", got " + actual +
               ". The update was aborted and your installed orvel is unchanged.");
}

}  // namespace orvel
