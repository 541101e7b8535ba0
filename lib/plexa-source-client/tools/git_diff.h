#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/expected.h"
#include "lib/plexa-protocol/source/tool.h"
#include "lib/plexa-source-client/git/git_objects.h"
#include "lib/plexa-source-client/git/pinned_revision.h"
#include "lib/plexa-source-client/tools/toolkit.h"

/// What changed in a pinned Git source: between two commits of its object
/// store, or in the uncommitted work its pin froze, one unified diff per
/// file, each citable as evidence.
namespace orvel::source_client {

/// One changed file.
struct DiffChunk {
  /// From the repository root, or from a frozen patch's header.
  std::string path;
  std::string text;

  bool operator==(const DiffChunk&) const = default;
};

/// A commit's files by path, in byte order.
using RevisionFileMap = std::map<std::string, GitObjectId, std::less<>>;

/// The chunks of the pinned commit against its first parent, of two commits,
/// or of the frozen dirty patch, up to the call's limit and evidence ids.
ToolOutcome tool_git_diff(const ToolCallContext& context, const PinnedGitRevision& pin,
                          const plexa::source::GitDiffArgumentsV1& arguments);

/// The commit `expression` names, or `fallback` when there is none.
GitResult<GitObjectId> resolve_diff_revision(const GitRepository& repo, const std::optional<std::string>& expression,
                                             const GitObjectId& fallback);

/// The admitted files of `commit` within 32 levels, compared by id only, so
/// no blob is touched. At most `max_entries` files, and four times as many
/// tree entries examined on the way; `cancelled` is asked as a walk asks it.
GitResult<RevisionFileMap> collect_revision_files(const GitRepository& repo, const GitObjectId& commit,
                                                  const CompiledAdapterPolicy& policy, std::uint64_t max_entries,
                                                  const std::function<bool()>& cancelled = {});

/// The two header lines, all a chunk shows of a change it cannot show as
/// text.
std::string diff_headers(std::string_view path);

/// The unified diff of two texts with three lines of context, or nothing
/// when no line differs. The header and hunk lines are written here, from
/// the hunks' numbers alone, so that no function context or other decoration
/// of the diff library reaches the text. Up to `kMinimalDiffLines` lines on
/// the two sides together the diff is the smallest one; above, the library's
/// cost heuristic bounds the work, as `git diff` does.
inline constexpr std::size_t kMinimalDiffLines = 10000;
std::string unified_file_diff(std::string_view path, std::string_view old_text, std::string_view new_text);

/// The chunks of a frozen dirty patch: each starts at a "--- a/" line whose
/// path parses; lines before the first are dropped.
std::vector<DiffChunk> split_frozen_patch(std::string_view patch);

}  // namespace orvel::source_client
