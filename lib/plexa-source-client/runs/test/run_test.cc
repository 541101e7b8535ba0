/*
 * Tests how a run answers source tool calls over the grants built from a signed dispatch.
 * RunFixture signs a dispatch, trusts the signer's key and grants one folder source over a
 * temporary tree, then sends calls through run_tool_call with a fixed clock. Every call is counted
 * and kept in the transcript. Only answered calls charge returned bytes and add evidence. The
 * remaining tests cover the run's own refusals, a file or folder that changes during a run, the
 * per-source read ledger, merged client-wait intervals, and removal of git capture directories.
 */
#include "lib/plexa-source-client/runs/run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/plexa-source-client/runs/authorization.h"
#include "lib/plexa-source-client/test/support/fixed_ports.h"
#include "lib/plexa-source-client/test/support/temp_tree.h"
#include "lib/plexa-source-client/tools/tool_dispatch.h"
#include "lib/plexa-source-client/walk/test/walk_support.h"
#include "test/support/frame_builders.h"
#include "test/support/test_signer.h"

namespace orvel::source_client {
namespace {

using namespace plexa::source;
using namespace std::chrono_literals;
namespace ts = test_support;

// Dereferences the parse result without a check, so it is only given well-formed literal instants.
UtcTime instant(std::string_view text) { return *parse_rfc3339_instant(text); }

/// A registered run of make_dispatch() over one folder source.
struct RunFixture {
  // Signs the dispatch in the constructor; its capability key is the one the authority trusts.
  ts::TestSigner signer{"test-key-1", 1};
  testing::TempTree tree;
  // A fixed clock makes each transcript timestamp equal this instant unless a test moves it with
  // set().
  std::shared_ptr<testing::FixedClock> clock = std::make_shared<testing::FixedClock>(instant("2026-03-01T10:30:00Z"));
  // Real file system, fixed random source and the fixture's own clock, so tests can move time for
  // every call.
  SourcePorts ports{std::make_shared<OsFileSystem>(), std::make_shared<testing::FixedRandomSource>(), clock};
  std::shared_ptr<RunState> state;

  // With hold_source false the grants are built with no sources, so any call naming ts::kSourceId
  // is refused as unavailable.
  explicit RunFixture(bool hold_source = true) {
    const SourceJobDispatchV1 dispatch = ts::make_dispatch(signer);
    RunAuthority authority;
    // Trusting exactly the signer's key lets build_run_grants accept the dispatch that signer
    // signed.
    authority.keys = *parse_capability_keys({signer.capability_key()});
    authority.client_id = ts::kClientId;
    authority.capabilities = dispatch.capabilities;
    authority.allowed_tools = dispatch.tool_policy.allowed_tools;
    authority.budget = dispatch.tool_policy.budget;
    authority.veltrin_run_id = dispatch.correlation.veltrin_run_id;
    authority.attempt_id = dispatch.correlation.attempt_id;
    std::vector<GrantedSource> sources;
    if (hold_source)
      sources.push_back({std::nullopt, ts::kSourceId, tree.root(), testing::compiled(), ts::kRevisionId,
                         SourceKindV1::directory});
    state = std::make_shared<RunState>(build_run_grants(dispatch, std::move(authority), std::move(sources), {}));
  }

