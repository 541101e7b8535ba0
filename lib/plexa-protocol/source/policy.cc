/*
 * Validates a job's tool policy and budget, its correlation ids and its conversation messages,
 * each function returning the first failing Status.
 */
#include "lib/plexa-protocol/source/policy.h"

#include "lib/plexa-protocol/source/validate.h"

namespace orvel::plexa::source {

Status validate_tool_policy(const std::vector<SourceToolNameV1>& allowed_tools,
                            const SourceToolBudgetV1& budget) {
  // An empty tool list is refused before duplicates are looked for, and the budget is checked only
  // after both pass.
  if (allowed_tools.empty()) return invalid("allowed_tools must name at least one tool");
  if (has_duplicate_tools(allowed_tools)) return invalid("allowed_tools must not contain duplicates");
  return validate_tool_budget(budget);
}

Status validate_tool_budget(const SourceToolBudgetV1& budget) {
  // 67108864 is 64 × 1024 × 1024 bytes, shared by both byte limits.
  constexpr std::uint64_t kMaxBytes = 67108864;
  ORVEL_TRY(check_within("max_tool_calls", budget.max_tool_calls, 1, 1000));
  ORVEL_TRY(check_within("max_returned_bytes", budget.max_returned_bytes, 1, kMaxBytes));
  ORVEL_TRY(check_within("max_single_read_bytes", budget.max_single_read_bytes, 1, kMaxBytes));
  ORVEL_TRY(check_within("max_results_per_call", budget.max_results_per_call, 1, 500));
  ORVEL_TRY(check_within("max_client_wall_clock_seconds", budget.max_client_wall_clock_seconds, 1,
                         3600));
  // A cross-field rule checked after the ranges: one read may not exceed the total, so
  // max_returned_bytes 4096 with max_single_read_bytes 8192 is refused.
  if (budget.max_single_read_bytes > budget.max_returned_bytes)
    return invalid("max_single_read_bytes must not exceed max_returned_bytes");
  return {};
}

Status validate_job_correlation(const SourceJobCorrelationV1& correlation) {
  ORVEL_TRY(check_identifier("quorum_id", correlation.quorum_id, 64));
  ORVEL_TRY(check_identifier("veltrin_run_id", correlation.veltrin_run_id, 64));
  ORVEL_TRY(check_identifier("attempt_id", correlation.attempt_id, 64));
  return {};
}

Status validate_job_message(const SourceJobMessageV1& message) {
  ORVEL_TRY(check_bounded_text("content", message.content, 98304));
  // Only tool messages answer a call: role tool requires a call_id, any other role must not have
  // one, and a present call_id is then bounded to 64.
  bool is_tool = message.role == SourceJobRoleV1::tool;
  if (is_tool && !message.call_id) return invalid("a tool message must name the call_id it answers");
  if (!is_tool && message.call_id) return invalid("only a tool message may carry a call_id");
  if (message.call_id) ORVEL_TRY(check_identifier("call_id", *message.call_id, 64));
  return {};
}

}  // namespace orvel::plexa::source
