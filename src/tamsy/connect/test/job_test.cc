/*
 * Tests the job runner end to end through a JobBench. The bench takes pairs of a dispatch and a
 * model callback, and returns a HostLog of what the host emitted: frames per route, progress lines
 * and the model turns that were sent. Each model lambda answers a SourceJobModelTurnV1 with inbox
 * items, either a tool use or a final answer. The tests then check the log's summary, the turns'
 * message lists and the result or error frames. granted_source_revisions and send_job_result are
 * also called directly. The cases cover message and evidence order, routing of concurrent jobs,
 * grant checks, frame-size limits, the two time budgets, private run directories and release of a
 * finished job's run.
 */
#include "src/tamsy/connect/job.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "lib/base/json/json.h"
#include "lib/plexa-protocol/source/frame.h"
#include "src/tamsy/connect/frame_limit.h"
#include "src/tamsy/connect/test/job_host.h"

namespace orvel::tamsy {
namespace {

using namespace testing;
using namespace plexa::source;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(RunJob, RunsADispatchToItsEndInOrder) {
  JobBench bench;
  const std::vector<std::string> search_ids = {"s-ev-1", "s-ev-2", "s-ev-3"};
  // The callback runs once per turn. Turn 1 asks for three tool calls in one response, and every
  // later turn answers, so the run takes exactly two turns.
  HostLog log = bench.run({{bench.dispatch(), [&](const SourceJobModelTurnV1& turn) -> std::vector<JobInboxItem> {
                              if (turn_number(turn) == 1)
                                return {tool_use(turn, {list_call("c-list"), read_call("c-read", "notes/today.md"),
                                                        search_call("c-search", "parser", search_ids)})};
                              // The padding and spacing in this answer do not survive: the result
                              // check below expects the compacted text {"verdict":"fine"}.
                              return {answer(turn, "  {\"verdict\": \"fine\"}\n")};
                            }}});

  // summary() interleaves frame entries ("ack …", "turn …", "result …") with progress lines in
  // emission order. The three tool lines fall between turn-1 and turn-2, and "3 lookups" counts
  // one per tool call.
  EXPECT_THAT(log.summary(), ElementsAre("ack dispatched", "  reviewing notes\n", "turn turn-1",
                                         "  notes · looking through folders\n", "  notes · reading\n",
                                         "  notes · searching\n", "turn turn-2", "result completed",
                                         "ack cleanup_complete", "  done after 3 lookups\n"));

  const auto turns = log.turns();
  ASSERT_EQ(turns.size(), 2u);
  // The first turn holds only the opening user message.
  ASSERT_EQ(turns[0].messages.size(), 1u);
  EXPECT_EQ(turns[0].messages.back().role, SourceJobRoleV1::user);
  EXPECT_EQ(turns[0].messages.back().content, "Begin.");
  // Every earlier message again, the assistant's empty text as one space,
  // then one tool message per call in the response's order.
  const auto& messages = turns[1].messages;
  // Five messages: the user's "Begin.", the assistant's reply and one tool message for each of the
  // three calls.
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages[1].role, SourceJobRoleV1::assistant);
  EXPECT_EQ(messages[1].content, " ");
  const std::vector<std::string> call_ids = {"c-list", "c-read", "c-search"};
  for (std::size_t i = 0; i < call_ids.size(); ++i) {
    const SourceJobMessageV1& tool = messages[2 + i];
    SCOPED_TRACE(call_ids[i]);
    EXPECT_EQ(tool.role, SourceJobRoleV1::tool);
    EXPECT_EQ(tool.call_id, call_ids[i]);
    // No tool message may carry a JSON null, so absent optional fields must be left out of the
    // serialized content.
    EXPECT_THAT(tool.content, Not(HasSubstr("null")));
    auto value = json::parse_value(tool.content);
    ASSERT_TRUE(value.ok());
    ASSERT_TRUE(value->contains("result")) << tool.content;
    EXPECT_EQ((*value)["result"]["call_id"], call_ids[i]);
    // Only the evidence of this very call.
    for (const auto& evidence : (*value)["evidence"]) {
      const std::string id = evidence["evidence_id"];
      // A search's evidence ids come from the ids the fake search was given. In this bench, every
      // other call's single evidence id is its call id plus "-ev".
      if (call_ids[i] == "c-search")
        EXPECT_THAT(search_ids, ::testing::Contains(id));
      else
        EXPECT_EQ(id, call_ids[i] + "-ev");
    }
  }
  auto search = json::parse_value(messages[4].content);
  EXPECT_EQ((*search)["evidence"].size(), 2u);

