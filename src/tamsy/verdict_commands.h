#pragma once

// The replies of `tamsy me` and `tamsy verdict vote`, and the printing of
// the identity and of a feed page; the four arms themselves are declared
// with the group runner (tamsy.h).

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "lib/base/json/record.h"
#include "src/program/output.h"
#include "src/tamsy/verdict_records.h"

namespace orvel {

/// Who the credential acts as in Tamsy.
struct IdentityProofDto {
  std::string actor_kind;
  std::string id;
  std::string display;
  std::string session_kind;
  bool operator==(const IdentityProofDto&) const = default;
};

/// The card's votes after a vote; no `viewer_vote` means the user has none.
struct VerdictVoteDto {
  VoteTallyDto tally;
  std::optional<std::string> viewer_vote;
  bool operator==(const VerdictVoteDto&) const = default;
};

const json::RecordDescriptor<IdentityProofDto>& json_record(std::type_identity<IdentityProofDto>);
const json::RecordDescriptor<VerdictVoteDto>& json_record(std::type_identity<VerdictVoteDto>);

/// The reply as JSON, or the one identity line.
Status print_identity(Output& out, bool json, const nlohmann::ordered_json& body);

/// The page as JSON, or as the feed table with its footer.
Status print_feed(Output& out, bool json, const nlohmann::ordered_json& body, std::string_view sort,
                  const std::optional<std::string>& cursor);

}  // namespace orvel
