/*
 * Tests for the conversation code: building the first turn's messages, turning reviewer text into
 * output, mapping outcomes to status and error, and running whole conversations. The conversation
 * tests use a JobBench, which plays a scripted host. That host is a function from each model turn
 * to the inbox items it answers with. An optional observer sees every output and can cancel or
 * drop inboxes. Each run yields a HostLog, whose summaries, frames and turns the tests check.
 */
#include "src/tamsy/connect/conversation.h"

#include <functional>
#include <latch>
#include <optional>
#include <thread>

#include <boost/asio/post.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/tamsy/connect/test/job_host.h"

namespace orvel::tamsy {
namespace {

using namespace testing;
using namespace plexa::source;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each map becomes a tool message whose call id is the map's second field, in the order given, and
// a user "Begin." follows them. A map of exactly 98'304 bytes passes. One of 98'305 fails with
// source_budget_exhausted and names the source that went over, "s2", not the first one.
TEST(FirstTurnMessages, MapsAnswerTheirPseudoCallsBeforeBegin) {
  auto first = first_turn_messages("job-1", {{"s1", "map-1", "map one"}, {"s2", "map-2", std::string(98'304, 'm')}});
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->job_id, "job-1");
  ASSERT_EQ(first->messages.size(), 3u);
  EXPECT_EQ(first->messages[0], (SourceJobMessageV1{SourceJobRoleV1::tool, "map one", "map-1"}));
  EXPECT_EQ(first->messages[1].call_id, "map-2");
  EXPECT_EQ(first->messages[2], (SourceJobMessageV1{SourceJobRoleV1::user, "Begin.", std::nullopt}));

  auto over = first_turn_messages("job-1", {{"s1", "map-1", "ok"}, {"s2", "map-2", std::string(98'305, 'm')}});
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().code, SourceErrorCodeV1::source_budget_exhausted);
  EXPECT_EQ(over.error().message, "the knowledge-base map is 98305 bytes, over the 98304-byte message bound");
  EXPECT_EQ(over.error().source_id, "s2");
}

// Surrounding whitespace is dropped and a single JSON value is re-emitted compactly. Number text
// is kept as written, so a 30-digit integer and 1.0e400 come out unchanged. Any other text becomes
// a JSON string with its quotes and newlines escaped, and so does an empty input or JSON followed
// by more words.
TEST(ReviewerOutputFromText, OneCompactJsonValueOrElseTheTextAsAString) {
  struct Case {
    std::string text;
    std::string output;
  };
  const std::vector<Case> cases = {
      {" \n{\"verdict\": \"ok\"}\t\n", "{\"verdict\":\"ok\"}"},
      {"[1, 2]", "[1,2]"},
      {"[ 123456789012345678901234567890, 1.0e400 ]", "[123456789012345678901234567890,1.0e400]"},
      {"plain words", "\"plain words\""},
      {"", "\"\""},
      {"{\"a\": 1} and more", "\"{\\\"a\\\": 1} and more\""},
      {"line\nbreak", "\"line\\nbreak\""},
  };
  for (const Case& c : cases) EXPECT_EQ(reviewer_output_from_text(c.text).text, c.output) << c.text;
}

// Only Failed carries an error and only Completed carries reviewer output; Cancelled yields
// neither.
TEST(OutcomeStatusAndError, ByOutcome) {
  SourceErrorV1 error;
  error.code = SourceErrorCodeV1::source_client_disconnected;
  error.message = "gone";
  error.source_id = "s";
  error.logical_path = "p";
  const auto completed = outcome_status_and_error(Completed{{"1"}});
  EXPECT_EQ(completed.first, SourceJobStatusV1::completed);
  EXPECT_FALSE(completed.second.has_value());
  const auto cancelled = outcome_status_and_error(Cancelled{});
  EXPECT_EQ(cancelled.first, SourceJobStatusV1::cancelled);
  EXPECT_FALSE(cancelled.second.has_value());
  const auto failed = outcome_status_and_error(Failed{error});
  EXPECT_EQ(failed.first, SourceJobStatusV1::failed);
  EXPECT_EQ(failed.second, error);
  EXPECT_EQ(outcome_reviewer_output(Completed{{"1"}}), json::RawJson{"1"});
  EXPECT_FALSE(outcome_reviewer_output(Cancelled{}).has_value());
  EXPECT_FALSE(outcome_reviewer_output(Failed{error}).has_value());
}

// The stale answer carries turn-1's id while turn-2 is open, so only the answer whose turn id
// matches the current turn is taken.
TEST(RunConversation, AnAnswerToAnEarlierTurnIsDropped) {
  JobBench bench;
  HostLog log = bench.run({{bench.dispatch(), [](const SourceJobModelTurnV1& turn) -> std::vector<JobInboxItem> {
                              // One call on turn 1 forces a second turn, so that an earlier turn
                              // id exists to answer.
                              if (turn_number(turn) == 1) return {tool_use(turn, {list_call("c-1")})};
                              SourceJobModelTurnV1 earlier = turn;
                              earlier.turn_id = "turn-1";
                              return {answer(earlier, "\"late\""), answer(turn, "\"current\"")};
                            }}});
  EXPECT_EQ(log.frames<SourceJobResultV1>()[0].reviewer_output, json::RawJson{"\"current\""});
}

// Three calls in one turn, one of them on a missing file. Each call's progress line follows the
// "reading" or "looking" line for it, and the failed read still produces a tool message. That
// message's content is an error object rather than the file.
TEST(RunConversation, EachCallHasItsLineRightAfterItAndItsMessageInResponseOrder) {
  JobBench bench;
  HostLog log = bench.run({{bench.dispatch(), [](const SourceJobModelTurnV1& turn) -> std::vector<JobInboxItem> {
                              if (turn_number(turn) > 1) return {answer(turn, "done")};
                              return {tool_use(turn,
                                               {read_call("c-1", "notes/today.md"), read_call("c-2", "notes/missing.md"),
                                                list_call("c-3")},
                                               "looking")};
                            }}});
  EXPECT_THAT(log.summary(), ElementsAre("ack dispatched", "  reviewing notes\n", "turn turn-1", "  notes · reading\n",
                                         "  notes · reading — not permitted\n", "  notes · looking through folders\n",
                                         "turn turn-2", "result completed", "ack cleanup_complete",
                                         "  done after 3 lookups\n"));
  // turns()[1] is the second turn, which carries the conversation so far: five messages, with the
  // assistant's "looking" text and then one tool message per call in the order they were issued.
  const auto messages = log.turns()[1].messages;
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages[1], (SourceJobMessageV1{SourceJobRoleV1::assistant, "looking", std::nullopt}));
  EXPECT_EQ(messages[2].call_id, "c-1");
  EXPECT_EQ(messages[3].call_id, "c-2");
  EXPECT_THAT(messages[3].content, ::testing::StartsWith(R"({"error":{"code":)"));
  EXPECT_EQ(messages[4].call_id, "c-3");
}

// The allowance is one second of client wall-clock time. In the first case the host advances the
// clock 1000 seconds per turn and calls take none, yet three turns complete. In the second case
// the first read advances it 2 seconds, so the run fails right after turn-1.
TEST(RunConversation, OnlyThisMachinesTimeCountsAgainstTheAllowance) {
  struct Case {
    const char* name;
    std::chrono::seconds host_thinks;
    std::chrono::seconds call_takes;
    std::vector<std::string> summary;
  };
  const std::vector<Case> cases = {
      {"the host's time is free", std::chrono::seconds(1000), std::chrono::seconds(0),
       {"ack dispatched", "turn turn-1", "turn turn-2", "turn turn-3", "result completed", "ack cleanup_complete"}},
      {"calls use up the second", std::chrono::seconds(0), std::chrono::seconds(2),
       {"ack dispatched", "turn turn-1", "result failed", "ack cleanup_complete"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobBench bench;
    // on_open runs inside each read, so advancing the clock here is charged as time spent on this
    // machine.
    bench.file_system->on_open = [&](std::string_view) { bench.clock->advance(c.call_takes); };
    SourceCapabilityClaimsV1 claims = test_support::make_claims();
    claims.budget.max_client_wall_clock_seconds = 1;
    std::shared_ptr<source_client::RunState> run;
    HostLog log = bench.run({{bench.dispatch(claims), [&](const SourceJobModelTurnV1& turn) -> std::vector<JobInboxItem> {
                                // The RunState is captured on the first turn so that its cancel
                                // token can still be checked after the run has ended.
                                if (!run) run = source_client::lookup_run(*bench.pool, turn.job_id)->run;
                                bench.clock->advance(c.host_thinks);
                                // Turns 1 and 2 each issue one read and turn 3 answers, so a
                                // completed run shows three turns.
                                if (turn_number(turn) < 3)
                                  return {tool_use(turn, {read_call("c-" + turn.turn_id, "notes/today.md")})};
                                return {answer(turn, "ok")};
                              }}});
    EXPECT_EQ(log.summary(1), c.summary);
    const auto result = log.frames<SourceJobResultV1>()[0];
    // A spent budget also stops calls still running; a completed run is
    // left as it is.
    EXPECT_EQ(run->cancel.is_cancelled(), result.status == SourceJobStatusV1::failed);
    if (result.status == SourceJobStatusV1::failed) {
      EXPECT_EQ(result.error->code, SourceErrorCodeV1::source_budget_exhausted);
      EXPECT_EQ(result.error->message, "this machine used its whole time budget for this run");
    }
  }
}

// The second read blocks inside its tool until the gate opens, and the gate opens only after
// bench.run returns. The run must therefore end as cancelled without waiting for that read and
// without starting the third. Only the first call reaches the transcript and the lookup count.
TEST(RunConversation, ACancelDuringTheSecondOfThreeCallsAbandonsItAndStartsNoMore) {
  JobBench bench;
  Gate stalled;
  std::latch reached(1);
  std::atomic<bool> third_started = false;
  bench.file_system->on_open = [&](std::string_view path) {
    if (path == "notes/ideas.md") {
      reached.count_down();
      stalled.wait();
    }
    if (path == "notes/third.md") third_started = true;
  };
  // third.md exists, so if the third call ran, its open would set third_started rather than fail
  // before reaching the file system.
  bench.sources.write("notes/third.md", "3\n");
  HostLog log = bench.run(
      {{bench.dispatch(), [](const SourceJobModelTurnV1& turn) -> std::vector<JobInboxItem> {
          return {tool_use(turn, {read_call("c-1", "notes/today.md"), read_call("c-2", "notes/ideas.md"),
                                  read_call("c-3", "notes/third.md")})};
        }}},
      [&](const JobOutput& out, std::vector<async::Sender<JobInboxItem>>& inboxes) {
        // What the session loop does with the host's cancel.
        if (const auto* progress = std::get_if<JobProgress>(&out); progress && std::holds_alternative<ToolActivity>(*progress)) {
          // The second call is inside its tool by now, past the run's own
          // cancellation check.
          reached.wait();
          // The run's token is cancelled before JobCancelled is sent, in the same order as the
          // session loop.
          source_client::cancel_run(*bench.pool, test_support::kJobId);
          inboxes[0].send(JobCancelled{});
        }
      });
  // Opening the gate only now lets the abandoned worker finish; had the run waited for it,
  // bench.run would never have returned.
  stalled.open();
  EXPECT_THAT(log.summary(), ElementsAre("ack dispatched", "  reviewing notes\n", "turn turn-1", "  notes · reading\n",
                                         "result cancelled", "ack cleanup_complete", "  stopped after 1 lookup\n"));
  const auto result = log.frames<SourceJobResultV1>()[0];
  EXPECT_FALSE(result.reviewer_output.has_value());
  EXPECT_FALSE(result.error.has_value());
  EXPECT_EQ(result.tool_transcript.size(), 1u);
  EXPECT_FALSE(third_started);
}

// The host's cancel reaches the inbox in the same round as the call's
// outcome, a few steps of the runtime after it (the table covers several, so
// that the cancel's wake-up lands both before and after the call's result is
// decided, while the call's last wait is still on): the cancel always wins.
TEST(RunConversation, ACancelArrivingWithTheCallsOutcomeWins) {
  // steps_later is how many extra executor posts separate the call's outcome from the cancel.
  for (int steps_later : {0, 1, 2}) {
    SCOPED_TRACE(steps_later);
    JobBench bench;
    std::optional<async::Sender<JobInboxItem>> inbox;
    const boost::asio::any_io_executor executor = bench.runtime().executor();
    // Each nonzero step re-posts itself with one less, so steps_later 2 posts twice and then
    // cancels, each post moving the cancel one runtime step later.
    std::function<void(int)> cancel_after = [&](int steps) {
      if (steps > 0) {
        boost::asio::post(executor, [&, steps] { cancel_after(steps - 1); });
      } else {
        // What the session loop does with the host's cancel.
        source_client::cancel_run(*bench.pool, test_support::kJobId);
        inbox->send(JobCancelled{});
      }
    };
    // Only the read of today.md, the single call on turn 1, schedules the cancel.
    bench.file_system->on_open = [&](std::string_view path) {
      if (path != "notes/today.md") return;
      // Runs on the runtime thread, which waits until the worker has handed
      // the call's outcome over, so that the outcome's wake-up comes first.
      boost::asio::post(executor, [&] {
        const async::BlockingPool& workers = bench.runtime().blocking_pool();
        while (workers.idle_count() < workers.thread_count()) std::this_thread::yield();
        cancel_after(steps_later);
      });
    };
    HostLog log = bench.run(
        {{bench.dispatch(), [](const SourceJobModelTurnV1& turn) -> std::vector<JobInboxItem> {
            if (turn_number(turn) == 1) return {tool_use(turn, {read_call("c-1", "notes/today.md")})};
            return {answer(turn, "done")};
          }}},
        [&](const JobOutput&, std::vector<async::Sender<JobInboxItem>>& inboxes) {
          // The first inbox sender is kept so cancel_after can send to it later; it is filled from
          // the first output seen.
          if (!inbox) inbox = inboxes[0];
        });
    const auto result = log.frames<SourceJobResultV1>()[0];
    // Turn 2 would have answered "done", yet for every step count the result is cancelled.
    EXPECT_EQ(result.status, SourceJobStatusV1::cancelled);
  }
}

// The host sends nothing back. When the first model turn goes out, the observer clears the inboxes
// and drops their senders. The conversation then ends as failed with source_client_disconnected,
// and the run's token stays uncancelled.
TEST(RunConversation, TheSessionGoingAwayEndsTheConversation) {
  JobBench bench;
  std::shared_ptr<source_client::RunState> run;
  HostLog log = bench.run({{bench.dispatch(), [](const SourceJobModelTurnV1&) { return std::vector<JobInboxItem>{}; }}},
                          [&](const JobOutput& out, std::vector<async::Sender<JobInboxItem>>& inboxes) {
                            if (const auto* frame = std::get_if<JobFrame>(&out);
                                frame && std::holds_alternative<SourceJobModelTurnV1>(frame->frame)) {
                              run = source_client::lookup_run(*bench.pool, test_support::kJobId)->run;
                              // Clearing drops the senders held in this vector, which is how the
                              // session going away is simulated.
                              inboxes.clear();
                            }
                          });
  // Only a spent budget cancels the run's token.
  EXPECT_FALSE(run->cancel.is_cancelled());
  const auto result = log.frames<SourceJobResultV1>()[0];
  EXPECT_EQ(result.status, SourceJobStatusV1::failed);
  EXPECT_EQ(result.error->code, SourceErrorCodeV1::source_client_disconnected);
  EXPECT_EQ(result.error->message, "the session ended before this run finished");
}

// 1 + 28 × 9 = 253 messages after 28 turns of eight calls; one more call
// makes 255 and the next turn goes out, two more make 256 and it does not.
TEST(RunConversation, TheConversationEndsAt256Messages) {
  // last_calls is the number of calls on turn 29.
  for (int last_calls : {1, 2}) {
    SCOPED_TRACE(last_calls);
    JobBench bench;
    HostLog log = bench.run({{bench.dispatch(), [&](const SourceJobModelTurnV1& turn) -> std::vector<JobInboxItem> {
                                const int n = turn_number(turn);
                                // Turn 30 and later answer, so turn 30 ends the run whenever it is
                                // sent.
                                if (n > 29) return {answer(turn, "ok")};
                                std::vector<SourceToolCallV1> calls;
                                // Turns 1 to 28 issue eight calls each, giving the 253 messages in
                                // the count above.
                                for (int i = 0; i < (n <= 28 ? 8 : last_calls); ++i)
                                  calls.push_back(list_call("c-" + std::to_string(n) + "-" + std::to_string(i)));
                                return {tool_use(turn, calls)};
                              }}});
    const auto turns = log.turns();
    const auto result = log.frames<SourceJobResultV1>()[0];
    if (last_calls == 1) {
      // With one last call, turn 30 goes out carrying 255 messages and the run completes.
      ASSERT_EQ(turns.size(), 30u);
      EXPECT_EQ(turns.back().messages.size(), 255u);
      EXPECT_EQ(result.status, SourceJobStatusV1::completed);
    } else {
      // With two last calls the count reaches 256, so no 30th turn is sent and the run fails with
      // the length-limit message.
      EXPECT_EQ(turns.size(), 29u);
      EXPECT_EQ(result.error->message, "this run's conversation reached its length limit");
    }
  }
}

// A turn carries the whole conversation: the job encodes it once, and the
// session sends that text. Frames the job does not measure go as values.
TEST(RunConversation, EveryTurnGoesOutEncodedByItsJob) {
  JobBench bench;
  // Five frames: the dispatched ack, two turns, the result and the cleanup ack. Only the two turns
  // are sent as text their job already encoded.
  HostLog log = bench.run({{bench.dispatch(), [](const SourceJobModelTurnV1& turn) -> std::vector<JobInboxItem> {
                              if (turn_number(turn) == 1) return {tool_use(turn, {list_call("c-1")}, "looking")};
                              return {answer(turn, "done")};
                            }}});
  std::vector<std::string> sent;
  // Progress outputs are not JobFrames and are skipped, so only frames appear in sent.
  for (const JobOutput& out : log.outputs)
    if (const auto* frame = std::get_if<JobFrame>(&out))
      sent.push_back(std::string(frame->encoded ? "encoded " : "value ") +
                     (std::holds_alternative<SourceJobModelTurnV1>(frame->frame) ? "turn" : "other"));
  EXPECT_THAT(sent, ElementsAre("value other", "encoded turn", "encoded turn", "value other", "value other"));
}

}  // namespace
}  // namespace orvel::tamsy
