#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/plexa-protocol/source/tool_name.h"

/// The small records that a job's frames and a capability's claims carry:
/// which tools a job may call and within what budget, which run the job
/// belongs to, and the conversation put to the host's model.
namespace orvel::plexa::source {

/// The limits of one attempt.
struct SourceToolBudgetV1 {
  std::uint32_t max_tool_calls = 0;
  std::uint64_t max_returned_bytes = 0;
  std::uint64_t max_single_read_bytes = 0;
  std::uint32_t max_results_per_call = 0;
  std::uint32_t max_client_wall_clock_seconds = 0;
  bool operator==(const SourceToolBudgetV1&) const = default;
};

struct SourceToolPolicyV1 {
  std::vector<SourceToolNameV1> allowed_tools;
  SourceToolBudgetV1 budget;
  bool operator==(const SourceToolPolicyV1&) const = default;
};

/// The quorum, hosted run, attempt and reviewer slot a job serves.
struct SourceJobCorrelationV1 {
  std::string quorum_id;
  std::string veltrin_run_id;
  std::string attempt_id;
  std::uint32_t reviewer_slot = 0;
  bool operator==(const SourceJobCorrelationV1&) const = default;
};

enum class SourceJobRoleV1 : std::uint8_t { system, user, assistant, tool };

/// One message of the conversation; a "tool" message answers the call it names.
struct SourceJobMessageV1 {
  SourceJobRoleV1 role = SourceJobRoleV1::user;
  std::string content;
  std::optional<std::string> call_id;
  bool operator==(const SourceJobMessageV1&) const = default;
};

/// Shared by a dispatch's policy and a capability's claims, which carry the
/// same pair at their own top level.
Status validate_tool_policy(const std::vector<SourceToolNameV1>& allowed_tools,
                            const SourceToolBudgetV1& budget);
inline Status validate_tool_policy(const SourceToolPolicyV1& policy) {
  return validate_tool_policy(policy.allowed_tools, policy.budget);
}
Status validate_tool_budget(const SourceToolBudgetV1& budget);
Status validate_job_correlation(const SourceJobCorrelationV1& correlation);
Status validate_job_message(const SourceJobMessageV1& message);

}  // namespace orvel::plexa::source
