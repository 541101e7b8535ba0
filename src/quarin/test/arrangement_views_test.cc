// Unit tests of the views and rules that arrange the board: plans and their
// derived paths, workstreams, horizons, parking receipts and tags, byte for
// byte, and the checks made before anything is sent.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/base/json/json.h"
#include "src/quarin/horizon/edit.h"
#include "src/quarin/parking.h"
#include "src/quarin/plan.h"
#include "src/quarin/tagging.h"
#include "src/quarin/views/record.h"
#include "src/quarin/views/render/horizons.h"
#include "src/quarin/views/render/park.h"
#include "src/quarin/views/render/plan.h"
#include "src/quarin/views/render/tags.h"
#include "src/quarin/views/render/workstreams.h"
#include "src/quarin/ws/create.h"
#include "test/support/json_text.h"

namespace orvel::quarin {

using test_support::json_text;

namespace {

// A thread with no state or stage: its row head is the id, 28 blanks (two,
// the empty label padded to 24, two) and then the title.
std::string thread_head(const std::string& id, const std::string& title) {
  // For id "qt-1" and title "Parent" this gives "qt-1", then 28 spaces, then "Parent". Every
  // expected thread row below is built from it, so a change to the label width or to either gap
  // must change this count too.
  return id + std::string(28, ' ') + title;
}

// ---- Plans -----------------------------------------------------------------

TEST(Plan, RendersPhasesStepsCellsAndUnplaced) {
  // The fixture bends types on purpose. Phase 2.0 with name 7 comes out as "phase 0" with an empty
  // name, and step threads given as a string print no rows. A phase or step marked both done and
  // waiting reads "(done)". Effort takes confirmed over proposed (3, not 5), marks a proposed-only
  // value with "?", and treats the non-whole 2.5 as not scored. A thread with children shows Σ and
  // its stats.effortTotal, or 0 without stats.
  const Json plan = json_text(R"({
    "phases": [
      {"phase": 1, "name": "Design", "waiting": true, "steps": [
        {"step": 1, "threads": [
          {"id": "qt-1", "title": "Parent", "hasChildren": true},
          {"id": "qt-2", "title": "Scored", "effort": {"confirmed": {"value": 3}, "proposed": {"value": 5}}},
          {"id": "qt-3", "title": "Guessed", "effort": {"proposed": {"value": 5}}},
          {"id": "qt-4", "title": "Bare", "effort": {"confirmed": {"value": 2.5}}}]},
        {"step": 2, "done": true, "waiting": true, "threads": "none"}]},
      {"phase": 2.0, "name": 7, "done": true, "waiting": true},
      {"phase": 3, "name": "Ship", "waiting": false, "steps": []}],
    "unplaced": [{"id": "qt-5", "title": "Stray", "hasChildren": true, "stats": {"effortTotal": 9}}]})");
  std::string out;
  render_plan(out, plan);
  // Rows under a step are indented four spaces and unplaced rows two. Phases 2 and 3 have no step
  // rows, so each prints only its head line.
  EXPECT_EQ(out, "phase 1  Design (waiting)\n"
                 "  step 1 (live):\n"
                 "    " + thread_head("qt-1", "Parent") + "  \u03a30\n"
                 "    " + thread_head("qt-2", "Scored") + "  effort 3\n"
                 "    " + thread_head("qt-3", "Guessed") + "  effort 5?\n"
                 "    " + thread_head("qt-4", "Bare") + "  not scored\n"
                 "  step 2 (done):\n"
                 "phase 0   (done)\n"
                 "phase 3  Ship (live)\n"
                 "unplaced:\n"
                 "  " + thread_head("qt-5", "Stray") + "  \u03a39\n");
}

// Any plan whose phases are not a non-empty array prints "no plan yet.", and that includes a
// top-level array or null. The unplaced section follows only when it has rows, so an empty
// unplaced list adds nothing.
TEST(Plan, WithoutPhasesSaysSoAndStillListsUnplaced) {
  const struct {
    const char* plan;
    std::string out;
  } cases[] = {
      {R"({"phases": [], "unplaced": [{"id": "qt-1", "title": "A"}, {"id": "qt-2", "title": "B"}]})",
       "no plan yet.\nunplaced:\n  " + thread_head("qt-1", "A") + "  not scored\n  " + thread_head("qt-2", "B") + "  not scored\n"},
      {R"({"phases": {}, "unplaced": []})", "no plan yet.\n"},
      {R"([1, 2])", "no plan yet.\n"},
      {"null", "no plan yet.\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    render_plan(out, json_text(c.plan));
    EXPECT_EQ(out, c.out) << c.plan;
  }
}

// plan_action picks one action from the flags alone, returning a fixed message for each bad
// combination and an action otherwise.
TEST(Plan, OneActionIsChosenBeforeAnythingIsSent) {
  using P = cli::QuarinCommand::Plan;
  // Any two of the three actions earn this same message, whatever the --plan value. The "x.json"
  // with --confirm case shows that the one-action check runs before the check that --plan is "-".
  const std::string both = "pass exactly one of --plan -, --show, or --confirm";
  const struct {
    P plan;
    std::string error;  // empty: the action below
    // Cases that give only an error leave this at kWrite, and the loop never reads it for them.
    PlanAction action = PlanAction::kWrite;
  } cases[] = {
      {P{.id = "qt-1"}, "pass --plan - to write a plan, --show to read it, or --confirm to confirm its efforts"},
      {P{.id = "qt-1", .show = true, .confirm = true}, both},
      {P{.id = "qt-1", .plan = "-", .show = true}, both},
      {P{.id = "qt-1", .plan = "x.json", .confirm = true}, both},
      {P{.id = "qt-1", .show = true, .nickname = "n"},
       "--nickname names the workstream a plan WRITE gives children to; pass --plan - too"},
      // The --nickname rule comes first, even before "exactly one".
      {P{.id = "qt-1", .show = true, .confirm = true, .nickname = "n"},
       "--nickname names the workstream a plan WRITE gives children to; pass --plan - too"},
      {P{.id = "qt-1", .show = true}, "", PlanAction::kShow},
      {P{.id = "qt-1", .confirm = true}, "", PlanAction::kConfirm},
      {P{.id = "qt-1", .plan = "-", .nickname = "n"}, "", PlanAction::kWrite},
      {P{.id = "qt-1", .plan = "file.json"}, "pass --plan - to read the plan from stdin; no other value is accepted"},
  };
  // An ASSERT inside the loop ends the whole test at the first case whose success or failure is
  // wrong, so later cases go unchecked until it passes.
  for (const auto& c : cases) {
    Result<PlanAction> action = plan_action(c.plan);
    if (c.error.empty()) {
      ASSERT_TRUE(action.ok()) << action.error().message();
      EXPECT_EQ(*action, c.action);
    } else {
      ASSERT_FALSE(action.ok()) << c.error;
      EXPECT_EQ(action.error().message(), c.error);
    }
  }
}

// plan_body keeps the user's JSON text token for token but drops the whitespace between tokens.
// With a nickname and an object at the top level, it overwrites an existing nickname value where
// it stands or else appends the key last. It leaves top-level arrays and scalars untouched, and
// without a nickname the body is only compacted.
TEST(Plan, GoesAsWrittenWithTheNicknameInAnObjectOnly) {
  const struct {
    const char* input;
    std::optional<std::string> nickname;
    std::string body;
  } cases[] = {
      {R"( {"nickname": "old", "milestones": []} )", "New", R"({"nickname":"New","milestones":[]})"},
      {R"({"milestones": [], "x": 1})", "New", R"({"milestones":[],"x":1,"nickname":"New"})"},
      {R"({"milestones": []})", std::nullopt, R"({"milestones":[]})"},
      {R"([{"nickname": "a"}])", "New", R"([{"nickname":"a"}])"},
      {"7", "New", "7"},
      {"{}", "New", R"({"nickname":"New"})"},
      // Only the plan's own nickname is set, found by its decoded key.
      {R"({"a": {"nickname": "x"}, "nick\u006eame": 1})", "N\"1", R"({"a":{"nickname":"x"},"nick\u006eame":"N\"1"})"},
      // Numbers and escapes go as the user wrote them.
      {R"({"e": [12345678901234567890123, 1.50, 1e2, -0, 1E+2, 1e400], "s": "\u00e9\/"})", std::nullopt,
       R"({"e":[12345678901234567890123,1.50,1e2,-0,1E+2,1e400],"s":"\u00e9\/"})"},
  };
  for (const auto& c : cases) {
    Result<std::string> body = plan_body(c.input, c.nickname);
    ASSERT_TRUE(body.ok()) << c.input;
    EXPECT_EQ(*body, c.body) << c.input;
  }
  Result<std::string> repeated = plan_body("{\n \"milestones\": [],\n \"milestones\": []}", std::nullopt);
  ASSERT_FALSE(repeated.ok());
  EXPECT_EQ(repeated.error().message(), "plan JSON on stdin: duplicate field `milestones` at line 3 column 14");
  // A truncated document still fails with the same prefix and a position, even though a nickname
  // was asked for.
  Result<std::string> broken = plan_body("{", "New");
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().message().starts_with("plan JSON on stdin: ")) << broken.error().message();
  EXPECT_NE(broken.error().message().find("line 1 column"), std::string::npos) << broken.error().message();
  // A second top-level value after the first is rejected rather than ignored.
  EXPECT_FALSE(plan_body("{} {}", std::nullopt).ok());
}