  // Goes through the whole run path: cancellation, grant and budget checks, then the tool, with
  // the transcript and ledger updated.
  ToolOutcome call(const SourceToolCallV1& call) { return run_tool_call(*state, call, ports); }
  // A copy, so later calls do not change a ledger a test already holds.
  BudgetLedger budget() const { return state->budget.copy(); }
};

// Assumes make_tool_call builds read arguments; std::get throws bad_variant_access if the variant
// holds another kind.
SourceToolCallV1 read_call(std::string id, std::string path) {
  SourceToolCallV1 call = ts::make_tool_call(std::move(id));
  std::get<SourceReadArgumentsV1>(call.arguments).logical_path = std::move(path);
  return call;
}

TEST(BuildRunGrants, LimitsAreTheJobsWithinTheClientsCaps) {
  RunFixture run;
  const BudgetLedger ledger = run.budget();
  EXPECT_EQ(ledger.limits, capped_budget(ts::make_budget(), SourceClientConfig{}));
  // 4u << 20 is 4194304 bytes, the job's own limit, which capped_budget leaves as it is.
  EXPECT_EQ(ledger.limits.max_returned_bytes, 4u << 20) << "the job's 4 MiB below the 8 MiB cap";
  EXPECT_EQ(ledger.client_wait_allowance, (ClientWaitDuration{600, 0}));
  EXPECT_EQ(run.state->limits.max_read_bytes, ledger.limits.max_single_read_bytes);
  EXPECT_EQ(run.state->limits.readable_bound, SourceClientConfig{}.max_readable_file_bytes);
  EXPECT_EQ(run.state->limits.max_walk_entries, 25'000u);
  EXPECT_EQ(run.state->limits.max_results, ledger.limits.max_results_per_call);
  EXPECT_EQ(run.state->run_id, ts::kJobId);
}

// Four calls: c1 answered, c2 refused by the grant, c3 refused by the read tool, c4 answered. All
// four count and are transcribed, but only c1 and c4 charge bytes and add evidence.
TEST(RunToolCall, EveryCallCountsOnlyAnsweredOnesChargeBytesAndAddEvidence) {
  RunFixture run;
  run.tree.write("notes/today.md", "# Today\n");
  run.tree.write("notes/other.md", "other\n");

  auto ok = run.call(read_call("c1", "notes/today.md"));
  ASSERT_TRUE(ok.ok()) << ok.error().error.message;
  SourceToolCallV1 denied = read_call("c2", "notes/other.md");
  // A revision other than the granted ts::kRevisionId, so the grant check refuses it before any
  // read.
  denied.revision_id = "rev-9";
  ASSERT_FALSE(run.call(denied).ok());
  ASSERT_FALSE(run.call(read_call("c3", "missing.md")).ok()) << "a tool's own refusal";
  ASSERT_TRUE(run.call(read_call("c4", "notes/other.md")).ok());

  const BudgetLedger ledger = run.budget();
  EXPECT_EQ(ledger.tool_calls, 4u);
  // "# Today\n" is 8 bytes and "other\n" is 6, so 14 bytes are charged; the refused calls charge
  // nothing.
  EXPECT_EQ(ledger.returned_bytes, std::string("# Today\nother\n").size());
  const auto evidence = clone_run_evidence(*run.state);
  ASSERT_EQ(evidence.size(), 2u);
  EXPECT_EQ(evidence[0].call_id, "c1");
  EXPECT_EQ(evidence[1].call_id, "c4");
  const auto transcript = clone_run_transcript(*run.state);
  ASSERT_EQ(transcript.size(), 4u);
  EXPECT_EQ(transcript[1].call, denied);
  EXPECT_EQ(std::get<SourceErrorV1>(transcript[1].outcome).code, SourceErrorCodeV1::source_grant_invalid);
  EXPECT_EQ(std::get<SourceToolResultV1>(transcript[3].outcome).call_id, "c4");
  // Start and end are stamped from the fixed clock, which never moves during this test.
  EXPECT_EQ(transcript[0].started_at, "2026-03-01T10:30:00Z");
  EXPECT_EQ(transcript[0].completed_at, "2026-03-01T10:30:00Z");
}

TEST(RunToolCall, RefusalsOfTheRunItself) {
  {
    RunFixture run;
    // The run is cancelled and the call is also malformed (empty call_id); the cancellation
    // refusal shows cancellation is checked first.
    run.state->cancel.cancel();
    SourceToolCallV1 malformed = ts::make_tool_call();
    malformed.call_id.clear();
    auto refused = run.call(malformed);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), (ToolRefusal{{SourceErrorCodeV1::source_client_disconnected, "this run was cancelled",
                                             std::nullopt, std::nullopt},
                                            std::nullopt}))
        << "cancellation comes before authorization";
    // Even a call refused for cancellation is counted and written to the transcript.
    EXPECT_EQ(run.budget().tool_calls, 1u);
    EXPECT_EQ(clone_run_transcript(*run.state).size(), 1u);
  }
  {
    RunFixture run(/*hold_source=*/false);
    auto refused = run.call(ts::make_tool_call());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), (ToolRefusal{{SourceErrorCodeV1::source_unavailable,
                                             "this run does not hold that source", ts::kSourceId, std::nullopt},
                                            std::nullopt}));
  }
  {
    RunFixture run;
    // Fills the returned-bytes budget, so the next call is refused before it reads; the message
    // names the 4194304-byte limit.
    run.state->budget.with([](BudgetLedger& l) { l.returned_bytes = l.limits.max_returned_bytes; });
    auto refused = run.call(ts::make_tool_call());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().error.message, "this attempt has returned its 4194304 source bytes");
    EXPECT_EQ(run.budget().tool_calls, 1u) << "a call refused for its budget still counts";
  }
}