  const auto results = log.frames<SourceJobResultV1>();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].reviewer_output->text, R"({"verdict":"fine"})");
  // One transcript entry per tool call made in turn 1.
  EXPECT_EQ(results[0].tool_transcript.size(), 3u);
  EXPECT_EQ(results[0].evidence.size(), 3u);
  EXPECT_FALSE(results[0].error.has_value());
  // The encoded result frame, not just each tool message, must also be free of null.
  EXPECT_THAT(encode_frame(SourceFrameV1(SourceJobFrameV1(results[0]))), Not(HasSubstr("null")));
  // The run is gone from the registry once the job has ended.
  EXPECT_EQ(source_client::registered_run_count(*bench.pool), 0u);
}

TEST(RunJob, EveryFrameCarriesItsJobsRoute) {
  JobBench bench;
  auto model = [](const SourceJobModelTurnV1& turn) -> std::vector<JobInboxItem> { return {answer(turn, "ok")}; };
  // Two jobs in one session. The test expects the first dispatch on route 1 and the second on
  // route 2.
  HostLog log = bench.run({{bench.dispatch(test_support::make_claims(), "job-a"), model},
                           {bench.dispatch(test_support::make_claims(), "job-b"), model}});
  for (const JobOutput& out : log.outputs)
    if (const auto* frame = std::get_if<JobFrame>(&out)) {
      // Every frame alternative has a job_id, so std::visit reads it whichever record the frame
      // holds.
      const std::string job_id = std::visit([](const auto& record) { return record.job_id; }, frame->frame);
      EXPECT_EQ(job_id, frame->route == 1 ? "job-a" : "job-b");
    }
  // summary(route) filters to one job. Each job sees the same four entries, so neither job's
  // frames leak into the other's route.
  EXPECT_THAT(log.summary(1), ElementsAre("ack dispatched", "turn turn-1", "result completed", "ack cleanup_complete"));
  EXPECT_THAT(log.summary(2), ElementsAre("ack dispatched", "turn turn-1", "result completed", "ack cleanup_complete"));
}

TEST(GrantedSourceRevisions, FirstRevisionOfEachSourceInByteOrderOfIds) {
  test_support::TestSigner signer;
  auto claims_for = [](std::vector<SourceRevisionRefV1> refs) {
    SourceCapabilityClaimsV1 claims = test_support::make_claims();
    claims.source_revisions = std::move(refs);
    return claims;
  };
  const std::vector<SourceCapabilityEnvelopeV1> envelopes = {
      signer.envelope(claims_for({{"b", "rev-b1"}, {"c", "rev-c"}})),
      signer.envelope(claims_for({{"a", "rev-a"}, {"b", "rev-b2"}})),
  };
  // Ids come out in byte order (a, b, c). For "b", granted by both envelopes, the first envelope's
  // revision rev-b1 wins over the later rev-b2.
  EXPECT_THAT(granted_source_revisions(envelopes),
              ElementsAre(SourceRevisionRefV1{"a", "rev-a"}, SourceRevisionRefV1{"b", "rev-b1"},
                          SourceRevisionRefV1{"c", "rev-c"}));
  // An envelope granting no revisions yields an empty list, not an error.
  EXPECT_TRUE(granted_source_revisions({signer.envelope(claims_for({}))}).empty());
}

TEST(RunJob, ChecksAndNamesGrantedSourcesInByteOrderOfTheirIds) {
  JobBench bench;
  bench.attach("b", "b", bench.sources.root());
  bench.attach("a", "a", bench.sources.root());
  SourceCapabilityClaimsV1 claims = test_support::make_claims();
  // Both the attach order and the claim order are b then a, yet the progress line names "a and b",
  // so the names follow the sorted ids.
  claims.source_revisions = {{"b", "rev-b"}, {"a", "rev-a"}};
  HostLog log = bench.run({{bench.dispatch(claims), [](const SourceJobModelTurnV1& turn) -> std::vector<JobInboxItem> {
                              return {answer(turn, "ok")};
                            }}});
  EXPECT_EQ(log.lines().front(), "  reviewing a and b\n");
}

