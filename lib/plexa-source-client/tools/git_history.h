#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/plexa-protocol/source/tool.h"
#include "lib/plexa-source-client/git/git_objects.h"
#include "lib/plexa-source-client/git/pinned_revision.h"
#include "lib/plexa-source-client/tools/toolkit.h"

/// Which commits changed one file of a pinned Git source, newest first,
/// along first parents from the pinned commit.
namespace orvel::source_client {

/// At most this many commits are visited per call, whatever the limit.
inline constexpr std::uint32_t kMaxHistorySteps = 2000;

/// A walk that reaches the step bound before the limit and the root is
/// truncated: its continuation goes on from the next commit, for the same
/// path.
ToolOutcome tool_git_history(const ToolCallContext& context, const PinnedGitRevision& pin,
                             const plexa::source::GitHistoryArgumentsV1& arguments,
                             const std::optional<std::string>& continuation);

/// The blob of the regular file at `path` in `commit`; nothing for an absent
/// path, a directory, a link or a submodule.
GitResult<std::optional<GitObjectId>> blob_id_at(const GitRepository& repo, const GitObjectId& commit,
                                                 std::string_view path);

/// The first paragraph of a commit message as one line, at most 512 bytes,
/// or "(no subject)".
std::string commit_subject(std::string_view message);

/// A committer time in whole seconds as "YYYY-MM-DDTHH:MM:SSZ"; a time that
/// form cannot show (outside the years 0000 to 9999) as the epoch.
std::string commit_time_text(std::int64_t seconds);

}  // namespace orvel::source_client
