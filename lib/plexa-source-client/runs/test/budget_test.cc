/*
 * Checks the run budget and the continuation store. check_budget refuses at each limit in a fixed
 * order: calls, then returned bytes, then client-wait time. capped_budget holds a job's wait time
 * to the client's cap, and charges saturate at their type's maximum instead of wrapping. The
 * continuation store keeps the newest tokens and lets each one be redeemed repeatedly. The limits
 * are small so each boundary can be traced: 10 calls, 1000 bytes, 60 s.
 */
#include "lib/plexa-source-client/runs/budget.h"

#include <gtest/gtest.h>

#include <set>

#include "lib/plexa-source-client/runs/client_config.h"
#include "lib/plexa-source-client/tools/continuation.h"

namespace orvel::source_client {
namespace {

// max_single_read_bytes and max_results_per_call are set but never reach a refusal in these cases.
plexa::source::SourceToolBudgetV1 limits() {
  plexa::source::SourceToolBudgetV1 b;
  b.max_tool_calls = 10;
  b.max_returned_bytes = 1000;
  b.max_single_read_bytes = 100;
  b.max_results_per_call = 5;
  b.max_client_wall_clock_seconds = 60;
  return b;
}

TEST(CheckBudget, RefusesAtEachLimitInOrderAndAdmitsJustBelow) {
  struct Case {
    const char* why;
    void (*spend)(BudgetLedger&);
    std::optional<std::string> refused;
  };
  // Each limit is tried one unit below and exactly at the cap: below is admitted, and reaching the
  // cap already refuses.
  const Case cases[] = {
      {"nothing spent", [](BudgetLedger&) {}, std::nullopt},
      {"one call left", [](BudgetLedger& l) { l.tool_calls = 9; }, std::nullopt},
      {"calls spent, bytes and time left", [](BudgetLedger& l) { l.tool_calls = 10; },
       "this attempt has spent its 10 tool calls"},
      {"one byte left", [](BudgetLedger& l) { l.returned_bytes = 999; }, std::nullopt},
      {"bytes exactly spent", [](BudgetLedger& l) { l.returned_bytes = 1000; },
       "this attempt has returned its 1000 source bytes"},
      {"one nanosecond of wait left", [](BudgetLedger& l) { l.client_wait_used = {59, 999'999'999}; }, std::nullopt},
      {"wait exactly spent", [](BudgetLedger& l) { l.client_wait_used = {60, 0}; },
       "this attempt has spent its 60s of client-wait budget"},
      {"calls come before bytes and time",
       [](BudgetLedger& l) {
         l.tool_calls = 10;
         l.returned_bytes = 1000;
         l.client_wait_used = {60, 0};
       },
       "this attempt has spent its 10 tool calls"},
      {"bytes come before time",
       [](BudgetLedger& l) {
         l.returned_bytes = 1000;
         l.client_wait_used = {60, 0};
       },
       "this attempt has returned its 1000 source bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    BudgetLedger ledger = new_budget_ledger(limits());
    c.spend(ledger);
    auto checked = check_budget(ledger);
    if (!c.refused) {
      EXPECT_TRUE(checked.ok());
      continue;
    }
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().error.message, *c.refused);
    EXPECT_EQ(checked.error().error.code, plexa::source::SourceErrorCodeV1::source_budget_exhausted);
    EXPECT_EQ(checked.error().category, RefusalCategory::BudgetExhausted);
    EXPECT_FALSE(checked.error().error.source_id.has_value());
  }
}

TEST(CheckBudget, AJobAskingForAnHourIsHeldToTheClientsCap) {
  plexa::source::SourceToolBudgetV1 job = limits();
  job.max_client_wall_clock_seconds = 3600;
  // With the default config the job's 3600 s becomes 900 s, as the message shows: 899.999999999 s
  // is admitted, and one more nanosecond reaches the cap.
  BudgetLedger ledger = new_budget_ledger(capped_budget(job, SourceClientConfig{}));
  add_client_wait(ledger, 899, 999'999'999);
  EXPECT_TRUE(check_budget(ledger).ok());
  add_client_wait(ledger, 0, 1);
  ASSERT_FALSE(check_budget(ledger).ok());
  EXPECT_EQ(check_budget(ledger).error().error.message, "this attempt has spent its 900s of client-wait budget");
}

TEST(BudgetCharges, CarryNanosecondsAndSaturateInsteadOfWrapping) {
  BudgetLedger ledger = new_budget_ledger(limits());
  // 1.6 s plus 2.7 s: the nanosecond parts sum to 1.3 billion, which carries one second, giving
  // 4.3 s.
  add_client_wait(ledger, 1, 600'000'000);
  add_client_wait(ledger, 2, 700'000'000);
  EXPECT_EQ(ledger.client_wait_used, (ClientWaitDuration{4, 300'000'000}));
  add_client_wait(ledger, UINT64_MAX - 4, 700'000'000);  // carries one second past the top
  // The overflowing add clamps to kMaxClientWaitDuration, and a further nanosecond leaves it
  // there.
  EXPECT_EQ(ledger.client_wait_used, kMaxClientWaitDuration);
  add_client_wait(ledger, 0, 1);
  EXPECT_EQ(ledger.client_wait_used, kMaxClientWaitDuration);

  // The call count saturates at UINT32_MAX and returned bytes at UINT64_MAX.
  ledger.tool_calls = UINT32_MAX - 1;
  count_tool_call(ledger);
  count_tool_call(ledger);
  EXPECT_EQ(ledger.tool_calls, UINT32_MAX);
  ledger.returned_bytes = UINT64_MAX - 5;
  add_returned_bytes(ledger, 10);
  EXPECT_EQ(ledger.returned_bytes, UINT64_MAX);
}

/// Each fill a new number, so that every token differs.
class CountingRandomSource final : public RandomSource {
 public:
  // Writes the counter little-endian into the buffer, with zeros past its eighth byte, so no two
  // fills are equal.
  void fill_bytes(std::span<std::uint8_t> buf) const override {
    std::uint64_t n = ++count_;
    for (std::uint8_t& b : buf) {
      b = static_cast<std::uint8_t>(n);
      n >>= 8;
    }
  }

