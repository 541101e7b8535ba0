#include "src/tamsy/connect/conversation.h"

#include <exception>

#include "lib/base/async/cancellation_token.h"
#include "lib/base/async/detached_blocking.h"
#include "lib/base/async/fair_turn.h"
#include "lib/base/async/semaphore.h"
#include "lib/base/json/json.h"
#include "lib/base/overloaded.h"
#include "lib/plexa-source-client/runs/run.h"
#include "src/tamsy/connect/encoded_frame.h"
#include "src/tamsy/connect/grant_check.h"
#include "src/tamsy/connect/tool_message.h"

namespace orvel::tamsy {

namespace asio = boost::asio;
using namespace plexa::source;
using source_client::RunState;
using source_client::WorkerPool;

namespace {

// The session refuses a turn of more messages; the last turn that fits
// leaves room for the model's final answer.
constexpr std::size_t kMessageLimit = 256;

SourceErrorV1 conversation_error(SourceErrorCodeV1 code, std::string message) {
  SourceErrorV1 error;
  error.code = code;
  error.message = std::move(message);
  return error;
}

Failed session_gone() {
  return {conversation_error(SourceErrorCodeV1::source_client_disconnected,
                             "the session ended before this run finished")};
}

Failed length_limit() {
  return {conversation_error(SourceErrorCodeV1::source_budget_exhausted,
                             "this run's conversation reached its length limit")};
}

SourceToolOutcomeV1 call_error(std::string message) {
  return conversation_error(SourceErrorCodeV1::source_client_disconnected, std::move(message));
}

void add_client_time(ConversationClock& clock, source_client::UtcTime since, source_client::UtcTime now) {
  // A clock that went back adds nothing; the sum saturates.
  if (now <= since) return;
  const std::chrono::nanoseconds spent = now - since;
  clock.used = spent > std::chrono::nanoseconds::max() - clock.used ? std::chrono::nanoseconds::max()
                                                                     : clock.used + spent;
}

asio::awaitable<std::optional<Result<async::Permit>>> take(const async::Semaphore& gate,
                                                           const async::CancellationToken& token) {
  return gate.acquire_unless(token);
}
asio::awaitable<std::optional<Result<async::Turn>>> take(const async::FairGate::Queue& queue,
                                                         const async::CancellationToken& token) {
  return async::acquire_turn_unless(queue, token);
}

// One permit of `gate` into `slot`, or `closed`; neither when the token was
// cancelled first.
template <class Gate, class Held>
asio::awaitable<void> acquire_into(const Gate& gate, const async::CancellationToken& token, std::optional<Held>& slot,
                                   bool& closed) {
  std::optional<Result<Held>> permit = co_await take(gate, token);
  if (!permit) co_return;
  if (*permit)
    slot.emplace(std::move(**permit));
  else
    closed = true;
}

// True with a permit in `slot` or `closed` set; false when the run's token
// is cancelled first.
template <class Gate, class Held>
asio::awaitable<bool> permit_unless_cancelled(const async::CancellationToken& token, const Gate& gate,
                                              std::optional<Held>& slot, bool& closed) {
  auto ready = [&] {
    if (slot || closed) return true;
    if (auto permit = gate.try_acquire()) {
      slot.emplace(std::move(*permit));
      return true;
    }
    closed = gate.is_closed();
    return closed;
  };
  auto wait = [&] { return acquire_into(gate, token, slot, closed); };
  return async::ready_unless_cancelled(token, ready, wait);
}

asio::awaitable<bool> finished_unless_cancelled(const async::CancellationToken& token,
                                                async::DetachedWork<source_client::ToolOutcome>& work) {
  auto ready = [&] { return work.finished(); };
  auto wait = [&] { return work.wait_unless(token); };
  return async::ready_unless_cancelled(token, ready, wait);
}

// One tool call with its admission. Everything the blocking work touches
// it owns, so that the call can be abandoned while the work runs on; the
// client-wait interval and the permits end with this frame either way.
asio::awaitable<SourceToolOutcomeV1> run_call(std::shared_ptr<WorkerPool> pool, std::shared_ptr<RunState> run,
                                              SourceToolCallV1 call) {
  // Another job registered under the same id owns the entry now; this
  // call must not pass that job's gates nor be counted as its work.
  std::optional<source_client::RunEntry> entry = source_client::lookup_run(*pool, run->run_id);
  if (!entry || entry->run != run) co_return call_error("this session is not executing that attempt");
  source_client::ClientWaitGuard waiting = source_client::enter_client_wait(run, pool->ports.clock);

  const async::CancellationToken token = run->cancel;
  std::optional<async::Permit> per_run;
  std::optional<async::Turn> worker;
  bool closed = false;
  if (!co_await permit_unless_cancelled(token, entry->per_run_gate, per_run, closed))
    co_return call_error("this run was cancelled");
  // The job's own queue of the worker gate: the jobs take the workers in
  // turn, and a costly call steps aside at its pauses for those waiting.
  if (!closed && !co_await permit_unless_cancelled(token, entry->worker_queue, worker, closed))
    co_return call_error("this run was cancelled");
  if (closed) co_return call_error("the source client's worker pool is shutting down");

  auto tool = source_client::on_turn(*worker, [run, ports = pool->ports, call = std::move(call)] {
    return source_client::run_tool_call(*run, call, ports);
  });
  auto work = co_await async::spawn_blocking_detached(std::move(tool));
  if (!work) co_return call_error("a filesystem worker did not complete: " + work.error().message());
  if (!co_await finished_unless_cancelled(token, *work)) co_return call_error("this run was cancelled");
  try {
    source_client::ToolOutcome outcome = work->take();
    if (!outcome) co_return std::move(outcome).error().error;
    co_return std::move(outcome->result);
  } catch (const std::exception& e) {
    co_return call_error(std::string("a filesystem worker did not complete: ") + e.what());
  }
}

// The call's outcome, or nothing when the host cancelled the job while it
// ran. The host's cancel reaches the call through the run's token, which the
// session cancels before it tells the job, so the call's own waits end with
// it; the job learns of the cancel from its inbox once the call is over.
asio::awaitable<std::optional<SourceToolOutcomeV1>> call_unless_cancelled(std::shared_ptr<WorkerPool> pool,
                                                                          std::shared_ptr<RunState> run,
                                                                          const SourceToolCallV1& call,
                                                                          JobInbox& inbox) {
  SourceToolOutcomeV1 outcome = co_await run_call(std::move(pool), std::move(run), call);
  // Model responses meanwhile answer earlier turns and are dropped.
  while (std::optional<JobInboxItem> item = inbox.try_recv())
    if (std::holds_alternative<JobCancelled>(*item)) co_return std::nullopt;
  co_return outcome;
}

}  // namespace

Expected<FirstTurn, SourceErrorV1> first_turn_messages(std::string job_id, const std::vector<KbMapRecord>& maps) {
  FirstTurn first;
  first.job_id = std::move(job_id);
  for (const KbMapRecord& map : maps) {
    if (map.text.size() > kMessageContentLimit) {
      SourceErrorV1 error = conversation_error(
          SourceErrorCodeV1::source_budget_exhausted,
          "the knowledge-base map is " + std::to_string(map.text.size()) + " bytes, over the " +
              std::to_string(kMessageContentLimit) + "-byte message bound");
      error.source_id = map.source_id;
      return error;
    }
    first.messages.push_back(make_job_message(SourceJobRoleV1::tool, map.text, map.call_id));
  }
  first.messages.push_back(make_job_message(SourceJobRoleV1::user, "Begin.", std::nullopt));
  return first;
}

asio::awaitable<ConversationOutcome> run_conversation(FirstTurn first, std::shared_ptr<WorkerPool> pool,
                                                      std::shared_ptr<const ConnectSession> session,
                                                      JobInbox& inbox, const JobOutbox& outbox,
                                                      std::shared_ptr<RunState> run, ConversationClock& clock) {
  std::vector<SourceJobMessageV1> messages = std::move(first.messages);
  std::uint32_t turn = 0;
  source_client::UtcTime counting_since = session->clock->now();
  for (;;) {
    ++turn;
    const std::string turn_id = "turn-" + std::to_string(turn);
    add_client_time(clock, counting_since, session->clock->now());
    if (clock.used >= clock.allowance)
      co_return Failed{conversation_error(SourceErrorCodeV1::source_budget_exhausted,
                                          "this machine used its whole time budget for this run")};
    // The session would refuse to send a turn that fails validation or is
    // over the frame limit, and that refusal would end the session for every
    // job; checked here, it ends this conversation only. The turn carries the
    // whole conversation, so it is encoded here once and sent as this text.
    SourceJobFrameV1 frame = SourceJobModelTurnV1{1, first.job_id, turn_id, messages};
    Result<EncodedFrame> encoded = EncodedFrame::of_job(frame);
    if (!encoded) co_return length_limit();
    if (!outbox.send(std::move(frame), std::move(*encoded))) co_return session_gone();

    std::optional<SourceJobModelResponseV1> response;
    while (!response) {
      std::optional<JobInboxItem> item = co_await inbox.recv();
      if (!item) co_return session_gone();
      if (std::holds_alternative<JobCancelled>(*item)) co_return Cancelled{};
      auto& answer = std::get<SourceJobModelResponseV1>(*item);
      // An answer to an earlier turn came too late to matter.
      if (answer.turn_id == turn_id) response = std::move(answer);
    }
    counting_since = session->clock->now();
    if (response->tool_calls.empty()) co_return Completed{reviewer_output_from_text(response->text)};

    messages.push_back(make_job_message(SourceJobRoleV1::assistant, response->text, std::nullopt));
    std::vector<std::pair<std::string, SourceToolOutcomeV1>> outcomes;
    for (const SourceToolCallV1& call : response->tool_calls) {
      std::optional<SourceToolOutcomeV1> outcome = co_await call_unless_cancelled(pool, run, call, inbox);
      if (!outcome) {
        source_client::cancel_run(*pool, first.job_id);
        co_return Cancelled{};
      }
      const bool failed = std::holds_alternative<SourceErrorV1>(*outcome);
      outbox.send(ToolActivity{source_display_name(*session, call.source_id), failed, tool_of(call.arguments)});
      if (failed)
        if (std::optional<SourceLost> lost = untold_source_loss(*session, call.source_id)) outbox.send(std::move(*lost));
      outcomes.emplace_back(call.call_id, std::move(*outcome));
    }
    const std::vector<SourceEvidenceRecordV1> evidence = source_client::clone_run_evidence(*run);
    for (const auto& [call_id, outcome] : outcomes) messages.push_back(tool_outcome_message(call_id, outcome, evidence));
    if (messages.size() >= kMessageLimit) co_return length_limit();
  }
}

std::pair<SourceJobStatusV1, std::optional<SourceErrorV1>> outcome_status_and_error(
    const ConversationOutcome& outcome) {
  return std::visit(
      Overloaded{
          [](const Completed&) { return std::pair{SourceJobStatusV1::completed, std::optional<SourceErrorV1>()}; },
          [](const Cancelled&) { return std::pair{SourceJobStatusV1::cancelled, std::optional<SourceErrorV1>()}; },
          [](const Failed& f) { return std::pair{SourceJobStatusV1::failed, std::optional<SourceErrorV1>(f.error)}; },
      },
      outcome);
}

std::optional<json::RawJson> outcome_reviewer_output(const ConversationOutcome& outcome) {
  if (const auto* completed = std::get_if<Completed>(&outcome)) return completed->reviewer_output;
  return std::nullopt;
}

json::RawJson reviewer_output_from_text(std::string_view text) {
  if (Result<json::RawJson> value = json::decode_text<json::RawJson>(text)) return std::move(*value);
  json::JsonWriter writer;
  writer.string(text);
  return {writer.take()};
}

}  // namespace orvel::tamsy
