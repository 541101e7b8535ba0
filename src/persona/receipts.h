#pragma once

// What each `persona` write's receipt states, declared once for the command
// tree and the runners both.

#include "src/cli/receipt.h"

namespace orvel::persona_receipts {

using cli::MemberType;
using cli::StatedMember;

inline constexpr StatedMember kApprovedMembers[] = {
    {"request_id", MemberType::text}, {"return_to", MemberType::text}, {"expires_at", MemberType::text}};
/// What was authorized: the request, where it returns to, and until when.
inline constexpr cli::Receipt kBrowseApprove = cli::writes_record(kApprovedMembers, "request_id");

inline constexpr StatedMember kRevokedMembers[] = {{"status", MemberType::text}};
/// The approval's state after the withdrawal: "revoked".
inline constexpr cli::Receipt kBrowseRevoke = cli::writes_record(kRevokedMembers);

}  // namespace orvel::persona_receipts