// The first read records the file's digest; after the rewrite the second read's digest differs,
// and the ledger refuses it as changed material.
TEST(RunToolCall, AFileEditedBetweenTwoReadsOfTheRunIsRefused) {
  RunFixture run;
  run.tree.write("notes/today.md", "v1\n");
  ASSERT_TRUE(run.call(read_call("c1", "notes/today.md")).ok());
  run.tree.write("notes/today.md", "v2\n");
  auto changed = run.call(read_call("c2", "notes/today.md"));
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error(), (ToolRefusal{{SourceErrorCodeV1::source_changed,
                                           "the material at this path changed during this run", ts::kSourceId,
                                           "notes/today.md"},
                                          RefusalCategory::MaterialChanged}));
}

// Swaps the default read arguments for list arguments over the whole source.
SourceToolCallV1 list_call(std::string id) {
  SourceToolCallV1 call = ts::make_tool_call(std::move(id));
  call.arguments = SourceListArgumentsV1{std::nullopt, 8, 100};
  return call;
}

// Swaps in search arguments with the given query.
SourceToolCallV1 search_call(std::string id, std::string query) {
  SourceToolCallV1 call = ts::make_tool_call(std::move(id));
  call.arguments = SourceSearchArgumentsV1{std::move(query), std::nullopt, 1};
  return call;
}

// A run reads the folder the session attached and holds. Once its path
// names another folder (a link put in its place) or none (deleted,
// renamed), every call is refused as unavailable, the listing and the
// search as much as the read, and nothing of the other folder is ever in
// an answer.
TEST(RunToolCall, AFolderNoLongerTheOneAttachedIsToldAsSuch) {
  namespace fs = std::filesystem;
  // Each case names a change made to the attached folder's path and the message every later call
  // must carry.
  struct Case {
    const char* name;
    std::function<void(const fs::path& root, const fs::path& other)> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"deleted", [](const fs::path& root, const fs::path&) { fs::remove_all(root); },
       "the source's folder is no longer there"},
      {"renamed away", [](const fs::path& root, const fs::path&) { fs::rename(root, root.string() + ".old"); },
       "the source's folder is no longer there"},
      {"a link to another folder in its place",
       [](const fs::path& root, const fs::path& other) {
         // The old folder is moved aside before the link takes its name, so the held directory
         // still exists elsewhere.
         fs::rename(root, root.string() + ".old");
         fs::create_directory_symlink(other, root);
       },
       "the source's folder changed since the session attached it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunFixture run;
    // A subfolder of the temporary tree, so a sibling "other" folder can stand in its place later.
    const fs::path root = run.tree.path("attached");
    run.tree.write("attached/notes/today.md", "attached words\n");
    run.tree.write("other/notes/today.md", "secret words\n");
    run.tree.write("other/passwd", "secret words\n");
    // Points the fixture's only grant at the subfolder and holds that directory, as a session's
    // attach would.
    GrantedSource& source = run.state->grants.begin()->second;
    source.root = root;
    source.held_root = OsFileSystem().hold_root(root);

    // All three tools must succeed before the change, so the later refusals come from the change
    // alone.
    ASSERT_TRUE(run.call(list_call("before-list")).ok());
    ASSERT_TRUE(run.call(search_call("before-search", "words")).ok());
    ASSERT_TRUE(run.call(read_call("before-read", "notes/today.md")).ok());
    c.change(root, run.tree.path("other"));
    // "passwd" exists only in the other folder, so an answer to it would show a read through the
    // link.
    for (const SourceToolCallV1& call : {list_call("list"), search_call("search", "secret"),
                                         read_call("read", "notes/today.md"), read_call("passwd", "passwd")}) {
      SCOPED_TRACE(call.call_id);
      auto outcome = run.call(call);
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error().error.code, SourceErrorCodeV1::source_unavailable);
      EXPECT_EQ(outcome.error().error.message, c.message);
      EXPECT_EQ(outcome.error().error.source_id, ts::kSourceId);
    }
  }
}