// ---- The derived path ------------------------------------------------------

std::string chunk(const std::string& kind_and_more) {
  // This supplies every field a chunk needs except its kind, so callers must add the kind and any
  // extras. waitsOn is left out, so no waits line prints.
  return R"({"sourceWorkstream": {"id": "qt-ws"}, "place": "now", "index": 1, "effort": 3, "remaining": 2,
             "overBudget": false, "threads": [], )" + kind_and_more + "}";
}

// rest lands inside derivedPath right after the chunks array, which is where staleOrder and
// staleOrderTotal are read.
Json path_of(const std::string& chunks, const std::string& rest = "") {
  return json_text(R"({"derivedPath": {"chunks": [)" + chunks + "]" + rest + "}}");
}

// There is one chunk of each kind. A phase head prints "phase N of <workstream>", and the other
// kinds print "<kind> <workstream>", each followed by its place in parentheses.
TEST(DerivedPath, PrintsEveryKindOfChunk) {
  const Json plan = path_of(R"(
      {"sourceWorkstream": {"id": "qt-ws"}, "kind": "phase", "phaseNumber": 2, "place": "now", "index": 1,
       "phaseName": "Build", "effort": 9, "remaining": 4, "overBudget": true, "waitsOn": 0,
       "threads": [{"id": "qt-1", "title": "A", "step": 1, "effort": {"confirmed": {"value": 5}}},
                   {"id": "qt-2", "title": "B", "step": 1.5}]},
      {"sourceWorkstream": {"id": "qt-sub"}, "kind": "thread", "place": "next", "index": 2, "phaseName": "",
       "effort": 1, "remaining": 1, "overBudget": false, "waitsOn": -1, "threads": []},
      {"sourceWorkstream": {"id": "qt-ws"}, "kind": "unplaced", "place": "later", "index": 3,
       "effort": 0, "remaining": 0, "overBudget": false, "threads": [{"id": "qt-3", "title": "C", "hasChildren": true}]},
      {"sourceWorkstream": {"id": "qt-ws"}, "kind": "decompose", "place": "later", "index": 4,
       "effort": 8, "remaining": 8, "overBudget": false, "threads": []})");
  std::string out;
  ASSERT_TRUE(derived_path_chunks(out, plan).ok());
  // The name line follows whenever phaseName is present, so the thread chunk's empty name prints
  // as two bare spaces, and "of 8" is the same in every chunk shown. Over budget adds a line only
  // when true, waitsOn 0 prints while -1 prints nothing, and qt-1 carries a "step 1:" prefix that
  // qt-2, whose step is 1.5, does not.
  EXPECT_EQ(out, "4 chunks\n"
                 "chunk 1  phase 2 of qt-ws (now)\n"
                 "  Build\n"
                 "  effort 9 of 8 \u00b7 4 remaining\n"
                 "  over budget \u00b7 split it\n"
                 "  waits on chunk 0\n"
                 "  step 1: " + thread_head("qt-1", "A") + "  effort 5\n"
                 "  " + thread_head("qt-2", "B") + "  not scored\n"
                 "chunk 2  thread qt-sub (next)\n"
                 "  \n"
                 "  effort 1 of 8 \u00b7 1 remaining\n"
                 "chunk 3  unplaced qt-ws (later)\n"
                 "  effort 0 of 8 \u00b7 0 remaining\n"
                 "  " + thread_head("qt-3", "C") + "  \u03a30\n"
                 "chunk 4  decompose qt-ws (later)\n"
                 "  effort 8 of 8 \u00b7 8 remaining\n");
}

