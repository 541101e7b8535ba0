#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/expected.h"
#include "lib/plexa-source-client/admission/adapter_policy.h"
#include "lib/plexa-source-client/admission/refusal.h"
#include "lib/plexa-source-client/ports/file_system.h"

namespace orvel::source_client {

/// The view in which one source's paths are resolved for one run; it
/// borrows everything and lives no longer than the call that uses it.
struct SourceScope {
  /// Absolute and canonical, as resolved when the source was granted.
  const std::filesystem::path& root;
  const CompiledAdapterPolicy& policy;
  const FileSystem& file_system;
  std::string_view source_id;
  /// The root as the session holds it, if it does: paths then resolve from
  /// that directory, never from what `root` names now.
  const HeldRoot* held = nullptr;
};

/// A requested path that may be read, and what it reaches.
struct ResolvedPath {
  /// The request, normalized.
  std::string logical_path;
  /// The file the request reaches below the root (a link's target); equal
  /// to `logical_path` when nothing was followed.
  std::string target_logical_path;
  /// The canonical target, or the root joined with the request when resolved
  /// without touching the disk.
  std::filesystem::path path;
  /// What the target is, where resolving it told.
  std::optional<FileKind> kind{};
};

/// Resolves `text` below the root, following links, and admits both the
/// request and what it reaches. The path must exist. A refusal never names
/// where a link points.
Expected<ResolvedPath, ToolRefusal> resolve_admitted_path(const SourceScope& scope, std::string_view text);

/// Parses and admits `text` without touching the disk, for paths that are
/// looked up in a Git revision rather than the working tree.
Expected<ResolvedPath, ToolRefusal> resolve_path_lexically(const SourceScope& scope, std::string_view text);

/// The policy's verdict on a file, for the requested path and then for the
/// path it reaches. The empty path (the root) passes.
Expected<void, ToolRefusal> admit_file(const SourceScope& scope, std::string_view requested,
                                       std::string_view target);

/// `admit_file`'s verdict on one path without its refusal: what walks and
/// tree listings ask of every entry they come across.
bool file_admitted(const CompiledAdapterPolicy& policy, std::string_view logical_path);

/// Whether a walk or a tree listing may enter the directory. Include
/// patterns are not applied to directories: the files inside are judged
/// one by one, so a directory that only the product defaults exclude is
/// entered when the policy has include patterns.
bool admit_directory(const CompiledAdapterPolicy& policy, std::string_view relative_logical_path);

}  // namespace orvel::source_client
