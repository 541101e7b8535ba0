#pragma once

// What each board write's receipt states, declared once for the command tree
// and the runners both. A receipt names what it changed by the reply's `id`
// and states what the write set as its view shows it: a park by its note, a
// home by its kind, a rank as a number it prints. What only the request
// decides (the members an edit or a state change sent, the rank of the one
// horizon a horizon write changed) the runner adds to these.

#include "src/cli/receipt.h"

namespace orvel::quarin_receipts {

using cli::MemberType;
using cli::StatedMember;

// A change to one record (a thread, a horizon) that names it.
inline constexpr StatedMember kRecordMembers[] = {{"id", MemberType::text}};
inline constexpr cli::Receipt kRecordChange = cli::writes_record(kRecordMembers);

// A thread made or claimed: its id is what the user needs next.
inline constexpr StatedMember kCreatedMembers[] = {{"id", MemberType::text}, {"title", MemberType::text}};
inline constexpr cli::Receipt kCreate = cli::writes_record(kCreatedMembers, "id");
inline constexpr StatedMember kPulledMembers[] = {{"id", MemberType::text}, {"state", MemberType::text}};
inline constexpr cli::Receipt kPull = cli::writes_record(kPulledMembers, "id");

inline constexpr StatedMember kStateMembers[] = {{"id", MemberType::text}, {"state", MemberType::text}};
inline constexpr cli::Receipt kState = cli::writes_record(kStateMembers);
inline constexpr StatedMember kRelateMembers[] = {{"id", MemberType::text}, {"relations", MemberType::list}};
inline constexpr cli::Receipt kRelate = cli::writes_record(kRelateMembers);
inline constexpr StatedMember kSuggestMembers[] = {{"id", MemberType::text}, {"suggestions", MemberType::list}};
inline constexpr cli::Receipt kSuggest = cli::writes_record(kSuggestMembers);
inline constexpr StatedMember kRankMembers[] = {{"id", MemberType::text}, {"valueRank", MemberType::whole_number}};
inline constexpr cli::Receipt kRank = cli::writes_record(kRankMembers);
inline constexpr StatedMember kParkMembers[] = {{"id", MemberType::text}, {"parked.note", MemberType::text}};
inline constexpr cli::Receipt kPark = cli::writes_record(kParkMembers);
inline constexpr StatedMember kHandoffMembers[] = {{"id", MemberType::text}, {"state", MemberType::text}};
inline constexpr cli::Receipt kHandoff = cli::writes_record(kHandoffMembers);
inline constexpr StatedMember kPlanMembers[] = {{"phases", MemberType::list}};
inline constexpr cli::Receipt kPlan = cli::writes_record(kPlanMembers);
inline constexpr StatedMember kTagMembers[] = {{"changed", MemberType::list}};
inline constexpr cli::Receipt kTag = cli::writes_record(kTagMembers);
// The ticket's id is all `import-status` needs.
inline constexpr StatedMember kImportMembers[] = {{"id", MemberType::text}};
inline constexpr cli::Receipt kImport = cli::writes_record(kImportMembers, "id");

inline constexpr StatedMember kWsCreatedMembers[] = {{"id", MemberType::text}, {"name", MemberType::text}};
inline constexpr cli::Receipt kWsCreate = cli::writes_record(kWsCreatedMembers, "id");
inline constexpr StatedMember kWsRankMembers[] = {{"id", MemberType::text},
                                                  {"horizonRank", MemberType::whole_number}};
inline constexpr cli::Receipt kWsRank = cli::writes_record(kWsRankMembers);
inline constexpr StatedMember kWsRenameMembers[] = {{"id", MemberType::text}, {"slug", MemberType::text}};
inline constexpr cli::Receipt kWsRename = cli::writes_record(kWsRenameMembers);

// A new horizon is ranked (only parking takes one off the list): a reply
// without its rank would show it parked.
inline constexpr StatedMember kHorizonCreatedMembers[] = {
    {"id", MemberType::text}, {"name", MemberType::text}, {"rank", MemberType::whole_number}};
inline constexpr cli::Receipt kHorizonCreate = cli::writes_record(kHorizonCreatedMembers, "id");
// A rank, a park or an unpark answers with every horizon; the one changed
// holds what the write set.
inline constexpr StatedMember kHorizonListMembers[] = {{"horizons", MemberType::list}};
inline constexpr cli::Receipt kHorizonWrite = cli::writes_record(kHorizonListMembers);

}  // namespace orvel::quarin_receipts