// A single chunk reads "1 chunk" in the singular. An empty list still prints its count, and an
// empty staleOrder adds nothing.
TEST(DerivedPath, CountsOneChunkAndNone) {
  std::string one;
  ASSERT_TRUE(derived_path_chunks(one, path_of(chunk(R"("kind": "thread")"))).ok());
  EXPECT_TRUE(one.starts_with("1 chunk\nchunk 1  thread qt-ws (now)\n")) << one;
  std::string none;
  ASSERT_TRUE(derived_path_chunks(none, path_of("", R"(, "staleOrder": [])")).ok());
  EXPECT_EQ(none, "0 chunks\n");
}

// Output is written as each chunk is read, so a failing chunk leaves the count line and any of its
// own lines already written. The head line appears only once sourceWorkstream.id, kind, place and
// index pass, and the effort line only once effort and remaining do; overBudget and threads fail
// after it.
TEST(DerivedPath, AMalformedChunkFailsAfterTheLinesBeforeIt) {
  const std::string first_chunk = "1 chunk\n";
  // A non-array chunks list fails before any output. A phaseNumber of 1.5 counts as missing, and a
  // kind that is not a string leaves the message ending in an empty kind. An overBudget of "no"
  // counts as missing because it is not a boolean.
  const struct {
    Json plan;
    std::string printed, error;
  } cases[] = {
      {json_text("null"), "", "workstream plan is missing derivedPath.chunks"},
      {json_text(R"({"derivedPath": {"chunks": {}}})"), "", "workstream plan is missing derivedPath.chunks"},
      {path_of(R"({"kind": "thread"})"), first_chunk, "derived chunk is missing sourceWorkstream.id"},
      {path_of(chunk(R"("kind": "phase", "phaseNumber": 1.5)")), first_chunk, "derived chunk is missing phaseNumber"},
      {path_of(chunk(R"("kind": "milestone")")), first_chunk, "invalid derived chunk kind: milestone"},
      {path_of(chunk(R"("kind": 4)")), first_chunk, "invalid derived chunk kind: "},
      {path_of(R"({"sourceWorkstream": {"id": "w"}, "kind": "thread", "index": 1})"), first_chunk,
       "derived chunk is missing place"},
      {path_of(R"({"sourceWorkstream": {"id": "w"}, "kind": "thread", "place": "p"})"), first_chunk,
       "derived chunk is missing index"},
      {path_of(R"({"sourceWorkstream": {"id": "w"}, "kind": "thread", "place": "p", "index": 1, "remaining": 1})"),
       first_chunk + "chunk 1  thread w (p)\n", "derived chunk is missing effort"},
      {path_of(R"({"sourceWorkstream": {"id": "w"}, "kind": "thread", "place": "p", "index": 1, "effort": 1})"),
       first_chunk + "chunk 1  thread w (p)\n", "derived chunk is missing remaining"},
      {path_of(R"({"sourceWorkstream": {"id": "w"}, "kind": "thread", "place": "p", "index": 1, "effort": 1,
                  "remaining": 1, "overBudget": "no"})"),
       first_chunk + "chunk 1  thread w (p)\n  effort 1 of 8 \u00b7 1 remaining\n",
       "derived chunk is missing overBudget"},
      {path_of(R"({"sourceWorkstream": {"id": "w"}, "kind": "thread", "place": "p", "index": 1, "effort": 1,
                  "remaining": 1, "overBudget": false})"),
       first_chunk + "chunk 1  thread w (p)\n  effort 1 of 8 \u00b7 1 remaining\n", "derived chunk is missing threads"},
  };
  for (const auto& c : cases) {
    std::string out;
    Status s = derived_path_chunks(out, c.plan);
    ASSERT_FALSE(s.ok()) << c.error;
    EXPECT_EQ(s.error().message(), c.error);
    // Comparing the output even on failure pins down how much is written before the error.
    EXPECT_EQ(out, c.printed) << c.error;
  }
}

