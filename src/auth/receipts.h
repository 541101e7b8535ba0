#pragma once

// What each `auth` write's receipt states, declared once for the command
// tree and the runners both: a sign-in or renewal stores the token it is
// answered with, and says where.

#include "src/cli/receipt.h"

namespace orvel::auth_receipts {

using cli::MemberType;
using cli::StatedMember;

inline constexpr StatedMember kSignedInMembers[] = {{"access_token", MemberType::text}};
inline constexpr cli::Receipt kLogin = cli::writes_record(kSignedInMembers);
inline constexpr StatedMember kMintedMembers[] = {{"token", MemberType::text}};
inline constexpr cli::Receipt kRenew = cli::writes_record(kMintedMembers);

}  // namespace orvel::auth_receipts
