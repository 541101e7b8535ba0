#pragma once

// What each `tamsy` write's receipt states, declared once for the command
// tree and the runners both. What depends on the words given (the vote
// just cast) the runner adds to what is declared here.

#include "src/cli/receipt.h"

namespace orvel::tamsy_receipts {

using cli::MemberType;
using cli::StatedMember;

inline constexpr StatedMember kVerdictTallyMembers[] = {{"tally", MemberType::object}};
/// The card's tally after the vote; the runner adds the vote it cast.
inline constexpr cli::Receipt kVerdictVote = cli::writes_record(kVerdictTallyMembers);

inline constexpr StatedMember kQuorumMembers[] = {{"id", MemberType::text}, {"state", MemberType::text}};
inline constexpr cli::Receipt kQuorumWrite = cli::writes_record(kQuorumMembers, "id");
inline constexpr StatedMember kQuorumStateMembers[] = {{"state", MemberType::text}};
inline constexpr cli::Receipt kQuorumStateChange = cli::writes_record(kQuorumStateMembers);
inline constexpr StatedMember kRatingMembers[] = {{"decision_id", MemberType::text}, {"rating", MemberType::text}};
inline constexpr cli::Receipt kQuorumRate = cli::writes_record(kRatingMembers);

inline constexpr StatedMember kCommentMembers[] = {{"id", MemberType::text}};
inline constexpr cli::Receipt kCommentAdd = cli::writes_record(kCommentMembers, "id");
inline constexpr StatedMember kCommentTallyMembers[] = {
    {"upvotes", MemberType::whole_number},
    {"downvotes", MemberType::whole_number},
    {"score", MemberType::whole_number},
};
/// The comment's tally after the vote; the runner adds the vote it cast.
inline constexpr cli::Receipt kCommentVote = cli::writes_record(kCommentTallyMembers);
inline constexpr StatedMember kModerationMembers[] = {{"id", MemberType::text}, {"state", MemberType::text}};
inline constexpr cli::Receipt kCommentModerate = cli::writes_record(kModerationMembers);

inline constexpr StatedMember kSourceMembers[] = {{"id", MemberType::text}};
inline constexpr cli::Receipt kSourceAdd = cli::writes_record(kSourceMembers, "id");

}  // namespace orvel::tamsy_receipts
