/*
 * Builds, checks and charges one attempt's budget ledger. A new ledger starts with nothing spent
 * against limits that are already capped. check_budget refuses once any counter has reached its
 * limit. The three charge functions add spending and clamp at the maximum instead of wrapping.
 */
#include "lib/plexa-source-client/runs/budget.h"

#include <string>

namespace orvel::source_client {

using plexa::source::SourceErrorCodeV1;

BudgetLedger new_budget_ledger(const plexa::source::SourceToolBudgetV1& capped_limits) {
  BudgetLedger ledger;
  ledger.limits = capped_limits;
  // The whole-second limit becomes the allowance with zero nanoseconds, so the defaulted
  // field-wise comparison applies: a limit of 900 gives {900,0}, used {899,999999999} still
  // passes, and {900,0} refuses.
  ledger.client_wait_allowance = {capped_limits.max_client_wall_clock_seconds, 0};
  return ledger;
}

Expected<void, ToolRefusal> check_budget(const BudgetLedger& ledger) {
  auto spent = [](const std::string& message) {
    return make_refusal(SourceErrorCodeV1::source_budget_exhausted, message, std::nullopt, std::nullopt,
                        RefusalCategory::BudgetExhausted);
  };
  const auto& limits = ledger.limits;
  // With >=, a limit of zero refuses even the first call.
  if (ledger.tool_calls >= limits.max_tool_calls)
    return spent("this attempt has spent its " + std::to_string(limits.max_tool_calls) + " tool calls");
  if (ledger.returned_bytes >= limits.max_returned_bytes)
    return spent("this attempt has returned its " + std::to_string(limits.max_returned_bytes) + " source bytes");
  if (ledger.client_wait_used >= ledger.client_wait_allowance)
    return spent("this attempt has spent its " + std::to_string(limits.max_client_wall_clock_seconds) +
                 "s of client-wait budget");
  return {};
}

void count_tool_call(BudgetLedger& ledger) {
  if (ledger.tool_calls != UINT32_MAX) ++ledger.tool_calls;
}

void add_returned_bytes(BudgetLedger& ledger, std::uint64_t bytes) {
  // If the bytes exceed the headroom left, the total clamps at UINT64_MAX.
  ledger.returned_bytes = bytes > UINT64_MAX - ledger.returned_bytes ? UINT64_MAX : ledger.returned_bytes + bytes;
}

void add_client_wait(BudgetLedger& ledger, std::uint64_t seconds, std::uint32_t nanoseconds) {
  constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
  ClientWaitDuration& used = ledger.client_wait_used;
  // Both parts below 2^32, so their sum cannot wrap; an argument above a
  // second's worth of nanoseconds carries like any other.
  std::uint64_t nanos = std::uint64_t{used.nanoseconds} + nanoseconds;
  std::uint64_t carry = nanos / kNanosPerSecond;
  nanos %= kNanosPerSecond;
  // Checks the seconds and then the carry, so that neither subtraction can wrap. For example, used
  // {5,700000000} plus (2,600000000) gives nanos 1300000000, carry 1, and {8,300000000}.
  if (seconds > UINT64_MAX - used.seconds || carry > UINT64_MAX - used.seconds - seconds) {
    used = kMaxClientWaitDuration;
    return;
  }
  used.seconds += seconds + carry;
  used.nanoseconds = static_cast<std::uint32_t>(nanos);
}

}  // namespace orvel::source_client