// Between the path's check and the call, the walk and the reads are below
// the held directory: a link put in the root's place is never read through.
TEST(RunToolCall, ACallReadsTheHeldFolderWhateverItsPathNames) {
  namespace fs = std::filesystem;
  // Calls dispatch_tool_call directly, with no check of the root's path, to show the tools read
  // below the held directory even after its path is swapped.
  RunFixture run;
  const fs::path root = run.tree.path("attached");
  run.tree.write("attached/notes/today.md", "attached words\n");
  run.tree.write("other/notes/today.md", "secret words\n");
  run.tree.write("other/passwd", "secret words\n");
  ToolCallContext context{
      .source_id = ts::kSourceId,
      .revision_id = ts::kRevisionId,
      .call_id = "c",
      .root = root,
      .policy = run.state->grants.begin()->second.policy,
      .file_system = *run.ports.file_system,
      .random_source = *run.ports.random,
      .read_ledger = run.state->read_ledger,
      .continuations = run.state->continuations,
      .cancelled = {},
      .evidence_ids = {"e1", "e2"},
      .limits = run.state->limits,
  };
  // Held before the swap, so it keeps the attached folder while root comes to name the link.
  const std::unique_ptr<HeldRoot> held = OsFileSystem().hold_root(root);
  context.held_root = held.get();
  fs::rename(root, root.string() + ".old");
  fs::create_directory_symlink(run.tree.path("other"), root);

  auto listed = dispatch_tool_call(context, list_call("list"));
  ASSERT_TRUE(listed.ok()) << listed.error().error.message;
  const auto& entries = std::get<SourceEntriesPayloadV1>(listed->result.payload).entries;
  std::vector<std::string> paths;
  for (const SourceEntryV1& entry : entries) paths.push_back(entry.logical_path);
  // Only the attached folder's entries appear, though root now links to "other".
  EXPECT_EQ(paths, (std::vector<std::string>{"notes", "notes/today.md"}));

  auto found = dispatch_tool_call(context, search_call("search", "words"));
  ASSERT_TRUE(found.ok()) << found.error().error.message;
  ASSERT_EQ(found->evidence.size(), 1u);
  // The search evidence is the matched line without its newline.
  EXPECT_EQ(found->evidence[0].payload, "attached words");

  auto read = dispatch_tool_call(context, read_call("read", "notes/today.md"));
  ASSERT_TRUE(read.ok()) << read.error().error.message;
  EXPECT_EQ(std::get<SourceTextPayloadV1>(read->result.payload).text, "attached words\n");
  // Refused because "passwd" is not in the held folder.
  EXPECT_FALSE(dispatch_tool_call(context, read_call("passwd", "passwd")).ok());
}