// Stale edges print after the chunk list, one line each, and the total must then be a non-negative
// integer. When it exceeds the edges listed, the shortfall is printed: a total of 5 against 2
// listed edges gives "and 3 more", while a total of 2 adds nothing.
TEST(DerivedPath, StaleEdgesEndWithWhatTheTotalLeavesOut) {
  const std::string edges = R"(, "staleOrder": [
      {"fromChunk": 3, "toChunk": 1, "threadId": "qt-a", "waitsOnId": "qt-b"},
      {"fromChunk": 4, "toChunk": 2, "threadId": "qt-c", "waitsOnId": "qt-d"}])";
  const std::string listed = "0 chunks\n"
                             "chunk 3 moved behind chunk 1 \u00b7 qt-a waits on qt-b\n"
                             "chunk 4 moved behind chunk 2 \u00b7 qt-c waits on qt-d\n";
  const struct {
    std::string total;
    std::string out;
    std::string error;
  } cases[] = {
      {R"(, "staleOrderTotal": 5)", listed + "and 3 more moved chunks\n", ""},
      {R"(, "staleOrderTotal": 2)", listed, ""},
      {"", listed, "a stale order is missing its total"},
      {R"(, "staleOrderTotal": -1)", listed, "a stale order is missing its total"},
  };
  for (const auto& c : cases) {
    std::string out;
    Status s = derived_path_chunks(out, path_of("", edges + c.total));
    EXPECT_EQ(out, c.out) << c.total;
    // Folding success into an empty message lets one expectation cover both passing and failing
    // cases. The output matches even when the total is missing, because the edges are written
    // before it is checked.
    EXPECT_EQ(s.ok() ? "" : s.error().message(), c.error) << c.total;
  }
  // An edge whose threadId is a number fails, and its line is never written.
  std::string out;
  Status s = derived_path_chunks(
      out, path_of("", R"(, "staleOrder": [{"fromChunk": 1, "toChunk": 2, "threadId": 3}], "staleOrderTotal": 1)"));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "stale order edge is missing threadId");
  EXPECT_EQ(out, "0 chunks\n");
}

// ---- Workstreams -----------------------------------------------------------

TEST(Workstreams, ListShowsEachWithItsCountsAndParent) {
  std::string out;
  render_workstream_list(out, json_text(R"([
      {"id": "qt-1", "nickname": "", "name": "Ingest", "parent": ""},
      {"id": "qt-2", "nickname": "Pay", "name": "Payments", "parent": null,
       "stats": {"shipped": 3, "total": 10, "shippedThisWeek": 1, "inFlight": 2, "blocked": -1, "updatedHours": 5.4}},
      {"id": "qt-3", "name": "Sub", "parent": "qt-2", "stats": "none"}])"));
  EXPECT_EQ(out, "qt-1  Ingest\n"
                 "  0/0 threads shipped \u00b7 0 shipped 7d \u00b7 0 in flight \u00b7 0 blocked\n"
                 "  inside \n"
                 "qt-2  Pay  Payments\n"
                 "  3/10 threads shipped \u00b7 1 shipped 7d \u00b7 2 in flight \u00b7 0 blocked \u00b7 5h\n"
                 "qt-3  Sub\n"
                 "  0/0 threads shipped \u00b7 0 shipped 7d \u00b7 0 in flight \u00b7 0 blocked\n"
                 "  inside qt-2\n");
  // An empty array and an object both count as having no workstreams.
  for (const char* none : {"[]", "{}"}) {
    std::string empty;
    render_workstream_list(empty, json_text(none));
    EXPECT_EQ(empty, "no workstreams yet. A thread becomes one by gaining children.\n");
  }
}

