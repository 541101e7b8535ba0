#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/expected.h"
#include "lib/plexa-protocol/source/session.h"
#include "lib/plexa-source-client/glob/glob_set.h"

namespace orvel::source_client {

/// What the user chose to serve of a source: include and exclude globs, and
/// whether `.gitignore` files are honoured.
struct AdapterPolicy {
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  bool respect_gitignore = true;

  bool operator==(const AdapterPolicy&) const = default;
};

/// A policy pattern that does not compile.
struct AdapterPolicyError {
  std::string pattern;
  std::string message;

  /// "adapter policy pattern {pattern} is not a valid glob: {message}".
  std::string display() const;
};

/// A source's policy compiled together with the fixed sets that no policy
/// can switch off. Built once per preparation or grant, then shared
/// read-only by the threads serving the source.
struct CompiledAdapterPolicy {
  std::string policy_hash;
  GlobSet credential_set;
  GlobSet default_set;
  GlobSet exclude_set;
  /// Absent when the policy has no include patterns.
  std::optional<GlobSet> include_set;
  bool respect_gitignore = true;
  plexa::source::SourceKindV1 kind = plexa::source::SourceKindV1::directory;
};

/// Credential and private-key files: never served, whatever the policy.
extern const std::array<std::string_view, 27> kCredentialExclusionPatterns;
/// Build output, dependencies and system litter: not served unless an
/// include pattern names them.
extern const std::array<std::string_view, 37> kProductDefaultExclusionPatterns;
/// Names the two sets above in every policy hash.
inline constexpr std::string_view kSourceDefaultsVersion = "source-defaults/v1";

Expected<CompiledAdapterPolicy, AdapterPolicyError> compile_adapter_policy(const AdapterPolicy& policy,
                                                                           plexa::source::SourceKindV1 kind);

/// "sha256:…" of the policy's canonical text: patterns sorted, so the order
/// they were given in does not matter; the kind and the gitignore choice do.
std::string adapter_policy_hash(const AdapterPolicy& policy, plexa::source::SourceKindV1 kind);

/// True when a line of `bytes` (after leading white space) opens a PEM block
/// whose header names a private key.
bool contains_private_key(std::string_view bytes);

}  // namespace orvel::source_client