// Digests are keyed by (source, path). Repeating the recorded digest passes, a different one is
// refused, and the refusal leaves the first digest in place.
TEST(ReadLedger, KeysAreSourceAndPath) {
  ReadLedger ledger;
  EXPECT_TRUE(record_read_digest(ledger, "s1", "a.md", "sha256:1").ok());
  EXPECT_TRUE(record_read_digest(ledger, "s1", "a.md", "sha256:1").ok());
  EXPECT_TRUE(record_read_digest(ledger, "s2", "a.md", "sha256:2").ok()) << "another source, another key";
  // "a.m" is its own key, distinct from "a.md".
  EXPECT_TRUE(record_read_digest(ledger, "s1", "a.m", "sha256:3").ok());
  auto changed = record_read_digest(ledger, "s1", "a.md", "sha256:2");
  ASSERT_FALSE(changed.ok());
  // The ledger's refusal carries the path but no source_id.
  EXPECT_FALSE(changed.error().error.source_id.has_value());
  EXPECT_EQ(changed.error().error.logical_path, "a.md");
  EXPECT_TRUE(record_read_digest(ledger, "s1", "a.md", "sha256:1").ok()) << "the first hash stays";
}

// Waits are merged as one interval union: 0-5 and 3-8 give 8 seconds, 0-2 and 5-8 give 2 + 3 = 5,
// and a close before its open adds nothing.
TEST(ClientWait, OverlappingIntervalsCountOnce) {
  struct Case {
    const char* why;
    std::vector<std::pair<std::chrono::seconds, std::chrono::seconds>> intervals;  // from 10:00:00
    std::uint64_t waited;
  };
  const Case cases[] = {
      {"overlapping: 0-5 and 3-8", {{0s, 5s}, {3s, 8s}}, 8},
      {"apart: 0-2 and 5-8", {{0s, 2s}, {5s, 8s}}, 5},
      {"the clock went back", {{5s, 2s}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    RunFixture run;
    const UtcTime base = instant("2026-03-01T10:00:00Z");
    // Events in time order: an open or a close of interval i.
    std::vector<std::tuple<std::chrono::seconds, bool, std::size_t>> events;
    for (std::size_t i = 0; i < c.intervals.size(); ++i) {
      events.emplace_back(c.intervals[i].first, true, i);
      events.emplace_back(c.intervals[i].second, false, i);
    }
    // A single interval is left unsorted, so its open at 5s still comes before its close at 2s and
    // the clock really runs backwards.
    if (c.intervals.size() > 1) std::sort(events.begin(), events.end());
    // Optional guards let each event open a wait (emplace) or end it (reset destroys the guard) at
    // the clock's current time.
    std::vector<std::optional<ClientWaitGuard>> guards(c.intervals.size());
    for (const auto& [t, open, i] : events) {
      // Moving the clock before each event stamps that open or close at base + t.
      run.clock->set(base + t);
      if (open)
        guards[i].emplace(enter_client_wait(run.state, run.clock));
      else
        guards[i].reset();
    }
    EXPECT_EQ(run.budget().client_wait_used, (ClientWaitDuration{c.waited, 0}));
  }
}

// capture-a is never created; capture-b holds a file. Removal must go past the missing one and
// still delete capture-b.
TEST(RemoveRunCaptures, GoesOnPastACaptureAlreadyGone) {
  RunFixture run;
  const auto gone = run.tree.path("capture-a");
  const auto kept = run.tree.mkdir("capture-b");
  run.tree.write("capture-b/dirty.patch", "");
  for (const auto& [id, dir] : {std::pair{"a", gone}, std::pair{"b", kept}}) {
    GitRevisionPin pin;
    pin.capture_dir = dir;
    // insert_or_assign adds both git grants next to the fixture's folder grant, each pin naming
    // its capture directory.
    run.state->grants.insert_or_assign(id, GrantedSource{PinnedGitRevision{dir, dir, pin}, id, dir,
                                                         testing::compiled(), "rev", SourceKindV1::git});
  }
  remove_run_captures(*run.state, *run.ports.file_system);
  EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace orvel::source_client