// Hours round half to even, so 2.5 gives 2, 3.5 gives 4 and -3.5 gives -4. A string or null drops
// the tail entirely. Counts that are not whole numbers, such as 1.5 or "9", read as 0.
TEST(Workstreams, StatsHoursRoundHalfToEvenAndKeepTheirSign) {
  const std::string zeros = "0/0 threads shipped \u00b7 0 shipped 7d \u00b7 0 in flight \u00b7 0 blocked";
  const struct {
    const char* hours;
    std::string tail;
  } cases[] = {{"2.5", " \u00b7 2h"}, {"3.5", " \u00b7 4h"}, {"7", " \u00b7 7h"},
               {"-3.5", " \u00b7 -4h"}, {"\"5\"", ""},       {"null", ""}};
  for (const auto& c : cases)
    EXPECT_EQ(workstream_stats_line(json_text(std::string(R"({"updatedHours": )") + c.hours + "}")), zeros + c.tail)
        << c.hours;
  EXPECT_EQ(workstream_stats_line(json_text(R"({"shipped": 1.5, "total": "9"})")), zeros);
}

// This is a workstream with one derived chunk and a standing of kind next, used by the detail test
// below.
const char* const kWorkstream = R"({
  "id": "qt-ws", "name": "Payments", "slug": "pay", "goal": "Money moves", "pctDone": 40,
  "stats": {"shipped": 4, "total": 10},
  "plan": {"derivedPath": {"chunks": [{"sourceWorkstream": {"id": "qt-ws"}, "kind": "thread", "place": "now",
            "index": 1, "effort": 2, "remaining": 1, "overBudget": false, "threads": []}]}},
  "standing": {"kind": "next", "thread": {"id": "qt-1", "title": "First"}}})";

TEST(Workstreams, DetailShowsCountsPathAndStanding) {
  std::string out;
  ASSERT_TRUE(render_workstream_detail(out, json_text(kWorkstream)).ok());
  // The derived path and the standing each follow a blank line.
  EXPECT_EQ(out, "qt-ws  Payments  (40% shipped)\n"
                 "slug: pay\n"
                 "goal: Money moves\n"
                 "4/10 threads shipped \u00b7 0 shipped 7d \u00b7 0 in flight \u00b7 0 blocked\n"
                 "\n"
                 "1 chunk\n"
                 "chunk 1  thread qt-ws (now)\n"
                 "  effort 2 of 8 \u00b7 1 remaining\n"
                 "\n"
                 "next: qt-1  First\n");
  std::string bare;
  // A pctDone of 40.5 drops the percentage, and missing stats drop the stats line, unlike the
  // list, which prints zeros. A missing plan prints nothing and the call still succeeds, while a
  // missing standing reads "unknown".
  ASSERT_TRUE(render_workstream_detail(bare, json_text(R"({"id": "qt-ws", "pctDone": 40.5})")).ok());
  EXPECT_EQ(bare, "qt-ws  \nslug: \ngoal: \n\n\nunknown\n");
  std::string negative;
  // A negative pctDone also drops the percentage, and the missing id leaves the line starting with
  // its two-space gap.
  ASSERT_TRUE(render_workstream_detail(negative, json_text(R"({"name": "N", "pctDone": -1})")).ok());
  EXPECT_TRUE(negative.starts_with("  N\n")) << negative;
}

// The created receipt carries a fixed second line. The rank receipt shows the arrow only for a
// whole-number rank; null, 3.5 or an absent rank all read as holding none.
TEST(Workstreams, ReceiptsNameWhatChanged) {
  const Json ws = json_text(R"({"id": "qt-ws", "slug": "pay", "name": "Payments"})");
  std::string created, renamed;
  render_ws_created_receipt(created, ws);
  render_ws_rename_receipt(renamed, ws);
  EXPECT_EQ(created, "created workstream qt-ws  pay  Payments\na thread with its effort confirmed at 4.\n");
  EXPECT_EQ(renamed, "renamed workstream qt-ws  pay  Payments\n");
  const struct {
    const char* thread;
    std::string out;
  } ranks[] = {{R"({"id": "qt-ws", "horizonRank": 3})", "qt-ws horizon rank \u2192 3\n"},
               {R"({"id": "qt-ws", "horizonRank": null})", "qt-ws holds no horizon rank\n"},
               {R"({"id": "qt-ws", "horizonRank": 3.5})", "qt-ws holds no horizon rank\n"},
               {R"({"id": "qt-ws"})", "qt-ws holds no horizon rank\n"}};
  for (const auto& c : ranks) {
    std::string out;
    render_horizon_rank_receipt(out, json_text(c.thread));
    EXPECT_EQ(out, c.out) << c.thread;
  }
}

