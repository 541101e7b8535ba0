#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/expected.h"
#include "lib/plexa-kb-map/render_map.h"
#include "lib/plexa-source-client/admission/adapter_policy.h"
#include "lib/plexa-source-client/admission/refusal.h"
#include "lib/plexa-source-client/git/pinned_revision.h"
#include "lib/plexa-source-client/ports/file_system.h"

/// What a knowledge-base map shows of one granted source: its admitted
/// directories and the files a reviewer can read, collected by one bounded
/// walk of the working tree or of the pinned commit, and rendered per job.
namespace orvel::source_client {

/// The collected entries in byte order of path, shared read-only by every
/// job that renders them.
using KbMapEntries = std::shared_ptr<const std::vector<kb_map::MapEntry>>;
using KbMapOutcome = Expected<KbMapEntries, ToolRefusal>;

/// What one collection reads: the working tree below `root`, or the pinned
/// commit when `pin` is present.
struct KbMapCollectRequest {
  std::string source_id;
  CompiledAdapterPolicy policy;
  std::filesystem::path root;
  std::optional<PinnedGitRevision> pin;
  /// The working tree's root as the session holds it, if it does.
  std::shared_ptr<const HeldRoot> held_root{};
};

/// Levels of directories a map reaches.
inline constexpr std::uint32_t kKbMapDepth = 512;
/// Entries a map's walk examines at most (and, in a pinned tree, returns).
inline constexpr std::uint64_t kKbMapMaxEntries = 25'000;

/// Every admitted directory, and every file of at most `file_bound` bytes
/// whose extension is not a non-text one, with the directories above it.
/// Blocks on the disk. A walk that meets more entries than a map allows, an
/// unreadable directory or one beyond the depth refuses the whole map: a map
/// is never built from part of a tree.
KbMapOutcome collect_kb_map(const KbMapCollectRequest& request, const FileSystem& file_system,
                            std::uint64_t file_bound);

/// The map of `entries` within `budget` bytes, or the refusal that says why
/// it cannot be rendered.
Expected<std::string, ToolRefusal> render_kb_map(const std::string& source_id,
                                                 const std::vector<kb_map::MapEntry>& entries, std::uint64_t budget);

/// `source_client_disconnected`: the map's build never ran or did not end.
ToolRefusal kb_map_pool_error(const std::string& source_id);

}  // namespace orvel::source_client
