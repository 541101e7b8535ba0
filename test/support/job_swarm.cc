/*
 * Plays the host for many jobs at once: `dispatch`, on the test's thread, builds a signed dispatch
 * frame from the builders and registers the job, and `respond`, on the host's thread, checks each
 * client frame against that job's counts and answers model turns from its script. Every turn up to
 * the script's length gets that turn's calls with tool_use, and the turn after gets end_turn with
 * a verdict. A job must be dispatched before its frames arrive, or they are kept as strays. One
 * mutex guards all state, and the first cleanup_complete ack of a job lowers the open count and
 * wakes the waiters.
 */
#include "test/support/job_swarm.h"

#include <time.h>

#include <cstdlib>
#include <ctime>

#include <utility>

#include "test/support/frame_builders.h"

namespace orvel::testing {

namespace ps = plexa::source;
using Clock = std::chrono::steady_clock;

namespace {

// Whole seconds in UTC with a "Z" suffix; the 20 characters of text fit the 32-byte buffer.
std::string rfc3339(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Starts from the builder's call, so every field but the id and the arguments keeps the builder's
// value.
ps::SourceToolCallV1 call(std::string call_id, ps::SourceToolArgumentsV1 arguments) {
  ps::SourceToolCallV1 made = test_support::make_tool_call(std::move(call_id));
  made.arguments = std::move(arguments);
  return made;
}

// For example, turn 2 and "read" give "c-2-read", which keeps call ids unique in a job as `Script`
// requires.
std::string call_id(int turn, const char* tool) { return "c-" + std::to_string(turn) + "-" + tool; }

// Turn after turn, one read of `read_path` and one listing of the builders'
// source.
JobSwarm::Script read_and_list(int tool_turns, const std::string& read_path) {
  JobSwarm::Script script;
  // The builders' source at its revision, the same pair the builders' tool calls name.
  script.sources = {{test_support::kSourceId, test_support::kRevisionId}};
  for (int number = 1; number <= tool_turns; ++number) {
    script.turns.push_back({
        call(call_id(number, "read"), ps::SourceReadArgumentsV1{read_path, std::nullopt, std::nullopt}),
        call(call_id(number, "list"), ps::SourceListArgumentsV1{std::nullopt, 2, 20}),
    });
    // Only the read keeps the builder's evidence ids; the listing carries none.
    script.turns.back()[1].evidence_ids.clear();
  }
  return script;
}

// Gives the strings `Record::answers` documents: "error: " and the message, "result, truncated",
// or "result".
std::string answer_of(const ps::SourceToolOutcomeV1& outcome) {
  if (const auto* error = std::get_if<ps::SourceErrorV1>(&outcome)) return "error: " + error->message;
  return std::get<ps::SourceToolResultV1>(outcome).truncated ? "result, truncated" : "result";
}

}  // namespace

// The default script is built once, and each `dispatch(job_id)` copies it.
JobSwarm::JobSwarm(const test_support::TestSigner& signer, int tool_turns, std::string read_path)
    : signer_(signer), default_script_(read_and_list(tool_turns, read_path)) {}

ps::SourceFrameV1 JobSwarm::dispatch(const std::string& job_id) { return dispatch(job_id, default_script_); }

ps::SourceFrameV1 JobSwarm::dispatch(const std::string& job_id, Script script) {
  ps::SourceCapabilityClaimsV1 claims = test_support::make_claims();
  const auto now = std::chrono::system_clock::now();
  // Issued a minute back, so a grant checked against the real clock is already valid after
  // rounding to whole seconds.
  claims.issued_at = rfc3339(now - std::chrono::minutes(1));
  claims.expires_at = rfc3339(now + std::chrono::hours(1));
  claims.source_revisions = script.sources;
  // An overriding budget is also copied into the tool policy below, so the policy and the grant
  // agree.
  if (script.budget) claims.budget = *script.budget;
  ps::SourceJobDispatchV1 dispatch = test_support::make_dispatch(signer_);
  dispatch.job_id = job_id;
  // Copied from the claims, so the dispatch and its grant name the same run and attempt.
  dispatch.correlation.veltrin_run_id = claims.veltrin_run_id;
  dispatch.correlation.attempt_id = claims.attempt_id;
  dispatch.tool_policy.budget = claims.budget;
  dispatch.capabilities = {signer_.envelope(std::move(claims))};
  {
    std::lock_guard lock(mutex_);
    Job job;
    job.script = std::move(script);
    job.record.dispatched = Clock::now();
    // A repeated job id keeps the first job and does not raise the open count, though a frame is
    // still returned.
    if (jobs_.emplace(job_id, std::move(job)).second) ++open_jobs_;
  }
  return ps::SourceFrameV1(ps::SourceJobFrameV1(std::move(dispatch)));
}

// Holds the lock for the whole call and returns the frames the host sends back, which are empty
// unless a model turn is answered.
std::vector<ps::SourceFrameV1> JobSwarm::respond(const ClientMessage& message) {
  std::vector<ps::SourceFrameV1> out;
  std::lock_guard lock(mutex_);
  if (!message.frame || !message.valid.ok()) {
    // Kept in the first 200 characters, since the frame has no job to charge.
    strays_.push_back("not a valid frame: " + message.text.substr(0, 200));
    return out;
  }
  const auto* frame = std::get_if<ps::SourceJobFrameV1>(&*message.frame);
  if (!frame) return out;  // heartbeats
  // Every job frame kind carries `job_id`, so the visit yields a reference for any alternative.
  const std::string& job_id = std::visit([](const auto& record) -> const std::string& { return record.job_id; }, *frame);
  auto found = jobs_.find(job_id);
  if (found == jobs_.end()) {
    strays_.push_back("a frame of a job never dispatched: " + job_id);
    return out;
  }
  Job& job = found->second;
  auto fault = [&](std::string what) { job.faults.push_back(std::move(what)); };
  // Noted, but the frame is still counted below.
  if (job.cleanup_acks > 0) fault("a frame after cleanup_complete");
  if (const auto* ack = std::get_if<ps::SourceJobAckV1>(frame)) {
    if (ack->ack == ps::SourceJobAckStatusV1::dispatched) {
      ++job.dispatched_acks;
    } else {
      if (job.results == 0) fault("cleanup_complete before the result");
      // Only the first cleanup ack closes the job, so the open count drops once per job; any more
      // are reported by `faults()`.
      if (++job.cleanup_acks == 1) {
        --open_jobs_;
        cleaned_up_.notify_all();
      }
    }
  } else if (const auto* turn = std::get_if<ps::SourceJobModelTurnV1>(frame)) {
    note(job, *turn, out);
  } else if (const auto* result = std::get_if<ps::SourceJobResultV1>(frame)) {
    ++job.results;
    // A later result overwrites these, and `faults()` reports the count of results.
    job.completed = result->status == ps::SourceJobStatusV1::completed;
    job.transcript = result->tool_transcript.size();
    job.record.result = Clock::now();
    job.record.answers.clear();
    for (const ps::SourceToolTranscriptEntryV1& entry : result->tool_transcript)
      job.record.answers.push_back(answer_of(entry.outcome));
  } else if (std::holds_alternative<ps::SourceJobErrorV1>(*frame)) {
    ++job.errors;
  } else {
    fault("a frame of a kind the client never sends");
  }
  return out;
}

// Turn N carries "Begin.", then for each earlier turn the model's text and
// the tool messages of that turn's calls: each exactly once, in order.
void JobSwarm::note(Job& job, const ps::SourceJobModelTurnV1& turn, std::vector<ps::SourceFrameV1>& out) {
  // "turn-3" gives 3; an id without the prefix gives 0, which gets the end_turn answer below.
  const int number = turn.turn_id.rfind("turn-", 0) == 0 ? std::atoi(turn.turn_id.c_str() + 5) : 0;
  // The repeat stays in the map, where `faults()` reports a count other than 1.
  if (++job.turns[turn.turn_id] > 1) return;  // counted as a fault, not answered twice
  job.record.turns.push_back(Clock::now());
  if (job.dispatched_acks == 0) job.faults.push_back(turn.turn_id + " before the dispatched ack");
  if (job.results > 0) job.faults.push_back(turn.turn_id + " after the result");
  const std::vector<std::vector<ps::SourceToolCallV1>>& turns = job.script.turns;
  std::vector<std::string> expected, seen;
  // The call ids of every earlier scripted turn, in order: with two tool turns, turn-3 expects
  // c-1-read, c-1-list, c-2-read, c-2-list.
  for (int earlier = 1; earlier < number && earlier <= static_cast<int>(turns.size()); ++earlier)
    for (const ps::SourceToolCallV1& asked : turns[static_cast<std::size_t>(earlier - 1)])
      expected.push_back(asked.call_id);
  for (const ps::SourceJobMessageV1& m : turn.messages)
    if (m.role == ps::SourceJobRoleV1::tool) seen.push_back(m.call_id.value_or("(none)"));
  if (seen != expected) job.faults.push_back(turn.turn_id + " carries other tool messages than its calls'");
  // Measured from the previous response to this turn's arrival; turn 1 has no earlier response.
  if (number > 1) round_trips_.push_back(Clock::now() - job.answered);

  ps::SourceJobModelResponseV1 response;
  response.job_id = turn.job_id;
  response.turn_id = turn.turn_id;
  if (number >= 1 && number <= static_cast<int>(turns.size())) {
    response.stop = ps::SourceJobStopV1::tool_use;
    response.tool_calls = turns[static_cast<std::size_t>(number - 1)];
    calls_ += response.tool_calls.size();
  } else {
    response.text = "{\"verdict\":\"ok\"}";
    response.stop = ps::SourceJobStopV1::end_turn;
  }
  out.push_back(ps::SourceFrameV1(ps::SourceJobFrameV1(std::move(response))));
  // Stamped when the response is queued, which is before the host sends it.
  job.answered = Clock::now();
}

bool JobSwarm::wait_until_all_cleaned_up(std::chrono::milliseconds limit) { return wait_until_open_at_most(0, limit); }

bool JobSwarm::wait_until_open_at_most(std::size_t open, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Returns false when `limit` passes first; only the first cleanup ack of each job notifies.
  return cleaned_up_.wait_for(lock, limit, [&] { return open_jobs_ <= open; });
}

// Starts from the strays, then adds each job's counts; each count is expected to be exactly 1.
std::vector<std::string> JobSwarm::faults() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> all = strays_;
  auto count = [&](const std::string& job_id, int n, const std::string& what) {
    if (n != 1) all.push_back(job_id + ": " + std::to_string(n) + " " + what);
  };
  for (const auto& [job_id, job] : jobs_) {
    const int tool_turns = static_cast<int>(job.script.turns.size());
    std::size_t tool_calls = 0;
    for (const auto& turn : job.script.turns) tool_calls += turn.size();
    count(job_id, job.dispatched_acks, "dispatched acks");
    // Each of turn-1 through turn-(N+1) must come once; ids beyond those are caught by the size
    // check that follows.
    for (int number = 1; number <= tool_turns + 1; ++number) {
      const std::string turn_id = "turn-" + std::to_string(number);
      auto turn = job.turns.find(turn_id);
      count(job_id, turn == job.turns.end() ? 0 : turn->second, turn_id + " frames");
    }
    if (job.turns.size() > static_cast<std::size_t>(tool_turns + 1)) all.push_back(job_id + ": turns past the answer");
    count(job_id, job.results, "results");
    count(job_id, job.cleanup_acks, "cleanup_complete acks");
    if (job.errors > 0) all.push_back(job_id + ": " + std::to_string(job.errors) + " error frames");
    if (job.results == 1 && !job.completed) all.push_back(job_id + ": did not complete");
    // One transcript entry per scripted call: two turns of two calls should give 4.
    if (job.results == 1 && job.transcript != tool_calls)
      all.push_back(job_id + ": " + std::to_string(job.transcript) + " calls in its transcript");
    for (const std::string& fault : job.faults) all.push_back(job_id + ": " + fault);
  }
  return all;
}

std::size_t JobSwarm::calls_answered() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<Clock::duration> JobSwarm::round_trips() const {
  std::lock_guard lock(mutex_);
  return round_trips_;
}

// Copies are taken under the lock, so the test reads a consistent view while the host thread keeps
// adding.
std::map<std::string, JobSwarm::Record> JobSwarm::records() const {
  std::lock_guard lock(mutex_);
  std::map<std::string, Record> all;
  for (const auto& [job_id, job] : jobs_) all.emplace(job_id, job.record);
  return all;
}

}  // namespace orvel::testing