// ws_create_body neither trims nor drops empty values: " N " keeps its spaces, an empty goal or
// description stays, and empty strings survive inside lists. Keys come out as name, nickname and
// goal, then the optional ones given, and fields left unset are omitted.
TEST(Workstreams, CreateBodyKeepsEveryValueAsTyped) {
  EXPECT_EQ(ws_create_body({.name = " N ", .goal = "G", .acceptance = {"", "a"}}, "Nick").dump(),
            R"({"name":" N ","nickname":"Nick","goal":"G","acceptance":["","a"]})");
  EXPECT_EQ(ws_create_body({.name = "N", .goal = "", .problem = "P", .description = "", .verification = {" "}}, "K")
                .dump(),
            R"({"name":"N","nickname":"K","goal":"","problem":"P","description":"","verification":[" "]})");
}

// ---- Horizons --------------------------------------------------------------

TEST(Horizons, HeadLineCarriesTheRankLabelPaddedTo20) {
  const struct {
    const char* rank;
    std::string label;
  } cases[] = {
      {R"("rank": 1,)", "rank 1 (primary)    "}, {R"("rank": 2,)", "rank 2 (horizon)    "},
      {R"("rank": 7,)", "rank 7 (fence)      "}, {R"("rank": 0,)", "rank 0 (fence)      "},
      {R"("rank": -3,)", "rank -3 (fence)     "}, {"", "parked              "},
      {R"("rank": 2.5,)", "parked              "}, {R"("rank": 123456789012345,)", "rank 123456789012345 (fence)"},
  };
  for (const auto& c : cases) {
    std::string out;
    render_horizons(out, json_text(std::string("{") + c.rank + R"("id": "qh-1", "name": "Billing"})"));
    // Without a nickname, the id is followed by two spaces and the label. An absent outcome still
    // prints its line, left empty.
    EXPECT_EQ(out, "qh-1  " + c.label + "  Billing  (0 workstream(s))\n  outcome: \n") << c.rank;
  }
}

TEST(Horizons, BlockShowsOutcomeParkedNoteAndWorkstreams) {
  std::string out;
  render_horizons(out, json_text(R"({"id": "qh-7a1", "name": "Billing", "nickname": "Bill", "rank": 1,
      "outcome": "invoices go out", "parked": {"atHours": 5, "note": "later"},
      "workstreams": [{"rank": 1, "id": "qt-1a2b", "title": "Stripe"},
                      {"rank": 12, "id": "qt-2", "title": "T", "nickname": "Nick"},
                      {"id": "qt-3", "title": "No rank", "nickname": ""},
                      {"rank": 100, "id": "qt-4"}]})"));
  // The nickname goes between the id and the label. Workstream ranks are right-aligned in two
  // columns, so 1 gets a leading space and 100 overflows, and a missing rank prints 0. A non-empty
  // nickname replaces the title, an empty one falls back to it, and a missing title leaves the row
  // ending in two spaces.
  EXPECT_EQ(out, "qh-7a1  Bill  rank 1 (primary)      Billing  (4 workstream(s))\n"
                 "  outcome: invoices go out\n"
                 "  parked (5h ago): later\n"
                 "   1. qt-1a2b  Stripe\n"
                 "  12. qt-2  Nick\n"
                 "   0. qt-3  No rank\n"
                 "  100. qt-4  \n");
}

// Below 48 hours the age prints in rounded hours, 47.5 giving 48h. From 48 hours on it prints
// days: 48 and 59 both give 2d, while 60, exactly 2.5 days, gives 3d. A non-numeric atHours drops
// the age, and a null parked drops the whole line.
TEST(Horizons, ParkedAgeSwitchesToDaysAt48Hours) {
  const struct {
    const char* parked;
    std::string line;
  } cases[] = {
      {R"({"atHours": 47.5, "note": "n"})", "  parked (48h ago): n\n"},
      {R"({"atHours": 48, "note": "n"})", "  parked (2d ago): n\n"},
      {R"({"atHours": 59, "note": "n"})", "  parked (2d ago): n\n"},
      {R"({"atHours": 60, "note": "n"})", "  parked (3d ago): n\n"},
      {R"({"atHours": "1", "note": "n"})", "  parked: n\n"},
      {"null", ""},
  };
  for (const auto& c : cases) {
    std::string out;
    render_horizons(out, json_text(std::string(R"({"id": "qh-1", "rank": 1, "parked": )") + c.parked + "}"));
    // 13 is the length of "\n  outcome: \n", so the substring starts right after the outcome line.
    EXPECT_EQ(out.substr(out.find("\n  outcome: \n") + 13), c.line) << c.parked;
  }
}

// Only an empty horizons array gets the hint to create one. A non-array horizons, a missing one or
// a top-level array all read "no horizons.". render_horizon_blocks takes the list itself and gives
// the same two answers.
TEST(Horizons, ListsSayWhenThereAreNone) {
  const std::string none_yet = "no horizons yet. `orvel quarin horizon create` adds the first.\n";
  const struct {
    const char* reply;
    std::string out;
  } cases[] = {
      {R"({"horizons": []})", none_yet},
      {R"({"horizons": {}})", "no horizons.\n"},
      {R"({})", "no horizons.\n"},
      {R"([])", "no horizons.\n"},
      {R"({"horizons": [{"id": "qh-1"}, {"id": "qh-2"}]})",
       "qh-1  parked                  (0 workstream(s))\n  outcome: \n"
       "qh-2  parked                  (0 workstream(s))\n  outcome: \n"},
  };
  for (const auto& c : cases) {
    std::string out;
    render_horizon_list(out, json_text(c.reply));
    EXPECT_EQ(out, c.out) << c.reply;
  }
  std::string empty, object;
  render_horizon_blocks(empty, json_text("[]"));
  render_horizon_blocks(object, json_text("{}"));
  EXPECT_EQ(empty, none_yet);
  EXPECT_EQ(object, "no horizons.\n");
}

