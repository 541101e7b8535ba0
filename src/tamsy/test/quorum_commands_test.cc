// `tamsy quorum …` through the real binary: what reaches Tamsy (and what
// never does), what the user reads, and how each verb fails.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test/support/fake_service.h"
#include "test/support/orvel_run.h"
#include "test/support/quorum_builders.h"
#include "test/support/source_builders.h"

namespace orvel::testing {
namespace {

using nlohmann::ordered_json;
using Requests = std::vector<std::string>;

// kQuorum and kStart fix the quorum id to q1, which is the id every test passes on the command
// line.
constexpr const char* kQuorums = "/v1/tamsy/quorums";
constexpr const char* kQuorum = "/v1/tamsy/quorums/q1";
constexpr const char* kStart = "/v1/tamsy/quorums/q1/start";
constexpr const char* kSources = "/v1/tamsy/sources";

class QuorumCommandsTest : public ::testing::Test {
 protected:
  // Points the sandbox's services at the fake and sets a token, so each run reaches the fake with
  // credentials.
  QuorumCommandsTest() {
    sandbox.use_services(service);
    sandbox.set_env("ORVEL_TOKEN", "tok");
  }

  OrvelRun run(const std::vector<std::string>& args) { return run_orvel(sandbox, args); }

  // The requests since the last `mark()`.
  Requests requests() const {
    // Each entry reads "METHOD path" with "?query" appended only when the request carried one,
    // e.g. "GET /v1/tamsy/quorums?page=2".
    Requests out;
    std::vector<RecordedRequest> all = service.requests();
    for (std::size_t i = marked; i < all.size(); ++i)
      out.push_back(all[i].method + " " + all[i].path + (all[i].query ? "?" + *all[i].query : ""));
    return out;
  }
  // Moves the start index to the current count, so requests() lists only what later runs send;
  // tests with several runs call it between them.
  void mark() { marked = service.requests().size(); }