// Failures before the run is registered: one error frame and a failed
// line with no lookups, never an acknowledgement.
TEST(RunJob, AJobThatEndsBeforeRegistrationSendsItsErrorAndAFailedLine) {
  struct Case {
    const char* name;
    std::vector<SourceRevisionRefV1> granted;
    std::string error;
    std::optional<std::string> source_id;
  };
  // Ids are matched case-sensitively ("SRC-NOTES" does not match src-notes). With two grants, the
  // error's source_id names the one that fails.
  const std::vector<Case> cases = {
      {"nothing granted", {}, "this run granted no sources", std::nullopt},
      {"not attached", {{"src-other", "rev-1"}}, "this session is not advertising that source", "src-other"},
      {"id in other case", {{"SRC-NOTES", "rev-1"}}, "this session is not advertising that source", "SRC-NOTES"},
      {"second of two fails", {{"src-notes", "rev-1"}, {"src-zz", "rev-1"}},
       "this session is not advertising that source", "src-zz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobBench bench;
    SourceCapabilityClaimsV1 claims = test_support::make_claims();
    claims.source_revisions = c.granted;
    HostLog log = bench.run({{bench.dispatch(claims), [](const SourceJobModelTurnV1&) {
                                // The model must never be reached. The empty return only satisfies
                                // the lambda's return type.
                                ADD_FAILURE() << "no turn is expected";
                                return std::vector<JobInboxItem>{};
                              }}});
    // The error entry comes first and there is no "ack dispatched", because the job fails before
    // it is registered.
    EXPECT_THAT(log.summary(), ElementsAre("error " + c.error, "  could not finish after 0 lookups\n"));
    const auto errors = log.frames<SourceJobErrorV1>();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].error.code, SourceErrorCodeV1::source_unavailable);
    EXPECT_EQ(errors[0].error.source_id, c.source_id);
    // A grant failure concerns a whole source, so no logical_path is set.
    EXPECT_FALSE(errors[0].error.logical_path.has_value());
  }
}