// Each entry prints its id, its tier, the nickname or else the name, the path's length as its
// workstream count, and chunksTotal. A non-string tier prints empty, a non-array path counts as 0,
// and a negative total prints 0. Even an empty entry still yields a line of blanks.
TEST(Horizons, PathPreviewIsOneLinePerHorizon) {
  std::string out;
  ASSERT_TRUE(render_path_preview(out, json_text(R"([
      {"horizon": {"id": "qh-1", "name": "Billing", "nickname": "Bill"}, "display": {"tier": "primary"},
       "path": [1, 2, 3], "summary": {"chunksTotal": 7}},
      {"horizon": {"id": "qh-2", "name": "Growth", "nickname": ""}, "display": {"tier": 1},
       "path": {}, "summary": {"chunksTotal": -2}},
      {}])")).ok());
  EXPECT_EQ(out, "qh-1  primary  Bill  workstreams 3  chunks 7\n"
                 "qh-2    Growth  workstreams 0  chunks 0\n"
                 "      workstreams 0  chunks 0\n");
  std::string empty;
  ASSERT_TRUE(render_path_preview(empty, json_text("[]")).ok());
  EXPECT_EQ(empty, "no horizons on the board.\n");
  std::string nothing;
  // A top-level object fails before anything is written.
  Status s = render_path_preview(nothing, json_text(R"({"horizon": {}})"));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "horizon path answered with something other than a list");
  EXPECT_EQ(nothing, "");
}

// Only the flags given become keys. A nickname's outer spaces are trimmed and inner runs
// collapsed, and an empty name is still sent. No flag at all is an error, and a nickname shaped
// like an id is refused even next to a valid name.
TEST(Horizons, EditSendsOnlyTheKeysGiven) {
  using E = cli::HorizonCommand::Edit;
  EXPECT_EQ(horizon_edit_body(E{.id = "qh-1", .nickname = " Bill  Pay "})->dump(), R"({"nickname":"Bill Pay"})");
  EXPECT_EQ(horizon_edit_body(E{.id = "qh-1", .name = "", .outcome = "o"})->dump(), R"({"name":"","outcome":"o"})");
  Result<Json> none = horizon_edit_body(E{.id = "qh-1"});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "horizon edit needs --name, --outcome, or --nickname");
  Result<Json> bad = horizon_edit_body(E{.id = "qh-1", .name = "n", .nickname = "qh-abcd"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "--nickname: a nickname cannot look like an id (qt-xxxx or qh-xxxx)");
}

// ---- Parking ---------------------------------------------------------------

TEST(Parking, OnlyAnExactLowerCasePrefixMarksAHorizon) {
  // Only text starting with exactly "qh-" in lower case counts, and "qh-" alone is enough.
  for (const char* id : {"qh-", "qh-7a1", "qh-anything"}) EXPECT_TRUE(is_horizon_id(id)) << id;
  for (const char* id : {"QH-x", "Qh-1", "qh", "qh_1", "qt-1", "", "xqh-1"}) EXPECT_FALSE(is_horizon_id(id)) << id;
}

// A horizon parent prints "home horizon <id>", and any other kind prints "home <kind>". A
// whole-number valueRank adds "rank N" while 2.5 is dropped, and the parts join with " · ". A
// parked note that is not a string prints empty, and 50 hours reads as 2 days. A non-object reply
// leaves only the empty head and "not parked".
TEST(Parking, ReceiptShowsWhereTheThreadIsAndWhy) {
  const std::string mid = "  \u00b7  ";
  const struct {
    const char* thread;
    std::string out;
  } cases[] = {
      {R"({"id": "qt-1a2b", "title": "Export", "parent": {"kind": "horizon", "id": "qh-7a1"}, "valueRank": 3,
          "parked": {"atHours": 5, "note": "waiting on legal"}})",
       "qt-1a2b  Export" + mid + "home horizon qh-7a1 \u00b7 rank 3\n  parked (5h ago): waiting on legal\n"},
      {R"({"id": "qt-1", "title": "T"})", "qt-1  T\n  not parked\n"},
      {R"({"id": "qt-1", "title": "T", "valueRank": 4, "parked": null})", "qt-1  T" + mid + "rank 4\n  not parked\n"},
      {R"({"id": "qt-1", "title": "T", "parent": null, "valueRank": 2.5})", "qt-1  T\n  not parked\n"},
      {R"({"id": "qt-1", "title": "T", "parent": {"kind": "ktlo"}, "parked": {"atHours": 50, "note": 3}})",
       "qt-1  T" + mid + "home ktlo\n  parked (2d ago): \n"},
      {"[]", "\n  not parked\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    render_park_receipt(out, json_text(c.thread));
    EXPECT_EQ(out, c.out) << c.thread;
  }
}