  std::size_t marked = 0;
  // Declared before sandbox, so the fake is built first and outlives the sandbox the constructor
  // points at it.
  FakeService service;
  Sandbox sandbox;
};

// ---- list --------------------------------------------------------------------

TEST_F(QuorumCommandsTest, ListCountsPagesFromOneAndTheServiceFromZero) {
  // One empty listing answers every page, so only the query sent is under test.
  service.on("GET", kQuorums, FakeReply::json(200, list_json({}, 0, 0)));
  // Command-line pages count from 1 and the service's from 0: --page 3 becomes page=2, and both 0
  // and 1 become page=0.
  for (const char* page : {"0", "1", "3"}) ASSERT_EQ(run({"tamsy", "quorum", "list", "--page", page}).status, 0);
  EXPECT_EQ(requests(), (Requests{"GET /v1/tamsy/quorums?page=0", "GET /v1/tamsy/quorums?page=0",
                                  "GET /v1/tamsy/quorums?page=2"}));
}

TEST_F(QuorumCommandsTest, ListPrintsTheTableAndAFooterNamingTheNextPage) {
  // Padded multi-line prompt and blank state: whitespace is collapsed, the prompt is cut with
  // "..." at the column width, the blank state prints as "-", and mode "numeric" is worded
  // "numeric prediction".
  SummaryJson long_prompt{.id = "q2", .mode = "numeric", .prompt = "How   many\nunits ship in the quarter after the launch of the new line?",
                          .state = "  ", .created_at = "2026-02-03"};
  struct Case {
    std::vector<SummaryJson> rows;
    std::int64_t page;
    std::int64_t total;
    std::string out;
  } cases[] = {
      {{}, 0, 0, "you have no quorums yet.\npage 1/1 · 0 total\n"},
      {{}, 5, 25, "no quorums on this page.\npage 6/3 · 25 total\n"},
      {{SummaryJson{}, long_prompt}, 0, 25,
       "ID  MODE                STATE  PROMPT                                                       CREATED   \n"
       "q1  probability         draft  Will rates fall by June?                                     2026-01-05\n"
       "q2  numeric prediction  -      How many units ship in the quarter after the launch of t...  2026-02-03\n"
       "page 1/3 · 25 total · next: --page 2\n"},
      {{}, 2, 25, "no quorums on this page.\npage 3/3 · 25 total\n"},
      {{}, 0, 10, "no quorums on this page.\npage 1/1 · 10 total\n"},
      {{}, 0, 11, "no quorums on this page.\npage 1/2 · 11 total · next: --page 2\n"},
      {{}, -4, -1, "no quorums on this page.\npage 1/1 · -1 total\n"},
      // p + 1 and the page count are past the 64-bit range here.
      {{}, 9223372036854775807, 9223372036854775807,
       "no quorums on this page.\npage 9223372036854775808/922337203685477581 · 9223372036854775807 total\n"},
      {{}, 3, 9223372036854775807,
       "no quorums on this page.\npage 4/922337203685477581 · 9223372036854775807 total · next: --page 5\n"},
  };
  // The footer shows the service page plus one over ceil(total / 10) pages, at least one: 25 total
  // gives 3 pages, 11 gives 2. "next" appears only while the shown page is below the page count,
  // so page 0 of 3 suggests --page 2 and page 2 of 3 nothing. A negative page shows as 1, and "you
  // have no quorums yet." appears here only for a total of 0. The last two cases go past the
  // signed 64-bit maximum without wrapping: page 9223372036854775807 prints as
  // 9223372036854775808.
  for (const Case& c : cases) {
    service.on("GET", kQuorums, FakeReply::json(200, list_json(c.rows, c.page, c.total)));
    OrvelRun r = run({"tamsy", "quorum", "list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(QuorumCommandsTest, ListWithoutATotalFailsInTextAndPrintsAsItIsWithJson) {
  // Text mode needs `total` for the footer and fails with exit 1, while --json reprints the body
  // indented without checking its fields.
  const std::string body = R"({"page":0,"quorums":[]})";
  service.on("GET", kQuorums, FakeReply::json(200, body));
  OrvelRun r = run({"tamsy", "quorum", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: Tamsy returned a payload this build cannot read: missing field `total`\n");
  OrvelRun json = run({"--json", "tamsy", "quorum", "list"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, ordered_json::parse(body).dump(2) + "\n");
}

// ---- show and report ---------------------------------------------------------

TEST_F(QuorumCommandsTest, ShowPrintsRowsPhaseAndVerdictWithResolvedSources) {
  // SourceJson's defaults supply the id and the name "Notes" that the sources listing resolves.
  SourceJson notes;
  DetailJson detail;
  detail.state = "complete";
  detail.source_ids = {notes.id};
  // Spacing here is deliberate: " Pro " prints trimmed, an empty evidence policy still prints its
  // row, and context lines gain two spaces of indent on top of their own.
  detail.extra = {{"tier_label", " Pro "},
                  {"evidence_policy", ""},
                  {"panel_size", 5},
                  {"context", "  indented\n"},
                  {"verdict",
                   {{"id", "v-1"},
                    {"headline", "Rates fall"},
                    {"summary", "A cut."},
                    {"category", "economy"},
                    {"prompt", "Will rates fall?"},
                    {"tally", ordered_json::object()},
                    {"comment_count", 0},
                    {"citations", {{{"source_id", notes.id}, {"logical_path", "a.md"}}}}}}};
  service.on("GET", kQuorum, FakeReply::json(200, detail.value().dump()));
  service.on("GET", kSources, FakeReply::json(200, source_list_json({notes})));
  OrvelRun r = run({"tamsy", "quorum", "show", "q1"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Labels are padded to the widest one shown, "evidence policy", plus two spaces; the detail's
  // source id prints as the listing's name with a shortened id in parentheses.
  EXPECT_TRUE(r.out.starts_with("id               q1\n"
                                "mode             probability\n"
                                "state            complete\n"
                                "tier             Pro\n"
                                "evidence policy  \n"
                                "sources          Notes (5f0c1a2b)\n"
                                "panel size       5\n"
                                "\nprompt:\n  Will rates fall by June?\n"
                                "\ncontext:\n    indented\n"
                                "\ncomplete — the run produced the verdict below.\n"
                                "\nverdict:\n"))
      << r.out;
  EXPECT_NE(r.out.find("a.md"), std::string::npos) << r.out;
  // One sources listing serves every id the detail names.
  EXPECT_EQ(requests(), (Requests{"GET /v1/tamsy/quorums/q1", "GET /v1/tamsy/sources"}));
}

TEST_F(QuorumCommandsTest, ShowWordsEveryPhase) {
  struct Case {
    std::string state;
    std::string ending;
  } cases[] = {
      {"draft", "draft — no run has been enqueued yet, so there is no verdict.\n"},
      {"queued", "running (queued) — waiting for the engine to pick the run up.\n"},
      {"validating", "running (validating) — the frozen input is being checked.\n"},
      {"round_1_running", "running (round 1) — the panel is casting its first votes.\n"},
      {"disagreement_building", "running (disagreement) — assembling where the panel disagreed.\n"},
      {"round_2_running", "running (round 2) — the panel is revisiting the disagreements.\n"},
      {"aggregating", "running (aggregating) — pooling the panel into a verdict.\n"},
      {"complete",
       "complete — the run produced the verdict below.\nno verdict was returned with this completed run.\n"},
      {"failed", "failed — the run ended without producing a verdict.\n"},
      {"cancelled", "cancelled — the run was stopped before producing a verdict.\n"},
      {"Complete", "state \"Complete\" is not one this orvel build recognizes.\n"},
      {"  ", "state \"  \" is not one this orvel build recognizes.\n"},
  };
  // Each known state gets its own sentence after a blank line, "complete" without a verdict adds a
  // line saying none came back, and unknown states such as a capitalized "Complete" or a blank one
  // are quoted as unrecognized while the command still exits 0.
  for (const Case& c : cases) {
    DetailJson detail;
    detail.state = c.state;
    service.on("GET", kQuorum, FakeReply::json(200, detail.value().dump()));
    OrvelRun r = run({"tamsy", "quorum", "show", "q1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with("\n\n" + c.ending)) << r.out;
  }
  EXPECT_EQ(service.requests().size(), std::size(cases));  // no source lookup without sources
}

TEST_F(QuorumCommandsTest, ShowSaysWhenSourceNamesAreUnavailable) {
  DetailJson detail;
  detail.source_ids = {"s-1", "s-2"};
  service.on("GET", kQuorum, FakeReply::json(200, detail.value().dump()));
  // A failing sources listing does not fail show: the raw ids print and the service's message says
  // why names are missing; with fewer rows the labels pad to "sources" plus two spaces.
  service.on("GET", kSources, FakeReply::json(403, R"({"error":{"message":"plan has no sources"}})"));
  OrvelRun r = run({"tamsy", "quorum", "show", "q1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("id       q1\nmode     probability\nstate    draft\nsources  s-1, s-2\n"
                                "source names are unavailable: plan has no sources\n"))
      << r.out;

  OrvelRun json = run({"--json", "tamsy", "quorum", "show", "q1"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, detail.value().dump(2) + "\n");
  // Three requests: the text run fetched the quorum and the sources, the --json run only the
  // quorum, printed as received.
  EXPECT_EQ(requests().size(), 3u);
}

TEST_F(QuorumCommandsTest, NotFoundIsWordedByEachVerbWithTheCommandLineId) {
  // The 404 body names another id, and each message quotes the id from the command line instead.
  const std::string not_owned = "Error: no quorum \"q1\" that you own. Run `orvel tamsy quorum list` to see your quorums.\n";
  struct Case {
    std::string method;
    std::string path;
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {"GET", kQuorum, {"tamsy", "quorum", "show", "q1"}, not_owned},
      {"GET", kQuorum, {"--json", "tamsy", "quorum", "show", "q1"}, not_owned},
      {"PUT", "/v1/tamsy/quorums/q1/draft", {"tamsy", "quorum", "edit", "q1", "--prompt", "P"}, not_owned},
      {"POST", kStart, {"tamsy", "quorum", "start", "q1"}, not_owned},
      {"DELETE", kQuorum, {"tamsy", "quorum", "delete", "q1"}, not_owned},
      {"GET", "/v1/tamsy/quorums/q1/report", {"tamsy", "quorum", "report", "q1"},
       "Error: no stored engine report for quorum \"q1\". Either the quorum is not one you own, or its run has "
       "not completed (a report is captured at completion). Run `orvel tamsy quorum show q1` to check its phase.\n"},
      {"PUT", "/v1/tamsy/gatekeeper/decisions/d1/rating", {"tamsy", "quorum", "rate", "d1", "--up"},
       "Error: no gate decision \"d1\" that you can rate. Either the id is wrong, or the decision belongs to "
       "another actor's start. The id is printed by the start the gate answered.\n"},
  };
  // Every case exits 1 with nothing on stdout; show, edit, start and delete share one wording in
  // text and --json alike, while report and rate each explain their own possible causes.
  for (const Case& c : cases) {
    service.on(c.method, c.path, FakeReply::json(404, R"({"id":"other"})"));
    OrvelRun r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.error);
  }
}

TEST_F(QuorumCommandsTest, ReportPrintsItsRowsTextAndAggregate) {
  const char* path = "/v1/tamsy/quorums/q1/report";
  service.on("GET", path,
             FakeReply::json(200, R"({"quorum_id":"q1","report":"  The panel leaned yes.\n","aggregate":{"p":0.7},)"
                                  R"("captured_at":"2026-01-05"})"));
  // The report is trimmed and indented two spaces, and the aggregate prints as indented JSON under
  // its own heading.
  OrvelRun r = run({"tamsy", "quorum", "report", "q1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "quorum    q1\ncaptured  2026-01-05\n\nreport:\n  The panel leaned yes.\n\naggregate:\n{\n  \"p\": 0.7\n}\n");

  // A blank report and an absent aggregate each get a sentence instead of an empty section.
  service.on("GET", path, FakeReply::json(200, R"({"quorum_id":"q1","report":" ","captured_at":"c"})"));
  r = run({"tamsy", "quorum", "report", "q1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "quorum    q1\ncaptured  c\n\nthis capture holds no rendered report; only the aggregate below.\n"
            "\nthis capture holds no aggregate.\n");
}

// ---- create and edit ---------------------------------------------------------

TEST_F(QuorumCommandsTest, CreateSendsTheBodyInOrderAndPrintsTheDraft) {
  // The reply's mode "numeric" is what the receipt prints, so the output follows the reply rather
  // than the --mode given.
  service.on("POST", kQuorums, FakeReply::json(200, SummaryJson{.mode = "numeric"}.value().dump()));
  OrvelRun r = run({"tamsy", "quorum", "create", "--mode", "probability", "--prompt", "P", "--as", "scout"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Modes are translated for the service (probability is sent as "binary"), every key is present
  // in a fixed order with null or [] where no flag was given, and tier and source_ids are left out
  // when not passed.
  EXPECT_EQ(service.last_request().body,
            R"({"mode":"binary","prompt":"P","context":null,"evidence_policy":null,"choices":[],"unit":null,)"
            R"("panel_size":null,"reviewer_aliases":[],"roster":null})");
  // --as travels as the x-tamsy-act-as header, never in the body.
  EXPECT_EQ(service.last_request().header("x-tamsy-act-as"), "scout");
  EXPECT_EQ(r.out,
            "created quorum q1 (draft)\nmode: numeric prediction\nprompt: Will rates fall by June?\n"
            "next: orvel tamsy quorum start q1\n");
  EXPECT_EQ(requests(), (Requests{"POST /v1/tamsy/quorums"}));
}

TEST_F(QuorumCommandsTest, CreateRefusesWhatCannotDescribeAQuorumAndSendsNothing) {
  const std::vector<std::string> base = {"tamsy", "quorum", "create", "--prompt", "P", "--mode"};
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"selection", "--choice", "a"}, "selection mode needs 2..10 options — pass --choice <option> for each"},
      {{"selection", "--choice", "a", "--choice", " "},
       "selection mode needs 2..10 options — pass --choice <option> for each"},
      {{"numeric-prediction", "--choice", "x"},
       "--choice is only valid with --mode selection, not --mode numeric-prediction"},
      {{"freeform", "--unit", "kg"}, "--unit is only valid with --mode numeric-prediction, not --mode freeform"},
      {{"selection", "--choice", "a", "--choice", "b", "--unit", "kg"},
       "--unit is only valid with --mode numeric-prediction, not --mode selection"},
      {{"probability", "--tier", "Standard", "--reviewer-alias", "A"},
       "tier and roster cannot both be supplied — `--tier Standard` seats its panel from its own published "
       "roster, so drop --reviewer-alias"},
  };
  // Read together: a blank choice does not count toward the two needed, --choice and --unit are
  // tied to their modes, and the tier and roster clash is caught for "Standard" as spelled here.
  for (const Case& c : cases) {
    std::vector<std::string> args = base;
    args.insert(args.end(), c.args.begin(), c.args.end());
    OrvelRun r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: " + c.error + "\n");
  }
  // Every refusal happens before any request, so the fake saw nothing.
  EXPECT_TRUE(requests().empty());
}

TEST_F(QuorumCommandsTest, CreateWithSourcesResolvesThemBeforePosting) {
  // notes keeps its defaults and is passed by id, code gets a name and is passed by that name, so
  // both ways of naming a source are exercised.
  SourceJson notes, code;
  code.id = "c0de-1";
  code.display_name = "Code";
  service.on("GET", kSources, FakeReply::json(200, source_list_json({notes, code})));
  service.on("POST", kQuorums, FakeReply::json(200, SummaryJson{}.value().dump()));
  OrvelRun r = run({"tamsy", "quorum", "create", "--mode", "selection", "--prompt", "P", "--choice", "a",
                    "--choice", " ", "--choice", "b", "--tier", "standard", "--reviewer-alias", "A", "--source",
                    "Code", "--source", notes.id, "--as", "scout"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Sources are listed once to resolve both names before the quorum is posted, and both requests
  // carry the act-as header.
  EXPECT_EQ(requests(), (Requests{"GET /v1/tamsy/sources", "POST /v1/tamsy/quorums"}));
  for (const RecordedRequest& q : service.requests()) EXPECT_EQ(q.header("x-tamsy-act-as"), "scout");
  // selection is sent as "choice", the blank choice stays in the body as given, lowercase
  // "standard" passes alongside a reviewer alias and is sent as tier, and source ids follow the
  // order of the --source flags.
  EXPECT_EQ(service.last_request().body,
            R"({"mode":"choice","prompt":"P","context":null,"evidence_policy":null,"choices":["a"," ","b"],)"
            R"("unit":null,"panel_size":null,"reviewer_aliases":["A"],"roster":null,"tier":"standard",)"
            R"("source_ids":["c0de-1",")" + notes.id + R"("]})");

  mark();
  // An unknown source name ends the run after the listing, so no POST follows.
  r = run({"tamsy", "quorum", "create", "--mode", "freeform", "--prompt", "P", "--source", "Nope"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(requests(), (Requests{"GET /v1/tamsy/sources"}));
}

// Another success status created the draft all the same, and the draft it
// brings prints as under a 200; one without its state says what it lacks
// and keeps the id the next command needs.
TEST_F(QuorumCommandsTest, CreateAnsweredAnotherSuccessStatusCreatedTheDraft) {
  service.on("POST", kQuorums, FakeReply::json(201, SummaryJson{}.value().dump()));
  OrvelRun r = run({"tamsy", "quorum", "create", "--mode", "probability", "--prompt", "P"});
  service.on("POST", kQuorums, FakeReply::json(200, SummaryJson{}.value().dump()));
  OrvelRun usual = run({"tamsy", "quorum", "create", "--mode", "probability", "--prompt", "P"});
  EXPECT_EQ(r.status, 0);
  // A 201 carrying a full draft prints the same receipt as a 200, with nothing on stderr.
  EXPECT_EQ(r.out, usual.out);
  EXPECT_THAT(r.out, ::testing::StartsWith("created quorum q1 (draft)\n"));
  EXPECT_EQ(r.err, "");
  // Without what the receipt shows, the warning tells the draft's id and
  // the command that shows it: by that id where the reply holds one.
  ordered_json stateless = SummaryJson{}.value();
  // Dropping `state` turns the receipt into a warning.
  stateless.erase("state");
  ordered_json spaced = stateless;
  spaced["id"] = "q 1";
  const struct {
    FakeReply reply;
    std::string err;
  } unshown[] = {
      {FakeReply::json(202, stateless.dump()),
       "warning: the quorum draft was created (Tamsy answered 202), but what it recorded is not shown: the reply "
       "holds no `state`; the reply's `id` is q1; see it with `orvel tamsy quorum show q1`\n"},
      {FakeReply::json(202, spaced.dump()),
       "warning: the quorum draft was created (Tamsy answered 202), but what it recorded is not shown: the reply "
       "holds no `state`; the reply's `id` is q 1; see it with `orvel tamsy quorum show 'q 1'`\n"},
      {FakeReply::text(201, ""),
       "warning: the quorum draft was created (Tamsy answered 201), but what it recorded is not shown: the reply "
       "is empty; see it with `orvel tamsy quorum list`\n"},
  };
  // Each reply still exits 0 with stdout empty: the warning goes to stderr, shell-quotes an id
  // that holds a space, and points at the list command when the body is empty.
  for (const auto& c : unshown) {
    SCOPED_TRACE(c.reply.body);
    service.on("POST", kQuorums, c.reply);
    r = run({"tamsy", "quorum", "create", "--mode", "probability", "--prompt", "P"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// Edit sends prompt, mode, choices and unit in that order, with null for whatever is left
// unchanged.
TEST_F(QuorumCommandsTest, EditSendsItsFourKeysOrRefuses) {
  const char* draft = "/v1/tamsy/quorums/q1/draft";
  service.on("PUT", draft, FakeReply::json(200, SummaryJson{.state = "draft"}.value().dump()));
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> body;  // or the error
    std::string error;
  } cases[] = {
      {{"--unit", " "}, R"({"prompt":null,"mode":null,"choices":null,"unit":" "})", ""},
      {{"--mode", "selection"}, R"({"prompt":null,"mode":"choice","choices":[],"unit":null})", ""},
      {{"--prompt", "P", "--mode", "numeric-prediction", "--unit", "kg"},
       R"({"prompt":"P","mode":"numeric","choices":[],"unit":"kg"})", ""},
      {{}, std::nullopt, "name at least one draft change"},
      {{"--unit", "kg"}, std::nullopt, "--unit requires --mode numeric-prediction"},
      {{"--choice", "a"}, std::nullopt, "--choice requires --mode selection"},
      {{"--prompt", "P", "--choice", "a"}, std::nullopt, "--choice requires --mode selection"},
      {{"--mode", "freeform", "--choice", "a"}, std::nullopt,
       "--choice is only valid with --mode selection, not --mode freeform"},
  };
  // choices becomes [] whenever a mode is given and stays null otherwise, a blank unit is sent as
  // " ", --unit and --choice need the matching --mode on the same command line, and no change
  // flags at all is refused before sending.
  for (const Case& c : cases) {
    // Marking per case lets the refusal branch check that this case alone sent nothing.
    mark();
    std::vector<std::string> args = {"tamsy", "quorum", "edit", "q1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    OrvelRun r = run(args);
    if (c.body) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(service.last_request().body, *c.body);
      EXPECT_TRUE(r.out.starts_with("updated quorum q1 (draft)\n")) << r.out;
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "Error: " + c.error + "\n");
      EXPECT_TRUE(requests().empty());
    }
  }
}

// ---- start -------------------------------------------------------------------

TEST_F(QuorumCommandsTest, StartPrintsEachStateAndFailsWhenTheGateHeldItBack) {
  // The first finding has lowercase "reject" and four suggested fixes of different kinds; the
  // second has "Reject" capitalized, which is not marked blocking.
  const ordered_json findings = {
      finding_json("content.illegal", "reject",
                   {{{"kind", "reword"}, {"question", "  Better?\n"}},
                    {{"kind", "recast"}, {"mode", "numeric"}, {"choices", {"a", "b"}}},
                    {{"kind", "recast"}, {"mode", "ranked"}},
                    {{"kind", "split"}}}),
      finding_json("deadline.binary_anchor", "Reject")};
  struct Case {
    std::string reply;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {start_json("queued"), 0, "quorum q1 is queued\nnext: orvel tamsy quorum watch q1\n", ""},
      {start_json("checking", "d 1"), 0,
       "quorum q1 is being checked: another start owns that check and it is still running.\n"
       "nothing is enqueued yet. Re-run to pick up the answer: orvel tamsy quorum start q1\n"
       "gate decision: d 1\nwas this advice wrong? orvel tamsy quorum rate 'd 1' --down\n",
       ""},
      {start_json("unavailable"), 1,
       "quorum q1 did NOT start: the gate check could not run.\n"
       "the quorum is still a draft and nothing was enqueued. Try again shortly: orvel tamsy quorum start q1\n",
       "Error: quorum q1 did not start: the gate check could not run.\n"},
      {start_json("revise"), 1,
       "quorum q1 did NOT start: the gate asked for a revision.\n  (no finding was rendered for this answer)\n"
       "\nthe draft is unchanged. Two ways forward:\n  1. edit the draft, then: orvel tamsy quorum start q1\n"
       "  2. (this answer named no decision, so it cannot be acknowledged)\n",
       "Error: quorum q1 did not start: the gate asked for a revision first.\n"},
      {start_json("revise", "d1", findings, "q;1"), 1,
       "quorum q;1 did NOT start: the gate asked for a revision.\n"
       "  - (blocking) this asks for instructions for serious criminal harm, and a panel here will not answer that.\n"
       "    rule: content.illegal\n    suggested question: Better?\n"
       "    suggested mode: numeric prediction (a, b)\n    suggested mode: ranked\n"
       "    a suggested fix this CLI build cannot render; see --json\n"
       "  - say when this resolves. the panel needs a date to answer against.\n    rule: deadline.binary_anchor\n"
       "\nthe draft is unchanged. Two ways forward:\n  1. edit the draft, then: orvel tamsy quorum start 'q;1'\n"
       "  2. start it as written: orvel tamsy quorum start 'q;1' --acknowledge d1\n"
       "gate decision: d1\nwas this advice wrong? orvel tamsy quorum rate d1 --down\n",
       "Error: quorum q1 did not start: the gate asked for a revision first.\n"},
      {start_json("revise", "d1", {finding_json("content.illegal"), finding_json("Content.Illegal")}), 1,
       "quorum q1 did NOT start: the gate asked for a revision.\n",
       "Error: gate rule `Content.Illegal` has no sentence in this CLI build's catalog; update orvel, or rerun "
       "with --json to read the finding\n"},
      // The state says it did not start, whatever else the reply holds.
      {R"({"id":"q1","state":"revise","findings":null})", 1, "",
       "Error: quorum q1 did not start: the gate asked for a revision first.\n"},
  };
  // queued and checking exit 0, while unavailable and revise exit 1. Ids holding a space or ";"
  // are shell-quoted in suggested commands, and stdout names the reply's id while stderr names the
  // command-line id. A reword's question is trimmed, a recast lists its choices after the worded
  // mode, and a split cannot be rendered. A rule missing from the catalog stops the text after its
  // header line and becomes the error, and null findings leave stdout empty while the run still
  // fails.
  for (const Case& c : cases) {
    service.on("POST", kStart, FakeReply::json(200, c.reply));
    OrvelRun r = run({"tamsy", "quorum", "start", "q1"});
    EXPECT_EQ(r.status, c.status) << c.reply;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    // `--json` prints the reply and succeeds or fails alike.
    OrvelRun json = run({"--json", "tamsy", "quorum", "start", "q1"});
    EXPECT_EQ(json.status, c.status) << json.err;
    EXPECT_EQ(json.out, ordered_json::parse(c.reply).dump(2) + "\n");
  }
}

TEST_F(QuorumCommandsTest, StartSendsTheAcknowledgedDecisionAndTheActAsHandle) {
  // A plain start sends an empty object and no act-as header.
  service.on("POST", kStart, FakeReply::json(200, start_json("queued")));
  ASSERT_EQ(run({"tamsy", "quorum", "start", "q1"}).status, 0);
  EXPECT_EQ(service.last_request().body, "{}");
  EXPECT_EQ(service.last_request().header("x-tamsy-act-as"), std::nullopt);
  // --acknowledge puts the decision id in the body and --as adds the header.
  ASSERT_EQ(run({"tamsy", "quorum", "start", "q1", "--acknowledge", "d1", "--as", "scout"}).status, 0);
  EXPECT_EQ(service.last_request().body, R"({"acknowledged_decision_id":"d1"})");
  EXPECT_EQ(service.last_request().header("x-tamsy-act-as"), "scout");
}

TEST_F(QuorumCommandsTest, StartRefusedByTheGateFailsInBothModes) {
  const ordered_json details = {{"decision_id", "d9"}, {"findings", {finding_json("content.illegal", "reject")}}};
  // A 422 whose details carry a decision id and findings is read as a gate refusal, which can be
  // rated but not acknowledged.
  service.on("POST", kStart, FakeReply::json(422, refusal_json(details)));
  OrvelRun r = run({"tamsy", "quorum", "start", "q1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "quorum q1 did NOT start: the gate refused this draft\n"
            "  - (blocking) this asks for instructions for serious criminal harm, and a panel here will not answer that.\n"
            "    rule: content.illegal\n"
            "\na refusal cannot be acknowledged. Edit the draft, then: orvel tamsy quorum start q1\n"
            "gate decision: d9\nwas this advice wrong? orvel tamsy quorum rate d9 --down\n");
  EXPECT_EQ(r.err, "Error: quorum q1 was refused by the gate: the gate refused this draft\n");

  // Under --json the refusal body prints and the run still fails with the same stderr line.
  OrvelRun json = run({"--json", "tamsy", "quorum", "start", "q1"});
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.out, ordered_json::parse(refusal_json(details)).dump(2) + "\n");
  EXPECT_EQ(json.err, "Error: quorum q1 was refused by the gate: the gate refused this draft\n");

  // Without details the header line still prints, and the error says why the findings are missing.
  service.on("POST", kStart, FakeReply::json(422, refusal_json(std::nullopt)));
  r = run({"tamsy", "quorum", "start", "q1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "quorum q1 did NOT start: the gate refused this draft\n");
  EXPECT_EQ(r.err,
            "Error: quorum q1 was refused by the gate: the gate refused this draft; its findings could not be "
            "read: the refusal carried no `error.details`; rerun with --json\n");

  // A 422 that is not a gate refusal gets no gate text, only an error naming the command.
  service.on("POST", kStart, FakeReply::json(422, R"({"error":{"code":"invalid","message":"bad"}})"));
  r = run({"tamsy", "quorum", "start", "q1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("quorum start"), std::string::npos) << r.err;
}

// ---- cancel, rate, delete, restore -------------------------------------------

TEST_F(QuorumCommandsTest, AdminVerbsSendTheirRequestsWithoutTheActAsHandle) {
  service.on("POST", "/v1/tamsy/quorums/q1/cancel", FakeReply::json(200, start_json("cancelled")));
  service.on("PUT", "/v1/tamsy/gatekeeper/decisions/d1/rating",
             FakeReply::json(200, R"({"decision_id":"d1","rating":"down"})"));
  service.on("DELETE", kQuorum, FakeReply::text(204, ""));
  service.on("PUT", kQuorum, FakeReply::json(200, "{}"));
  struct Case {
    std::vector<std::string> args;
    std::string request;
    std::string body;
    std::string out;
  } cases[] = {
      {{"cancel", "q1"}, "POST /v1/tamsy/quorums/q1/cancel", "{}", "quorum q1 is cancelled\n"},
      {{"rate", "d1", "--down"}, "PUT /v1/tamsy/gatekeeper/decisions/d1/rating", R"({"rating":"down"})",
       "rated gate decision d1: down\n"},
      {{"rate", "d1", "--up"}, "PUT /v1/tamsy/gatekeeper/decisions/d1/rating", R"({"rating":"up"})",
       "rated gate decision d1: down\n"},
      {{"delete", "q1"}, "DELETE /v1/tamsy/quorums/q1", "", "quorum q1 deleted\n"},
      {{"restore", "q1"}, "PUT /v1/tamsy/quorums/q1", "{}", "quorum q1 restored\n"},
  };
  for (const Case& c : cases) {
    mark();
    std::vector<std::string> args = {"tamsy", "quorum"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--as", "scout"});
    // Appending "--as scout" makes the command line itself refuse, with usage status 2.
    OrvelRun r = run(args);
    // These verbs carry no `--as`: the command line refuses it.
    EXPECT_EQ(r.status, 2) << c.request;
    // Drops the trailing "--as scout" and runs again, now expecting success.
    args.resize(args.size() - 2);
    r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // rate prints the rating from the reply, so --up prints "down" here because the fake answers
    // with down.
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(requests(), (Requests{c.request}));
    // cancel and restore send "{}", rate sends the chosen rating, and delete sends no body at all.
    EXPECT_EQ(service.last_request().body, c.body);
    EXPECT_EQ(service.last_request().header("x-tamsy-act-as"), std::nullopt);
  }
}

TEST_F(QuorumCommandsTest, DeleteAndRestoreAcceptAny2xxAndWordOtherStatuses) {
  service.on("DELETE", kQuorum, FakeReply::json(200, "{}"));
  OrvelRun r = run({"--json", "tamsy", "quorum", "delete", "q1"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Scripts read this form: the reply's body has no say in it.
  EXPECT_EQ(r.out, "{\"id\":\"q1\",\"outcome\":\"deleted\"}\n");
  EXPECT_EQ(r.err, "");
  // A 202 whose body names another id and outcome still yields the command-line id and the verb's
  // own outcome.
  service.on("PUT", kQuorum, FakeReply::json(202, R"({"id":"other","outcome":"nope"})"));
  r = run({"--json", "tamsy", "quorum", "restore", "q1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"id\":\"q1\",\"outcome\":\"restored\"}\n");

  // A non-2xx status is worded with its code and the reply's message.
  service.on("PUT", kQuorum, FakeReply::json(409, R"({"message":"already live"})"));
  r = run({"tamsy", "quorum", "restore", "q1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: quorum q1 failed (409): already live\n");
}

TEST_F(QuorumCommandsTest, AnIdThatCannotBeAPathSegmentIsRefusedBeforeAnyRequest) {
  // ".." as an id would alter the request path, so each verb refuses it with exit 1.
  for (const char* verb : {"show", "report", "start", "cancel", "delete", "restore"}) {
    OrvelRun r = run({"tamsy", "quorum", verb, ".."});
    EXPECT_EQ(r.status, 1) << verb;
  }
  // requests() was never marked in this test, so the empty check covers every run, including "."
  // for rate and the empty id for edit.
  EXPECT_EQ(run({"tamsy", "quorum", "rate", ".", "--up"}).status, 1);
  EXPECT_EQ(run({"tamsy", "quorum", "edit", "", "--prompt", "P"}).status, 1);
  EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace orvel::testing
