/*
 * Holds the fixed exclusion pattern lists, compiles a user's include and exclude globs alongside
 * them, hashes the policy's canonical text, and scans text for PEM private-key headers. Each fixed
 * list is compiled into a GlobSet once, on first use, and copied into every compiled policy.
 * compile_adapter_policy stores adapter_policy_hash of the same inputs, so the hash and the sets
 * describe one policy.
 */
#include "lib/plexa-source-client/admission/adapter_policy.h"

#include <algorithm>
#include <cstdlib>

#include "lib/base/sha256.h"
#include "lib/base/utf8.h"
#include "lib/plexa-protocol/source/codec.h"

namespace orvel::source_client {

// The size in the type must match the patterns listed; with fewer patterns the remaining entries
// would be empty views.
const std::array<std::string_view, 27> kCredentialExclusionPatterns = {
    "**/.env",        "**/.env.*",          "**/*.env",
    "**/.ssh/**",     "**/id_rsa",          "**/id_dsa",
    "**/id_ecdsa",    "**/id_ecdsa_sk",     "**/id_ed25519",
    "**/id_ed25519_sk", "**/*.ppk",         "**/.netrc",
    "**/_netrc",      "**/.npmrc",          "**/.pypirc",
    "**/.git-credentials", "**/.aws/credentials", "**/.docker/config.json",
    "**/.kube/config", "**/.gnupg/**",      "**/.password-store/**",
    "**/*.p12",       "**/*.pfx",           "**/*.jks",
    "**/*.keystore",  "**/.git/**",         "**/.obsidian/plugins/**",
};

const std::array<std::string_view, 37> kProductDefaultExclusionPatterns = {
    "**/node_modules/**",
    "**/bower_components/**",
    "**/vendor/**",
    "**/.pnpm-store/**",
    "**/.yarn/cache/**",
    "**/.venv/**",
    "**/venv/**",
    "**/__pycache__/**",
    "**/.tox/**",
    "**/.gradle/**",
    "**/Pods/**",
    "**/.terraform/**",
    "**/target/**",
    "**/build/**",
    "**/dist/**",
    "**/out/**",
    "**/.next/**",
    "**/.nuxt/**",
    "**/.svelte-kit/**",
    "**/.parcel-cache/**",
    "**/.pytest_cache/**",
    "**/.mypy_cache/**",
    "**/.ruff_cache/**",
    "**/.cache/**",
    "**/.turbo/**",
    "**/.obsidian/**",
    "**/.Trash/**",
    "**/.Trash-*/**",
    "**/$RECYCLE.BIN/**",
    "**/System Volume Information/**",
    "**/.Spotlight-V100/**",
    "**/.DocumentRevisions-V100/**",
    "**/.TemporaryItems/**",
    "**/.fseventsd/**",
    "**/.DS_Store",
    "**/Thumbs.db",
    "**/desktop.ini",
};

namespace {

// The fixed sets are the same for every source: compiled once.
GlobSet build_fixed(std::span<const std::string_view> patterns) {
  Expected<GlobSet, GlobError> set = GlobSet::build(patterns);
  if (!set) std::abort();  // they are valid globs, as the tests show
  return std::move(set).value();
}

// A function-local static is built on the first call, and C++ makes that one-time initialisation
// safe across threads.
const GlobSet& credential_set() {
  static const GlobSet set = build_fixed(kCredentialExclusionPatterns);
  return set;
}

const GlobSet& default_set() {
  static const GlobSet set = build_fixed(kProductDefaultExclusionPatterns);
  return set;
}

std::string joined_sorted(std::vector<std::string> patterns) {
  std::sort(patterns.begin(), patterns.end());
  std::string out;
  for (const std::string& p : patterns) {
    if (!out.empty()) out.push_back(',');
    out += p;
  }
  return out;
}

}  // namespace

std::string AdapterPolicyError::display() const {
  return "adapter policy pattern " + pattern + " is not a valid glob: " + message;
}

// include_set stays absent for an empty include list, which admission treats as no include
// restriction, while the exclude set is always built, even from an empty list. A failing pattern
// comes back as AdapterPolicyError with GlobSet's pattern and message.
Expected<CompiledAdapterPolicy, AdapterPolicyError> compile_adapter_policy(const AdapterPolicy& policy,
                                                                           plexa::source::SourceKindV1 kind) {
  CompiledAdapterPolicy out;
  out.policy_hash = adapter_policy_hash(policy, kind);
  out.credential_set = credential_set();
  out.default_set = default_set();
  if (!policy.include.empty()) {
    Expected<GlobSet, GlobError> include = GlobSet::build(policy.include);
    if (!include) return AdapterPolicyError{include.error().pattern, include.error().message};
    out.include_set = std::move(include).value();
  }
  Expected<GlobSet, GlobError> exclude = GlobSet::build(policy.exclude);
  if (!exclude) return AdapterPolicyError{exclude.error().pattern, exclude.error().message};
  out.exclude_set = std::move(exclude).value();
  out.respect_gitignore = policy.respect_gitignore;
  out.kind = kind;
  return out;
}

// One key=value line per input in a fixed order, then a prefixed SHA-256 of the text; editing any
// line's wording, or kSourceDefaultsVersion when the fixed lists change, changes every hash.
std::string adapter_policy_hash(const AdapterPolicy& policy, plexa::source::SourceKindV1 kind) {
  std::string text = "source-adapter-policy/v1\n";
  text += "kind=" + std::string(json::enum_name(kind)) + "\n";
  text += "defaults=" + std::string(kSourceDefaultsVersion) + "\n";
  text += std::string("gitignore=") + (policy.respect_gitignore ? "true" : "false") + "\n";
  text += "include=" + joined_sorted(policy.include) + "\n";
  text += "exclude=" + joined_sorted(policy.exclude) + "\n";
  return sha256_prefixed(text);
}

// Works line by line on the raw bytes: a line counts when, after leading white space, it starts
// with "-----BEGIN" and has "PRIVATE KEY" after those ten bytes, so "  -----BEGIN PRIVATE
// KEY-----" matches and "-----BEGIN CERTIFICATE-----" does not.
bool contains_private_key(std::string_view bytes) {
  constexpr std::string_view kArmour = "-----BEGIN";
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(start, end - start);
    // On the last line end is size(), so start passes it and the loop ends.
    start = end + 1;
    // Lets CRLF line endings match the same way as LF.
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Leading white space by Unicode's definition. Invalid bytes would
    // decode to U+FFFD, which is neither white space nor part of the ASCII
    // armour, so the raw bytes answer as the decoded text would.
    std::size_t pos = 0;
    while (pos < line.size()) {
      std::size_t next = pos;
      // pos moves only past a character that is white space, so the loop stops at the first other
      // character.
      if (!is_white_space(next_char(line, next))) break;
      pos = next;
    }
    line.remove_prefix(pos);
    if (line.starts_with(kArmour) && line.find("PRIVATE KEY", kArmour.size()) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace orvel::source_client