 private:
  mutable std::uint64_t count_ = 0;
};

// 65 tokens go into the store and only the oldest is evicted, so the store holds 64.
TEST(ContinuationStore, KeepsTheNewest64TokensRedeemableAgainAndAgain) {
  ContinuationStore store;
  CountingRandomSource random;
  std::vector<std::string> tokens;
  for (std::uint64_t i = 0; i < 65; ++i)
    tokens.push_back(issue_continuation(store, random, ReadOffsetState{"a.md", i}));

  std::set<std::string> distinct(tokens.begin(), tokens.end());
  EXPECT_EQ(distinct.size(), tokens.size());
  for (const std::string& t : tokens) {
    EXPECT_EQ(t.size(), 32u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
  }
  EXPECT_FALSE(redeem_continuation(store, tokens[0]).has_value()) << "the 65th evicted the first";
  for (std::uint64_t i = 1; i < 65; ++i) {
    // Redeeming does not consume a token; it maps to its state until it is evicted.
    EXPECT_EQ(redeem_continuation(store, tokens[i]), (ContinuationState{ReadOffsetState{"a.md", i}}));
    EXPECT_EQ(redeem_continuation(store, tokens[i]), (ContinuationState{ReadOffsetState{"a.md", i}}))
        << "a second redemption gives the same state";
  }
  EXPECT_FALSE(redeem_continuation(store, "never-issued").has_value());
  // A 31-character prefix of a valid token is unknown, so tokens are matched whole, not by prefix.
  EXPECT_FALSE(redeem_continuation(store, tokens[1].substr(0, 31)).has_value()) << "compared byte for byte";
}

}  // namespace
}  // namespace orvel::source_client
