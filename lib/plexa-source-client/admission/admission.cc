/*
 * Turns a requested path text into an admitted location inside a source, refusing paths the
 * compiled policy excludes or that resolve outside the root. Both resolvers parse the text first;
 * resolve_admitted_path then follows links, through the held root when the scope has one or by
 * canonicalising under the root otherwise, while resolve_path_lexically never touches the file
 * system. Either way admit_file applies the policy to both the requested path and the path it
 * reaches, so a link cannot expose an excluded file under an admitted name.
 */
#include "lib/plexa-source-client/admission/admission.h"

#include <cerrno>
#include <optional>

#include "lib/plexa-source-client/admission/logical_path.h"
#include "lib/plexa-source-client/ports/relative_logical_path.h"

namespace orvel::source_client {
namespace {

constexpr std::string_view kDoesNotResolve = "path does not resolve inside the registered source root";
constexpr std::string_view kOutsideRoot = "path resolves outside the registered source root";

// Every refusal here carries source_tool_denied and the scope's source id; only the message, path
// and category vary.
ToolRefusal deny(const SourceScope& scope, std::string_view message, std::optional<std::string> logical_path,
                 RefusalCategory category) {
  return make_refusal(plexa::source::SourceErrorCodeV1::source_tool_denied, message, std::string(scope.source_id),
                      std::move(logical_path), category);
}

/// Why the policy keeps `path` from being seen, if it does.
std::optional<std::string_view> exclusion_of(const CompiledAdapterPolicy& policy, std::string_view path) {
  // The empty path stands for the source root and is never excluded.
  if (path.empty()) return std::nullopt;
  // Credential and user exclude matches cannot be overridden; an include match then beats the
  // product defaults; with includes present, anything they miss is refused. So "node_modules/x.js"
  // is refused unless an include pattern matches it.
  if (policy.credential_set.matches(path)) return "path is in the credential and private-key exclusion set";
  if (policy.exclude_set.matches(path)) return "path matches an exclude pattern for this source";
  if (policy.include_set && policy.include_set->matches(path)) return std::nullopt;
  if (policy.default_set.matches(path)) return "path is in the product default exclusion set";
  if (policy.include_set) return "path matches no include pattern for this source";
  return std::nullopt;
}

}  // namespace

Expected<void, ToolRefusal> admit_file(const SourceScope& scope, std::string_view requested,
                                       std::string_view target) {
  std::optional<std::string_view> why = exclusion_of(scope.policy, requested);
  // The requested path is checked first, so its reason is the one given when both are excluded.
  if (!why) why = exclusion_of(scope.policy, target);
  if (!why) return {};
  // The refusal names what was asked for, never what a link reached.
  return deny(scope, *why, requested.empty() ? std::nullopt : std::optional<std::string>(requested),
              RefusalCategory::PathExcluded);
}

bool file_admitted(const CompiledAdapterPolicy& policy, std::string_view logical_path) {
  return !exclusion_of(policy, logical_path);
}

bool admit_directory(const CompiledAdapterPolicy& policy, std::string_view relative_logical_path) {
  // The root itself is always admitted.
  if (relative_logical_path.empty()) return true;
  // Stands for anything inside the directory.
  const std::string probe = std::string(relative_logical_path) + "/probe";
  if (policy.credential_set.matches(probe) || policy.exclude_set.matches(probe)) return false;
  return policy.include_set || !policy.default_set.matches(probe);
}

Expected<ResolvedPath, ToolRefusal> resolve_admitted_path(const SourceScope& scope, std::string_view text) {
  Expected<std::string, ToolRefusal> logical = parse_requested_path(scope.source_id, text);
  if (!logical) return std::move(logical).error();
  if (scope.held != nullptr) {
    Result<ReachedPath> reached = scope.held->reach(*logical);
    if (!reached) {
      // Not below the held root: a link inside the source that points
      // elsewhere ends here.
      const bool outside = reached.error().os_code() == EXDEV;
      // Only EXDEV from reach counts as leaving the root; every other failure is reported as not
      // resolving.
      return deny(scope, outside ? kOutsideRoot : kDoesNotResolve, *logical, RefusalCategory::PathOutsideRoot);
    }
    Expected<void, ToolRefusal> admitted = admit_file(scope, *logical, reached->target_logical_path);
    if (!admitted) return std::move(admitted).error();
    // The file path is built from the reached target, so later reads open where the link leads.
    std::filesystem::path path = join_logical_path(scope.root, reached->target_logical_path);
    return ResolvedPath{std::move(logical).value(), std::move(reached->target_logical_path), std::move(path),
                        reached->kind};
  }
  Result<std::filesystem::path> canonical =
      scope.file_system.canonicalize(join_logical_path(scope.root, *logical));
  if (!canonical) return deny(scope, kDoesNotResolve, *logical, RefusalCategory::PathOutsideRoot);
  // Not below the root component by component: a link inside the source
  // that points elsewhere ends here.
  std::optional<std::string> target = relative_logical_path(scope.root, *canonical);
  if (!target) return deny(scope, kOutsideRoot, *logical, RefusalCategory::PathOutsideRoot);
  Expected<void, ToolRefusal> admitted = admit_file(scope, *logical, *target);
  if (!admitted) return std::move(admitted).error();
  // Unlike the held-root form, this one passes no kind.
  return ResolvedPath{std::move(logical).value(), std::move(*target), std::move(canonical).value()};
}

// No link is followed: the target is the requested path itself, so only parsing and the policy
// decide, and the path need not exist.
Expected<ResolvedPath, ToolRefusal> resolve_path_lexically(const SourceScope& scope, std::string_view text) {
  Expected<std::string, ToolRefusal> logical = parse_requested_path(scope.source_id, text);
  if (!logical) return std::move(logical).error();
  Expected<void, ToolRefusal> admitted = admit_file(scope, *logical, *logical);
  if (!admitted) return std::move(admitted).error();
  std::filesystem::path path = join_logical_path(scope.root, *logical);
  std::string target = *logical;
  return ResolvedPath{std::move(logical).value(), std::move(target), std::move(path)};
}

}  // namespace orvel::source_client