// ---- Tags ------------------------------------------------------------------

Result<std::string> no_input() { return Error("stdin must not be read"); }

// A workstream or a horizon given alone becomes a scope object. Thread ids go through untouched,
// spaces included, and none at all sends an empty list. With a horizon given, a "-" thread is
// ignored and stdin is never read, but mixing "-" with other ids is an error.
TEST(Tags, SubjectsFollowTheFirstRuleThatApplies) {
  using Ids = std::vector<std::string>;
  const struct {
    Ids thread;
    std::optional<std::string> workstream, horizon;
    std::string body;
  } cases[] = {
      {{}, "pay", std::nullopt, R"({"scope":{"kind":"workstream","id":"pay"}})"},
      {{}, std::nullopt, "qh-1", R"({"scope":{"kind":"horizon","id":"qh-1"}})"},
      {{"qt-1", " qt 2 "}, std::nullopt, std::nullopt, R"({"ids":["qt-1"," qt 2 "]})"},
      {{}, std::nullopt, std::nullopt, R"({"ids":[]})"},
      {{"-"}, std::nullopt, "qh-1", R"({"scope":{"kind":"horizon","id":"qh-1"}})"},
  };
  for (const auto& c : cases) {
    Result<Json> body = tag_subjects(c.thread, c.workstream, c.horizon, no_input);
    ASSERT_TRUE(body.ok()) << c.body;
    EXPECT_EQ(body->dump(), c.body);
  }
  Result<Json> mixed = tag_subjects({"qt-1", "-"}, std::nullopt, std::nullopt, no_input);
  ASSERT_FALSE(mixed.ok());
  EXPECT_EQ(mixed.error().message(), "--thread - stands alone; pass ids as arguments or all on stdin");
}

TEST(Tags, StdinGivesOneIdALine) {
  auto read = [](std::string text) { return [text]() -> Result<std::string> { return text; }; };
  // Each line is trimmed of spaces, tabs and the carriage return, and blank lines are dropped.
  // Inner spaces are kept, and a last line without a newline still counts.
  Result<Json> ids = tag_subjects({"-"}, std::nullopt, std::nullopt, read("\n  qt-1  \n\n\tqt 2\r\n   \nqt-3"));
  ASSERT_TRUE(ids.ok());
  EXPECT_EQ(ids->dump(), R"({"ids":["qt-1","qt 2","qt-3"]})");
  // A failing reader's message passes through unchanged.
  Result<Json> failed = tag_subjects({"-"}, std::nullopt, std::nullopt, no_input);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "stdin must not be read");
}

// The count is the length of changed, singular at 1, and 0 when changed is not an array. A
// positive already adds a clause worded by the verb, "already had it" for apply and "did not carry
// it" for remove, while a negative one adds nothing.
TEST(Tags, ReceiptCountsChangedThreadsAndTheRest) {
  const struct {
    const char* verb;
    const char* reply;
    std::string out;
  } cases[] = {
      {"apply", R"({"changed": ["qt-1"], "already": 0})", "urgent \u2192 1 thread\n"},
      {"apply", R"({"changed": [], "already": 2})", "urgent \u2192 0 threads \u00b7 2 already had it\n"},
      {"remove", R"({"changed": ["a", "b"], "already": 2})", "urgent \u2192 2 threads \u00b7 2 did not carry it\n"},
      {"remove", R"({"changed": 3})", "urgent \u2192 0 threads\n"},
      {"apply", R"({"changed": ["a"], "already": -1})", "urgent \u2192 1 thread\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    render_tag_receipt(out, "urgent", c.verb, json_text(c.reply));
    EXPECT_EQ(out, c.out) << c.reply;
  }
}

// The tag column widens to the longest tag, and in the narrow table the counts are right-aligned
// under their headers. A row without a tag prints blanks there, and counts that are strings,
// negative or fractional print 0. An empty array and an object both give the nothing-tagged
// message.
TEST(Tags, TableAlignsItsColumns) {
  std::string narrow;
  render_tags(narrow, json_text(R"([{"tag": "a", "threads": 12, "live": 3, "finished": 9},
                               {"threads": "x", "live": -1, "finished": 1.5}])"));
  EXPECT_EQ(narrow, "tag  threads  live  finished\n"
                    "a         12     3         9\n"
                    "           0     0         0\n");
  std::string wide;
  render_tags(wide, json_text(R"([{"tag": "release-\u00e9", "threads": 1234567, "live": 12345, "finished": 0}])"));
  EXPECT_EQ(wide, "tag        threads  live  finished\n"
                  "release-\u00e9  1234567  12345         0\n");
  for (const char* none : {"[]", "{}"}) {
    std::string out;
    render_tags(out, json_text(none));
    EXPECT_EQ(out, "nothing is tagged yet.\n");
  }
}

}  // namespace
}  // namespace orvel::quarin
