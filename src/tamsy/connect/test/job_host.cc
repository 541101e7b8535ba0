/*
 * Plays the host for a connect session with no socket. JobBench wires a session to a fixed clock,
 * a hooked file system, the test signer's capability keys, a four-way worker pool and a "notes"
 * source. run spawns each job on the bench's runtime, gathers every job's output from one shared
 * channel into a HostLog, and answers model turns through per-job inboxes until each job has sent
 * Finished. HostLog then filters what was recorded, and the free functions build the scripted
 * model's responses and tool calls.
 */
#include "src/tamsy/connect/test/job_host.h"

#include "lib/base/json/json.h"
#include "lib/plexa-protocol/source/codec.h"
#include "lib/plexa-protocol/source/frame.h"

namespace orvel::tamsy::testing {

using namespace ps;

JobBench::JobBench() {
  // The pool receives these ports by move, so jobs read through the same file system and clock the
  // bench and session hold.
  source_client::SourcePorts ports{file_system, std::make_shared<FixedRandomSource>(), clock};
  session->client_id = test_support::kClientId;
  auto keys = source_client::parse_capability_keys({signer.capability_key()});
  EXPECT_TRUE(keys.ok());
  session->capability_keys = *keys;
  session->config = source_client::client_config_for_parallelism(4);
  session->run_dir = temp.root() / "orvel-source-runs";
  session->clock = clock;
  pool = source_client::new_worker_pool(session->config, std::move(ports));
  sources.write("notes/today.md", "# Today\nfixed the parser\n");
  sources.write("notes/ideas.md", "parser ideas\n");
  attach(test_support::kSourceId, "notes", sources.root());
  // The runtime is made last, once the session and pool the jobs will use are ready.
  auto runtime = async::Runtime::create();
  EXPECT_TRUE(runtime.ok());
  runtime_ = std::move(*runtime);
}

// The runtime goes first: it waits for blocking work still running, which
// reads the ports and trees.
JobBench::~JobBench() { runtime_.reset(); }

void JobBench::attach(const std::string& id, const std::string& name, const std::filesystem::path& root,
                      SourceKindV1 kind) {
  session->attached_sources[id] = AttachableSource{id, name, {root, kind, {}}};
}

SourceJobDispatchV1 JobBench::dispatch(SourceCapabilityClaimsV1 claims, const std::string& job_id) const {
  SourceJobDispatchV1 dispatch = test_support::make_dispatch(signer);
  dispatch.job_id = job_id;
  dispatch.tool_policy.budget = claims.budget;
  dispatch.capabilities = {signer.envelope(std::move(claims))};
  return dispatch;
}

HostLog JobBench::run(std::vector<HostedJob> jobs, HostHook hook) {
  HostLog log;
  // The coroutine fills the local log by reference, and the log is returned only after this call
  // hands control back.
  runtime_->run([&]() -> boost::asio::awaitable<void> {
    auto [outbound, from_jobs] = async::unbounded_channel<JobOutput>();
    std::vector<async::Sender<JobInboxItem>> inboxes;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      auto [to_job, inbox] = async::unbounded_channel<JobInboxItem>();
      inboxes.push_back(std::move(to_job));
      // Routes start at 1 because route 0 means "every route" to HostLog::summary; the job's index
      // is recovered below as route - 1.
      runtime_->spawn(run_job(pool, session, jobs[i].dispatch, JobOutbox(outbound, i + 1), std::move(inbox)));
    }
    std::size_t finished = 0;
    while (finished < jobs.size()) {
      std::optional<JobOutput> out = co_await from_jobs.recv();
      // A closed channel ends the loop early, even if some jobs never reported Finished.
      if (!out) break;
      log.outputs.push_back(*out);
      if (const auto* frame = std::get_if<JobFrame>(&*out)) {
        EXPECT_TRUE(validate_job_frame(frame->frame).ok());
        // What the session sends as it is must be the frame's own text.
        if (frame->encoded) {
          EXPECT_EQ(frame->encoded->text(), encode_job_frame(frame->frame));
        }
        const std::size_t job = frame->route - 1;
        // Only model turns get a reply: the job's script turns each one into inbox items sent back
        // to that job.
        if (const auto* turn = std::get_if<SourceJobModelTurnV1>(&frame->frame))
          for (JobInboxItem& item : jobs[job].model(*turn))
            if (job < inboxes.size()) inboxes[job].send(std::move(item));
      } else if (std::holds_alternative<Finished>(std::get<JobProgress>(*out))) {
        ++finished;
      }
      // The hook runs after the output is logged and any turn answered, so it can still send to a
      // job's inbox, for example to cancel it.
      if (hook) hook(*out, inboxes);
    }
  }());
  return log;
}