// One job whose conversation outgrows a frame fails alone; the other job
// of the session runs to its end.
TEST(RunJob, AJobWhoseNextTurnWouldPassTheFrameLimitFailsAlone) {
  JobBench bench;
  // Control characters take six bytes each once escaped: every assistant
  // message of 98,304 of them adds about 590 KB to each later turn.
  const std::string heavy(98'304, '\x01');
  auto growing = [&](const SourceJobModelTurnV1& turn) -> std::vector<JobInboxItem> {
    // Using the turn id keeps every call id unique across the many turns.
    return {tool_use(turn, {list_call("c-" + turn.turn_id)}, heavy)};
  };
  auto quick = [](const SourceJobModelTurnV1& turn) -> std::vector<JobInboxItem> { return {answer(turn, "ok")}; };
  HostLog log = bench.run({{bench.dispatch(test_support::make_claims(), "job-big"), growing},
                           {bench.dispatch(test_support::make_claims(), "job-small"), quick}});

  const auto turns = log.turns(1);
  ASSERT_FALSE(turns.empty());
  // Even the last turn sent fits the limit, so the runner stops before sending a turn that would
  // pass it.
  EXPECT_LE(encode_frame(SourceFrameV1(SourceJobFrameV1(turns.back()))).size(), kSessionFrameLimit);
  const auto results = log.frames<SourceJobResultV1>(1);
  ASSERT_EQ(results.size(), 1u);
  // The overflow ends as a failed result with source_budget_exhausted, not as an error frame, and
  // cleanup is still acknowledged afterwards.
  EXPECT_EQ(results[0].status, SourceJobStatusV1::failed);
  EXPECT_EQ(results[0].error->code, SourceErrorCodeV1::source_budget_exhausted);
  EXPECT_EQ(results[0].error->message, "this run's conversation reached its length limit");
  EXPECT_EQ(log.summary(1).back(), "ack cleanup_complete");
  // Each turn's response makes exactly one list call, so the lookup count in the failed line
  // equals the number of turns sent.
  EXPECT_THAT(log.lines(), ::testing::Contains("  could not finish after " + std::to_string(turns.size()) +
                                               " lookups\n"));
  // The second job's summary is the same as a lone job's.
  EXPECT_THAT(log.summary(2), ElementsAre("ack dispatched", "turn turn-1", "result completed", "ack cleanup_complete"));
}

TEST(RunJob, AResultOverTheFrameLimitBecomesTheErrorFrame) {
  JobBench bench;
  // Each read returns 256 KiB of control characters, six bytes each in the
  // transcript: a few calls pass 8 MiB.
  bench.sources.write("notes/wide.txt", std::string(300 * 1024, '\x02'));
  auto model = [](const SourceJobModelTurnV1& turn) -> std::vector<JobInboxItem> {
    if (turn_number(turn) == 1) {
      std::vector<SourceToolCallV1> calls;
      for (int i = 0; i < 6; ++i) calls.push_back(read_call("c-" + std::to_string(i), "notes/wide.txt"));
      return {tool_use(turn, calls)};
    }
    return {answer(turn, "ok")};
  };
  HostLog log = bench.run({{bench.dispatch(), model}});
  // The oversized result is replaced by an error frame on the same route. The cleanup ack still
  // follows it.
  EXPECT_THAT(log.summary(1),
              ElementsAre("ack dispatched", "turn turn-1", "turn turn-2",
                          "error this run's result cannot be returned: refusing to send a frame larger than the "
                          "session's 8 MiB limit",
                          "ack cleanup_complete"));
  EXPECT_EQ(log.frames<SourceJobErrorV1>()[0].error.code, SourceErrorCodeV1::source_evidence_invalid);
  // The progress line still reports "done" with six lookups, although the frame sent was an error.
  EXPECT_EQ(log.lines().back(), "  done after 6 lookups\n");
}

TEST(SendJobResult, AResultThatCannotBeReturnedBecomesAnErrorFrame) {
  struct Case {
    const char* name;
    std::function<void(SourceJobResultV1&)> change;
    std::string message;
  };
  // Each case breaks one rule that send_job_result checks, and every breach maps to
  // source_evidence_invalid.
  const std::vector<Case> cases = {
      {"over 1000 evidence records",
       [](SourceJobResultV1& r) {
         r.evidence.clear();
         // 1,001 is one past the 1,000-entry limit.
         for (int i = 0; i < 1001; ++i) r.evidence.push_back(test_support::make_evidence("ev-" + std::to_string(i)));
       },
       "this run's result cannot be returned: evidence must contain at most 1000 entries"},
      {"duplicate evidence ids",
       [](SourceJobResultV1& r) { r.evidence = {test_support::make_evidence("ev-1"), test_support::make_evidence("ev-1")}; },
       "this run's result cannot be returned: evidence must not contain duplicates"},
      {"over the frame limit",
       [](SourceJobResultV1& r) {
         // A JSON string of kSessionFrameLimit characters plus its quotes already exceeds the
         // limit, before any other field is encoded.
         r.reviewer_output = json::RawJson{"\"" + std::string(kSessionFrameLimit, 'a') + "\""};
       },
       "this run's result cannot be returned: refusing to send a frame larger than the session's 8 MiB limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SourceJobResultV1 result = test_support::make_result();
    c.change(result);
    SourceJobFrameV1 frame = send_job_result(result);
    ASSERT_TRUE(std::holds_alternative<SourceJobErrorV1>(frame));
    const auto& error = std::get<SourceJobErrorV1>(frame);
    // The error keeps the result's job id so it reaches the right job. It has no source_id because
    // the fault is in the result, not in a source.
    EXPECT_EQ(error.job_id, test_support::kJobId);
    EXPECT_EQ(error.error.code, SourceErrorCodeV1::source_evidence_invalid);
    EXPECT_EQ(error.error.message, c.message);
    EXPECT_FALSE(error.error.source_id.has_value());
  }
  // An unchanged result passes through as a result frame.
  EXPECT_TRUE(std::holds_alternative<SourceJobResultV1>(send_job_result(test_support::make_result())));
}

// The conversation's allowance is the dispatch's own; the run's ledger is
// capped by the client. Past 900 s of client wait the calls are refused
// while the conversation still has time to turn.
TEST(RunJob, TheConversationsAllowanceAndTheRunsLedgerAreSeparateClocks) {
  JobBench bench;
  bench.file_system->on_open = [&](std::string_view path) {
    // Opening notes/today.md jumps the fake clock by 901 s, one second past the 900 s client-wait
    // cap.
    if (path == "notes/today.md") bench.clock->advance(std::chrono::seconds(901));
  };
  SourceCapabilityClaimsV1 claims = test_support::make_claims();
  // The dispatch's own allowance of 3,600 s is left well above the jump, so only the run's ledger
  // runs out.
  claims.budget.max_client_wall_clock_seconds = 3600;
  claims.expires_at = "2026-03-01T12:00:00Z";
  auto model = [](const SourceJobModelTurnV1& turn) -> std::vector<JobInboxItem> {
    if (turn_number(turn) == 1) return {tool_use(turn, {read_call("c-1", "notes/today.md")})};
    // The turn-2 read comes after the jump and is refused. The conversation still gets turn 3 and
    // completes normally.
    if (turn_number(turn) == 2) return {tool_use(turn, {read_call("c-2", "notes/ideas.md")})};
    return {answer(turn, "ok")};
  };
  HostLog log = bench.run({{bench.dispatch(claims), model}});
  EXPECT_THAT(log.summary(1), ElementsAre("ack dispatched", "turn turn-1", "turn turn-2", "turn turn-3",
                                          "result completed", "ack cleanup_complete"));
  const auto turns = log.turns();
  const SourceJobMessageV1& last = turns.back().messages.back();
  EXPECT_EQ(last.call_id, "c-2");
  // The refusal reaches the model as the content of the c-2 tool message, not as a job error.
  EXPECT_THAT(last.content, HasSubstr("this attempt has spent its 900s of client-wait budget"));
  EXPECT_THAT(log.lines(), ::testing::Contains("  notes · reading — not permitted\n"));
}

// Run temporaries: a job id that would name another directory, and a
// `run_dir` that is not this user's own directory, fail every job alike.
TEST(RunJob, RunTemporariesThatCannotBeKeptPrivateFailTheJob) {
  struct Case {
    const char* name;
    std::string job_id;
    std::function<void(JobBench&)> arrange;
    bool needs_root = false;
  };
  const std::vector<Case> cases = {
      {"job id .", ".", [](JobBench&) {}},
      {"job id ..", "..", [](JobBench&) {}},
      {"run_dir is a symbolic link", "job-1",
       [](JobBench& b) {
         b.temp.mkdir("elsewhere");
         // The bench's run directory is the temp tree's "orvel-source-runs" entry, as the
         // kept-file check in the next test shows. A symlink in its place is rejected.
         b.temp.symlink(b.temp.path("elsewhere"), "orvel-source-runs");
       }},
      {"run_dir is a file", "job-1", [](JobBench& b) { b.temp.write("orvel-source-runs", ""); }},
      {"parent of run_dir is a file", "job-1",
       [](JobBench& b) {
         b.temp.write("plain", "");
         // run_dir is placed beneath a regular file, so it can never be created.
         b.session->run_dir = b.temp.path("plain") / "orvel-source-runs";
       }},
      {"run_dir of another user", "job-1",
       [](JobBench& b) {
         b.temp.mkdir("orvel-source-runs");
         // Giving the directory to another uid needs root; without root the case is skipped below.
         ASSERT_EQ(::chown(b.temp.path("orvel-source-runs").c_str(), 65534, 65534), 0);
       },
       /*needs_root=*/true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only root can give a directory away.
    if (c.needs_root && ::geteuid() != 0) continue;
    JobBench bench;
    c.arrange(bench);
    HostLog log = bench.run({{bench.dispatch(test_support::make_claims(), c.job_id),
                              [](const SourceJobModelTurnV1&) { return std::vector<JobInboxItem>{}; }}});
    // Each case gives the same error text and no source_id, because the failure belongs to the
    // machine and not to any source.
    EXPECT_THAT(log.summary(), ElementsAre("error this machine has nowhere to keep a run's temporaries",
                                           "  could not finish after 0 lookups\n"));
    EXPECT_FALSE(log.frames<SourceJobErrorV1>()[0].error.source_id.has_value());
  }
}

TEST(RunJob, RunTemporariesArePrivateAndAnExistingPrivateRunDirIsReused) {
  JobBench bench;
  auto model = [](const SourceJobModelTurnV1& turn) -> std::vector<JobInboxItem> { return {answer(turn, "ok")}; };
  // lstat examines the path itself rather than a symlink target. Masking with 07777 keeps the
  // permission, setuid, setgid and sticky bits, so an extra bit would fail the 0700 check.
  const auto mode = [](const std::filesystem::path& p) {
    struct stat status {};
    EXPECT_EQ(::lstat(p.c_str(), &status), 0);
    return status.st_mode & 07777;
  };
  bench.run({{bench.dispatch(test_support::make_claims(), "job-1"), model}});
  // Both the shared run directory and the per-job directory must be owner-only (0700).
  EXPECT_EQ(mode(bench.session->run_dir), 0700u);
  EXPECT_EQ(mode(bench.session->run_dir / "job-1"), 0700u);

  // A file left in run_dir checks that a second session reuses the directory instead of recreating
  // it.
  bench.temp.write("orvel-source-runs/kept", "a file of an earlier run");
  // A later session finds the directory in place.
  JobBench later;
  later.session->run_dir = bench.session->run_dir;
  HostLog again = later.run({{later.dispatch(test_support::make_claims(), "job-2"), model}});
  EXPECT_EQ(again.summary(1).back(), "ack cleanup_complete");
  // The earlier file survives, so an existing private run_dir is kept as is.
  EXPECT_TRUE(std::filesystem::exists(bench.session->run_dir / "kept"));
  EXPECT_EQ(mode(bench.session->run_dir / "job-2"), 0700u);
}

// A job's state ends with the job, however long the session's other jobs
// go on: nothing of the session (its tasks, its gates, its channels) keeps
// a finished job's run, and with it its evidence and conversation.
TEST(RunJob, AFinishedJobsRunIsGoneWhileAnotherJobStillRuns) {
  JobBench bench;
  // A weak_ptr lets the test see whether anything else still owns the run, without keeping it
  // alive itself.
  std::weak_ptr<source_client::RunState> first_run;
  bool first_ended = false;
  int turns_since = 0;
  std::optional<bool> gone_while_second_ran;
  auto first = [](const SourceJobModelTurnV1& turn) -> std::vector<JobInboxItem> {
    // Three tool turns of three calls each give the nine transcript entries checked at the end.
    if (turn_number(turn) <= 3)
      return {tool_use(turn, {list_call("c-list-" + turn.turn_id), read_call("c-read-" + turn.turn_id, "notes/today.md"),
                              search_call("c-search-" + turn.turn_id, "parser", {"s-" + turn.turn_id})})};
    return {answer(turn, "done")};
  };
  // The second job goes on calling until the first has ended and the
  // session has served it a few turns since.
  auto second = [&](const SourceJobModelTurnV1& turn) -> std::vector<JobInboxItem> {
    // Short-circuit: turns_since counts only once the first job has ended. It reaches 1 and 2 and
    // the job keeps calling; on 3 the job checks and answers.
    if (!first_ended || ++turns_since < 3)
      return {tool_use(turn, {read_call("c-" + turn.turn_id, "notes/ideas.md")})};
    // expired() is true only if no session task, gate or channel still holds the first job's run.
    gone_while_second_ran = first_run.expired();
    return {answer(turn, "done")};
  };
  HostLog log = bench.run({{bench.dispatch(test_support::make_claims(), "job-a"), first},
                           {bench.dispatch(test_support::make_claims(), "job-b"), second}},
                          [&](const JobOutput& out, std::vector<async::Sender<JobInboxItem>>&) {
                            const auto* frame = std::get_if<JobFrame>(&out);
                            // Only frames on route 1, the first job, matter to this observer.
                            if (!frame || frame->route != 1) return;
                            const auto* ack = std::get_if<SourceJobAckV1>(&frame->frame);
                            if (!ack) return;
                            // On its dispatched ack the run is looked up in the pool's registry.
                            // Any later ack of route 1, such as cleanup_complete, marks the first
                            // job as ended.
                            if (ack->ack == SourceJobAckStatusV1::dispatched)
                              first_run = source_client::lookup_run(*bench.pool, "job-a")->run;
                            else
                              first_ended = true;
                          });
  ASSERT_EQ(log.frames<SourceJobResultV1>(1).size(), 1u);
  EXPECT_EQ(log.frames<SourceJobResultV1>(1)[0].tool_transcript.size(), 9u);
  ASSERT_TRUE(gone_while_second_ran.has_value());
  EXPECT_TRUE(*gone_while_second_ran);
}

}  // namespace
}  // namespace orvel::tamsy
