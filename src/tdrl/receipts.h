#pragma once

// What each `tdrl` write's receipt states, declared once for the command
// tree and the runners both.

#include "src/cli/receipt.h"

namespace orvel::tdrl_receipts {

using cli::MemberType;
using cli::StatedMember;

inline constexpr StatedMember kSettingsMembers[] = {
    {"branch_freshness_enabled", MemberType::boolean},
    {"branch_freshness_threshold_days", MemberType::whole_number},
};
/// The settings read back after the change.
inline constexpr cli::Receipt kSettingsSet = cli::writes_record(kSettingsMembers);

inline constexpr StatedMember kRepoMembers[] = {{"owner", MemberType::text}, {"name", MemberType::text}};
inline constexpr cli::Receipt kRepoCreate = cli::writes_record(kRepoMembers, "name");
// An owner or name the restore command cannot take (an empty one too) is
// still what the reply names: the view says so in place of the command.
inline constexpr StatedMember kDeletionMembers[] = {
    {"owner", MemberType::any}, {"name", MemberType::any}, {"purge_after", MemberType::text}};
inline constexpr cli::Receipt kRepoDelete = cli::writes_record(kDeletionMembers);
/// The text form says it was restored in its own words.
inline constexpr cli::Receipt kRepoRestore = cli::kWritesDone;
inline constexpr StatedMember kVisibilityMembers[] = {
    {"owner", MemberType::text}, {"name", MemberType::text}, {"is_public", MemberType::boolean}};
/// The repository's visibility read back after the change.
inline constexpr cli::Receipt kRepoSetVisibility = cli::writes_record(kVisibilityMembers);
inline constexpr StatedMember kAutoDeleteMembers[] = {{"auto_delete_merged_branches", MemberType::boolean}};
/// The repository's settings read back after the change.
inline constexpr cli::Receipt kRepoSetAutoDelete = cli::writes_record(kAutoDeleteMembers);
inline constexpr cli::Receipt kRepoReapBranch = cli::kWritesReply;

inline constexpr StatedMember kDiffMembers[] = {{"name", MemberType::text}, {"state", MemberType::text}};
/// ready, unready, merge, close and update: the diff as it now stands.
inline constexpr cli::Receipt kDiffChange = cli::writes_record(kDiffMembers, "name");
inline constexpr StatedMember kCommentMembers[] = {{"id", MemberType::text}};
inline constexpr cli::Receipt kDiffComment = cli::writes_record(kCommentMembers, "id");
/// The text form says the grade was recorded in its own words.
inline constexpr cli::Receipt kDiffGrade = cli::kWritesDone;

inline constexpr cli::Receipt kReleaseChange = cli::kWritesReply;

}  // namespace orvel::tdrl_receipts