// With route 0 every frame and every progress line is summarised; with any other route only that
// route's frames are kept and progress lines are dropped.
std::vector<std::string> HostLog::summary(RouteId route) const {
  std::vector<std::string> texts;
  for (const JobOutput& out : outputs) {
    if (const auto* frame = std::get_if<JobFrame>(&out)) {
      if (route != 0 && frame->route != route) continue;
      texts.push_back(std::visit(
          Overloaded{
              [](const SourceJobAckV1& a) { return "ack " + std::string(json_enum(std::type_identity<SourceJobAckStatusV1>()).name(a.ack)); },
              [](const SourceJobModelTurnV1& t) { return "turn " + t.turn_id; },
              [](const SourceJobResultV1& r) { return "result " + std::string(json_enum(std::type_identity<SourceJobStatusV1>()).name(r.status)); },
              [](const SourceJobErrorV1& e) { return "error " + e.error.message; },
              [](const auto&) { return std::string("other"); },
          },
          frame->frame));
    } else if (route == 0) {
      texts.push_back(job_progress_line(std::get<JobProgress>(out)));
    }
  }
  return texts;
}

std::vector<SourceJobModelTurnV1> HostLog::turns(RouteId route) const { return frames<SourceJobModelTurnV1>(route); }

std::vector<std::string> HostLog::lines() const {
  std::vector<std::string> texts;
  for (const JobOutput& out : outputs)
    if (const auto* progress = std::get_if<JobProgress>(&out)) texts.push_back(job_progress_line(*progress));
  return texts;
}

SourceJobModelResponseV1 answer(const SourceJobModelTurnV1& turn, std::string text) {
  SourceJobModelResponseV1 response;
  response.job_id = turn.job_id;
  response.turn_id = turn.turn_id;
  response.text = std::move(text);
  response.stop = SourceJobStopV1::end_turn;
  return response;
}

SourceJobModelResponseV1 tool_use(const SourceJobModelTurnV1& turn, std::vector<SourceToolCallV1> calls,
                                  std::string text) {
  // Starts from a plain answer so the ids and text match, then switches the stop reason to tool
  // use.
  SourceJobModelResponseV1 response = answer(turn, std::move(text));
  response.stop = SourceJobStopV1::tool_use;
  response.tool_calls = std::move(calls);
  return response;
}

SourceToolCallV1 list_call(std::string call_id) {
  SourceToolCallV1 call = test_support::make_tool_call(std::move(call_id));
  call.arguments = SourceListArgumentsV1{std::nullopt, 2, 10};
  // Clears whatever evidence ids the shared builder put on the call.
  call.evidence_ids.clear();
  return call;
}

SourceToolCallV1 read_call(std::string call_id, std::string logical_path) {
  SourceToolCallV1 call = test_support::make_tool_call(std::move(call_id));
  call.arguments = SourceReadArgumentsV1{std::move(logical_path), std::nullopt, std::nullopt};
  return call;
}

SourceToolCallV1 search_call(std::string call_id, std::string query, std::vector<std::string> evidence_ids) {
  SourceToolCallV1 call = test_support::make_tool_call(std::move(call_id));
  call.arguments = SourceSearchArgumentsV1{std::move(query), std::nullopt, 10};
  call.evidence_ids = std::move(evidence_ids);
  return call;
}

// Skips the five characters of "turn-", so "turn-3" gives 3; std::stoi throws if no digits follow.
int turn_number(const SourceJobModelTurnV1& turn) { return std::stoi(turn.turn_id.substr(5)); }

}  // namespace orvel::tamsy::testing
