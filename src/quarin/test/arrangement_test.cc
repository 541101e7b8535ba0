// The verbs that arrange the board, through the real binary against a
// loopback board: plans, workstreams, horizons, parking and tags. What is
// sent (bodies byte for byte), the refusals that send nothing, the views and
// receipts, and the statuses with texts of their own.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test/support/fake_service.h"
#include "test/support/orvel_run.h"
#include "test/support/pty.h"

namespace orvel::testing {
namespace {

using Args = std::vector<std::string>;

// The refusal when a create or plan write has no nickname and none may be asked for. It is shared
// by the refusal table, the plan write to a thread without a nickname and the `--json` terminal
// runs.
const std::string kArrangementNeedsNickname =
    "this needs a nickname: pass --nickname \"<short name>\" (at most 24 characters). It names the row wherever a "
    "surface would otherwise show its id.";

// A thread row head with no state or stage: the id, 28 blanks, the title.
std::string head(const std::string& id, const std::string& title) { return id + std::string(28, ' ') + title; }

// Each test gets a fresh fake board and sandbox, so routes and recorded requests never carry over
// between tests.
class ArrangeTest : public ::testing::Test {
 protected:
  ArrangeTest() {
    // Points the sandboxed binary at this fake service, so every request of a run is recorded in
    // `service`.
    sandbox.use_services(service);
    // A token is set so that no run stops for missing credentials before it reaches its own
    // behaviour.
    sandbox.set_env("ORVEL_TOKEN", "tok");
  }

  // Runs the binary in the sandbox with `input` as its standard input. The default "" gives an
  // empty stdin.
  OrvelRun run(const Args& args, const std::string& input = "") { return run_orvel(sandbox, args, input); }

  /// "METHOD path?query body" of every request from the `from`th on, bodies
  /// as sent byte for byte.
  std::vector<std::string> sent(std::size_t from = 0) const {
    std::vector<std::string> out;
    const std::vector<RecordedRequest> all = service.requests();
    // Starting at `from` lets a test look at only the requests of its latest run, after a count
    // taken with `request_count()`.
    for (std::size_t i = from; i < all.size(); ++i) {
      const RecordedRequest& r = all[i];
      // `?` and the query appear only when there is a query, and the body only when it is
      // non-empty. A GET therefore reads "GET /api/quarin/threads/qt-1", with no trailing space.
      out.push_back(r.method + " " + r.path + (r.query ? "?" + *r.query : "") + (r.body.empty() ? "" : " " + r.body));
    }
    return out;
  }

  // Declared before `sandbox`, so it is constructed first and destroyed last.
  FakeService service;
  Sandbox sandbox;
};

// ---- Refusals --------------------------------------------------------------

TEST_F(ArrangeTest, RefusalsComeBeforeAnyRequest) {
  // The refusal for more than one plan mode at once, shared by two of the cases.
  const std::string one = "pass exactly one of --plan -, --show, or --confirm";
  // Each case holds the arguments after "quarin", the stdin to send and the exact refusal text.
  const struct {
    Args args;
    std::string input, error;
  } cases[] = {
      {{"plan", "qt-1"}, "", "pass --plan - to write a plan, --show to read it, or --confirm to confirm its efforts"},
      {{"plan", "qt-1", "--show", "--confirm"}, "", one},
      {{"plan", "qt-1", "--plan", "-", "--show"}, "{}", one},
      {{"plan", "qt-1", "--show", "--nickname", "n"}, "",
       "--nickname names the workstream a plan WRITE gives children to; pass --plan - too"},
      {{"plan", "qt-1", "--plan", "file.json"}, "{}",
       "pass --plan - to read the plan from stdin; no other value is accepted"},
      {{"horizon", "edit", "qh-1"}, "", "horizon edit needs --name, --outcome, or --nickname"},
      {{"horizon", "edit", "qh-1", "--name", "n", "--nickname", "qt-abcd"}, "",
       "--nickname: a nickname cannot look like an id (qt-xxxx or qh-xxxx)"},
      {{"horizon", "path", "--view", "next"}, "", "--view goes with a horizon id; the board has one window"},
      {{"horizon", "path", "qh-1"}, "", "--view next|full is required with a horizon id"},
      {{"tag", "--name", "t", "--thread", "qt-1", "--thread", "-"}, "qt-2\n",
       "--thread - stands alone; pass ids as arguments or all on stdin"},
      {{"untag", "--name", "t", "--thread", "-"}, " \n\n",
       "--thread -: stdin was empty or only white space; nothing was changed"},
      {{"handoff", "qt-1", "--capsule", "-"}, "\r\n", "--capsule -: stdin was empty or only white space; nothing was changed"},
      {{"ws", "create", "--name", "N", "--goal", "g"}, "", kArrangementNeedsNickname},
      {{"horizon", "create", "--name", "N", "--outcome", "o"}, "", kArrangementNeedsNickname},
      {{"ws", "create", "--name", "N", "--goal", "g", "--nickname", " "}, "",
       "--nickname: a nickname cannot be empty"},
  };
  // Several cases carry stdin, such as "qt-2\n" or "{}", that is never read. Each refusal has to
  // come before any stdin is used.
  for (const auto& c : cases) {
    Args args{"quarin"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const OrvelRun r = run(args, c.input);
    // The expected text is streamed with a failure so that it is clear which case broke.
    EXPECT_EQ(r.status, 1) << c.error;
    // The refusal is printed whole, with an "Error: " prefix and one newline. "\r\n" and " \n\n"
    // both count as only white space.
    EXPECT_EQ(r.err, "Error: " + c.error + "\n");
    EXPECT_EQ(r.out, "");
  }
  // Checked once after every case: none of these refusals sent a request, so each was decided on
  // the client.
  EXPECT_EQ(service.request_count(), 0u);
}

// ---- Plans -----------------------------------------------------------------

const char* const kStoredPlan =
    R"({"phases":[{"phase":1,"name":"Design","waiting":true,"steps":[{"step":1,"threads":[{"id":"qt-2","title":"A",)"
    R"("effort":{"proposed":{"value":5}}}]}]}],"unplaced":[]})";

// The text view of `kStoredPlan`. "(waiting)" comes from `waiting` true, the step is shown live,
// and the row is the head (id, 28 blanks, title). Only a proposed effort exists, so it shows as
// "effort 5?".
std::string stored_plan_text() { return "phase 1  Design (waiting)\n  step 1 (live):\n    " + head("qt-2", "A") + "  effort 5?\n"; }

// A plan write first GETs the thread to learn whether it has a nickname, then PUTs the stdin plan.
TEST_F(ArrangeTest, APlanWriteSendsStdinWithTheNicknameSettled) {
  // `qt-named` already has a nickname, so no `--nickname` is needed for it.
  service.on("GET", "/api/quarin/threads/qt-named", FakeReply::json(200, R"({"id":"qt-named","nickname":"Has"})"));
  // `qt-bare` has a title but no nickname, so a plan write to it needs `--nickname`.
  service.on("GET", "/api/quarin/threads/qt-bare", FakeReply::json(200, R"({"id":"qt-bare","title":"T"})"));
  for (const char* id : {"qt-named", "qt-bare"})
    service.on("PUT", std::string("/api/quarin/threads/") + id + "/plan", FakeReply::json(200, kStoredPlan));
  // Each case holds the id and extra arguments, the stdin plan and the body expected on the wire.
  const struct {
    Args args;
    std::string input, body;
  } cases[] = {
      {{"qt-named"}, R"( {"milestones": [], "nickname": "old"} )", R"({"milestones":[],"nickname":"old"})"},
      {{"qt-named", "--nickname", " New  Name "}, R"({"nickname": "old", "milestones": []})",
       R"({"nickname":"New Name","milestones":[]})"},
      {{"qt-bare", "--nickname", "Fresh"}, R"({"milestones": [{"name": "M", "steps": []}]})",
       R"({"milestones":[{"name":"M","steps":[]}],"nickname":"Fresh"})"},
      {{"qt-bare", "--nickname", "Fresh"}, R"([{"nickname": "a"}])", R"([{"nickname":"a"}])"},
  };
  // Outcomes across the cases. Without `--nickname` the plan's own "nickname" is kept and the
  // thread's "Has" is never added. `--nickname " New  Name "` replaces the plan's key in place as
  // "New Name", trimmed with inner runs joined. For a bare thread "Fresh" is appended last. A
  // top-level array is sent unchanged even with `--nickname`.
  for (const auto& c : cases) {
    const std::size_t before = service.request_count();
    // The id goes right after "plan" and any remaining case arguments after `--plan -`.
    Args args{"quarin", "plan", c.args[0], "--plan", "-"};
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    const OrvelRun r = run(args, c.input);
    ASSERT_EQ(r.status, 0) << r.err;
    // Exactly two requests per write, the GET and then the PUT, with white space outside strings
    // dropped from the body.
    EXPECT_EQ(sent(before), (std::vector<std::string>{"GET /api/quarin/threads/" + c.args[0],
                                                      "PUT /api/quarin/threads/" + c.args[0] + "/plan " + c.body}));
    // The text is the view of the board's reply, `kStoredPlan`, whatever plan was sent.
    EXPECT_EQ(r.out, stored_plan_text());
  }
  // Under `--json` the reply is printed indented by two spaces, and `qt-named` needs no nickname
  // for the "{}" plan.
  const OrvelRun json = run({"--json", "quarin", "plan", "qt-named", "--plan", "-"}, "{}");
  EXPECT_TRUE(json.out.starts_with("{\n  \"phases\": [\n    {\n      \"phase\": 1,\n")) << json.out;
  EXPECT_TRUE(json.out.ends_with("\n  \"unplaced\": []\n}\n")) << json.out;
}

// A title that tries to drive the terminal from the nickname prompt: none of
// its controls reaches the screen, and Enter sends the proposal without them.
TEST_F(ArrangeTest, AHostileTitleNeitherSteersThePromptNorEntersTheNickname) {
  // The title mixes escape sequences, BEL, a C1 control, a right-to-left override and a backspace
  // with printable text.
  service.on("GET", "/api/quarin/threads/qt-bare",
             FakeReply::json(200, R"({"id":"qt-bare","title":"\u001b]52;c;aGk=\u0007Pay \u001b[8mnow\u202e\u009b2J\b"})"));
  service.on("PUT", "/api/quarin/threads/qt-bare/plan", FakeReply::json(200, kStoredPlan));
  // `typed` is Enter, which takes the proposed nickname, then the plan "{}" and Ctrl-D, which ends
  // standard input at the terminal.
  const TerminalRun t = run_on_terminal({.argv = {ORVEL_BINARY, "quarin", "plan", "qt-bare", "--plan", "-"},
                                         .env = sandbox.env(),
                                         .prompt = "]: ",
                                         .typed = "\n{}\n\x04"});
  EXPECT_EQ(t.status, 0) << t.screen;
  // The proposal in the prompt keeps only the printable characters of the title, brackets and
  // letters of the sequences included.
  EXPECT_NE(t.screen.find("nickname []52;c;aGk=Pay [8mnow2J]: "), std::string::npos) << t.screen;
  // Each control, the two-byte UTF-8 form of the C1 control included, must be absent from the
  // whole screen, not only from the prompt.
  for (std::string_view steering : {"\x1b", "\x07", "\b", "\xc2\x9b", "\u202e"})
    EXPECT_EQ(t.screen.find(steering), std::string::npos) << t.screen;
  // The nickname sent is the stripped proposal, added to the empty plan object.
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/quarin/threads/qt-bare",
                                              R"(PUT /api/quarin/threads/qt-bare/plan {"nickname":"]52;c;aGk=Pay [8mnow2J"})"}));
}

// Each case is a plan write that fails, with the requests it was allowed to make before failing.
TEST_F(ArrangeTest, APlanWriteFailsBeforeReadingStdinOrAfterTheFetch) {
  service.on("GET", "/api/quarin/threads/qt-bare", FakeReply::json(200, R"({"id":"qt-bare","title":"T"})"));
  service.on("GET", "/api/quarin/threads/qt-named", FakeReply::json(200, R"({"id":"qt-named","nickname":"N"})"));
  service.on("PUT", "/api/quarin/threads/qt-named/plan", FakeReply::json(500, R"({"message":"down"})"));
  service.on("PUT", "/api/quarin/threads/qt-gone/plan", FakeReply::json(404, "{}"));
  // `qt-gone` can be read but its plan PUT answers 404. This separates a missing thread found at
  // the read from one found at the write.
  service.on("GET", "/api/quarin/threads/qt-gone", FakeReply::json(200, R"({"id":"qt-gone","nickname":"N"})"));
  // Outcomes across the cases. An id with no route ends at the GET. A bare thread is refused for
  // its nickname before stdin is used. Broken or blank stdin fails after the GET only. A 500 names
  // the write with the board's message. A 404 on the PUT is still the no-such-thread error.
  const struct {
    std::string id, input, error;
    std::vector<std::string> requests;
  } cases[] = {
      {"qt-none", "{}", "no thread qt-none. Run `orvel quarin ls` to see what exists.",
       {"GET /api/quarin/threads/qt-none"}},
      {"qt-bare", "{}", kArrangementNeedsNickname, {"GET /api/quarin/threads/qt-bare"}},
      {"qt-named", "{", "plan JSON on stdin: ", {"GET /api/quarin/threads/qt-named"}},
      {"qt-named", " \n", "--plan -: stdin was empty or only white space; nothing was changed",
       {"GET /api/quarin/threads/qt-named"}},
      {"qt-named", "{}", "Quarin plan write request failed (500: down)",
       {"GET /api/quarin/threads/qt-named", "PUT /api/quarin/threads/qt-named/plan {}"}},
      {"qt-gone", "[]", "no thread qt-gone. Run `orvel quarin ls` to see what exists.",
       {"GET /api/quarin/threads/qt-gone", "PUT /api/quarin/threads/qt-gone/plan []"}},
  };
  for (const auto& c : cases) {
    const std::size_t before = service.request_count();
    const OrvelRun r = run({"quarin", "plan", c.id, "--plan", "-"}, c.input);
    EXPECT_EQ(r.status, 1);
    // Only the start is compared, because a parse error goes on with where it stopped.
    EXPECT_TRUE(r.err.starts_with("Error: " + c.error)) << r.err;
    EXPECT_EQ(sent(before), c.requests);
  }
  const OrvelRun broken = run({"quarin", "plan", "qt-named", "--plan", "-"}, "{\"a\":");
  EXPECT_NE(broken.err.find(" at line 1 column "), std::string::npos) << broken.err;
}

// The plan goes to the board as the user wrote it, and `--json` prints the
// board's reply as it came: nothing is parsed and written again.
TEST_F(ArrangeTest, APlanGoesAsWrittenAndItsReplyPrintsAsReceived) {
  service.on("GET", "/api/quarin/threads/qt-named", FakeReply::json(200, R"({"id":"qt-named","nickname":"N"})"));
  // The reply holds a huge integer, "1.50", "1e2", "-0", a repeated key and escaped controls. Each
  // must print as received rather than reparsed.
  service.on("PUT", "/api/quarin/threads/qt-named/plan",
             FakeReply::json(200, R"({"phases":[],"n":12345678901234567890123,"r":1.50,"e":1e2,"z":-0,)"
                                  R"("k":1,"k":{"k":2},"s":"\u202e\u001b"})"));
  const OrvelRun r = run({"--json", "quarin", "plan", "qt-named", "--plan", "-"},
                         "{\n  \"milestones\": [],\n  \"big\": 12345678901234567890123, \"r\": 1.50, \"t\": \"\\u00e9\" }\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // The `--json` output re-indents the reply but keeps every token, the duplicate "k" and both
  // escapes as they arrived.
  EXPECT_EQ(r.out,
            "{\n  \"phases\": [],\n  \"n\": 12345678901234567890123,\n  \"r\": 1.50,\n  \"e\": 1e2,\n  \"z\": -0,\n"
            "  \"k\": 1,\n  \"k\": {\n    \"k\": 2\n  },\n  \"s\": \"\\u202e\\u001b\"\n}\n");
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        "GET /api/quarin/threads/qt-named",
                        R"(PUT /api/quarin/threads/qt-named/plan {"milestones":[],"big":12345678901234567890123,"r":1.50,"t":"\u00e9"})"}));
  // The raw plan is still sent as JSON.
  EXPECT_EQ(service.last_request().header("content-type"), "application/json");

  // The count is taken so that only the next run's requests are checked.
  const std::size_t before = service.request_count();
  const OrvelRun repeated = run({"quarin", "plan", "qt-named", "--plan", "-"}, "{\"milestones\": [],\n\"milestones\": []}");
  EXPECT_EQ(repeated.status, 1);
  // Although the plan is sent raw, a repeated top-level key in stdin is refused locally, naming
  // the key and its position.
  EXPECT_EQ(repeated.err, "Error: plan JSON on stdin: duplicate field `milestones` at line 2 column 13\n");
  // The duplicate is found after the thread read, so only the GET went out.
  EXPECT_EQ(sent(before), (std::vector<std::string>{"GET /api/quarin/threads/qt-named"}));
}

// `--show` GETs the stored plan. `--confirm` POSTs an empty object to `confirm-plan` and prints
// "plan confirmed." before the same view.
TEST_F(ArrangeTest, ShowAndConfirmPrintTheStoredPlan) {
  service.on("GET", "/api/quarin/threads/qt-1/plan", FakeReply::json(200, kStoredPlan));
  service.on("POST", "/api/quarin/threads/qt-1/confirm-plan", FakeReply::json(200, kStoredPlan));
  const OrvelRun show = run({"quarin", "plan", "qt-1", "--show"});
  EXPECT_EQ(show.out, stored_plan_text());
  const OrvelRun confirm = run({"quarin", "plan", "qt-1", "--confirm"});
  EXPECT_EQ(confirm.out, "plan confirmed.\n" + stored_plan_text());
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/quarin/threads/qt-1/plan",
                                              "POST /api/quarin/threads/qt-1/confirm-plan {}"}));
  const OrvelRun json = run({"--json", "quarin", "plan", "qt-1", "--confirm"});
  EXPECT_TRUE(json.out.starts_with("{\n  \"phases\"")) << json.out;
  // `qt-2` has no routes, so both modes fail with the no-such-thread error rather than a status
  // text.
  for (const char* flag : {"--show", "--confirm"}) {
    const OrvelRun gone = run({"quarin", "plan", "qt-2", flag});
    EXPECT_EQ(gone.err, "Error: no thread qt-2. Run `orvel quarin ls` to see what exists.\n");
  }
  service.on("GET", "/api/quarin/threads/qt-3/plan", FakeReply::json(500, R"({"message":"m"})"));
  service.on("POST", "/api/quarin/threads/qt-3/confirm-plan", FakeReply::json(500, R"({"message":"m"})"));
  // Each mode names its own request in a 500: "plan" for the read, "confirm plan" for the
  // confirmation.
  EXPECT_EQ(run({"quarin", "plan", "qt-3", "--show"}).err, "Error: Quarin plan request failed (500: m)\n");
  EXPECT_EQ(run({"quarin", "plan", "qt-3", "--confirm"}).err, "Error: Quarin confirm plan request failed (500: m)\n");
}

// ---- Workstreams -----------------------------------------------------------

TEST_F(ArrangeTest, WsCreateSendsEveryValueAsTyped) {
  // The extra member in the reply shows that `--json` prints the reply whole.
  service.on("POST", "/api/quarin/workstreams",
             FakeReply::json(200, R"({"id":"qt-ws","slug":"pay","name":"Payments","extra":1})"));
  // Values go as typed. The name keeps its spaces, `--goal -` is the literal "-" with stdin never
  // read, and empty acceptance and problem values are kept. Only the nickname is trimmed and
  // joined to "Pay Go".
  const OrvelRun r = run({"quarin", "ws", "create", "--name", " Payments ", "--goal", "-", "--nickname", " Pay  Go ",
                          "--acceptance", "", "--acceptance", "a", "--problem", ""},
                         "not read");
  ASSERT_EQ(r.status, 0) << r.err;
  // The body keys come in a fixed order (name, nickname, goal, problem, acceptance), not the order
  // of the command line, and both acceptance values stay in one list.
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        R"(POST /api/quarin/workstreams {"name":" Payments ","nickname":"Pay Go","goal":"-",)"
                        R"("problem":"","acceptance":["","a"]})"}));
  // The receipt is read from the reply: its id, slug and name, then a second line.
  EXPECT_EQ(r.out, "created workstream qt-ws  pay  Payments\na thread with its effort confirmed at 4.\n");
  const OrvelRun json = run({"--json", "quarin", "ws", "create", "--name", "N", "--goal", "g", "--nickname", "n"});
  EXPECT_EQ(json.out, "{\n  \"id\": \"qt-ws\",\n  \"slug\": \"pay\",\n  \"name\": \"Payments\",\n  \"extra\": 1\n}\n");
}

// The first reply is whole. 40 in `pctDone` becomes "(40% shipped)", an empty chunk list gives "0
// chunks", and the waiting standing prints its reason.
TEST_F(ArrangeTest, WsShowPrintsTheWorkstreamOrFailsAtItsPath) {
  service.on("GET", "/api/quarin/workstreams/pay",
             FakeReply::json(200, R"({"id":"qt-ws","name":"Payments","slug":"pay","goal":"g","pctDone":40,)"
                                  R"("plan":{"derivedPath":{"chunks":[]}},"standing":{"kind":"waiting","why":"legal"}})"));
  const OrvelRun ok = run({"quarin", "ws", "show", "pay"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "qt-ws  Payments  (40% shipped)\nslug: pay\ngoal: g\n\n0 chunks\n\nwaiting: legal\n");
  const OrvelRun json = run({"--json", "quarin", "ws", "show", "pay"});
  EXPECT_TRUE(json.out.starts_with("{\n  \"id\": \"qt-ws\",\n  \"name\": \"Payments\",\n  \"slug\"")) << json.out;

  // The second reply has `plan` null, only `shipped` among the stats, and no standing.
  service.on("GET", "/api/quarin/workstreams/qt-ws",
             FakeReply::json(200, R"({"id":"qt-ws","name":"Payments","slug":"pay","goal":"g","stats":{"shipped":1},)"
                                  R"("summary":"s","plan":null})"));
  const OrvelRun broken = run({"quarin", "ws", "show", "qt-ws"});
  EXPECT_EQ(broken.status, 1);
  // The lines rendered before the fault still reach stdout. The missing stats count as zero,
  // giving "1/0 threads shipped".
  EXPECT_EQ(broken.out, "qt-ws  Payments\nslug: pay\ngoal: g\n"
                        "1/0 threads shipped \u00b7 0 shipped 7d \u00b7 0 in flight \u00b7 0 blocked\n\n");
  // The fault that ended the view is the run's error, and the status is 1.
  EXPECT_EQ(broken.err, "Error: workstream plan is missing derivedPath.chunks\n");
}

TEST_F(ArrangeTest, WsVerbsNameWhatTheyCouldNotFind) {
  // The workstream refusal adds how a workstream comes to exist.
  const std::string tail = ". Run `orvel quarin ws ls` to see what exists. A thread becomes one by gaining children.\n";
  // The name with a space is sent escaped as `a%20b`, while the error repeats it as typed.
  EXPECT_EQ(run({"quarin", "ws", "show", "a b"}).err, "Error: no workstream a b" + tail);
  // A rename sends the new name as the workstream's `slug`; a 404 on it is a missing workstream.
  EXPECT_EQ(run({"quarin", "ws", "rename", "qt-1", "new"}).err, "Error: no workstream qt-1" + tail);
  // `ws rank` patches the thread's `horizonRank`, so its 404 is a missing thread, not a missing
  // workstream.
  EXPECT_EQ(run({"quarin", "ws", "rank", "qt-1", "2"}).err,
            "Error: no thread qt-1. Run `orvel quarin ls` to see what exists.\n");
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/quarin/workstreams/a%20b",
                                              R"(PATCH /api/quarin/workstreams/qt-1 {"slug":"new"})",
                                              R"(PATCH /api/quarin/threads/qt-1 {"horizonRank":2})"}));
  service.on("GET", "/api/quarin/workstreams", FakeReply::json(403, R"({"message":"no"})"));
  // A 403 words itself as a refusal; only the start is compared, since refusals can go on with
  // what mends them.
  EXPECT_TRUE(run({"quarin", "ws", "ls"}).err.starts_with("Error: Quarin refused the workstreams request (403: no)"));
}

// Each receipt shows what the reply holds. The rank sent is 5 but the reply's -2 is printed.
TEST_F(ArrangeTest, WsReceiptsReadTheReply) {
  const struct {
    Args args;
    std::string method, path, reply, out;
  } cases[] = {
      {{"rank", "qt-1", "5"}, "PATCH", "/api/quarin/threads/qt-1", R"({"id":"qt-1","horizonRank":-2})",
       "qt-1 horizon rank \u2192 -2\n"},
      {{"rename", "qt-3", "pay"}, "PATCH", "/api/quarin/workstreams/qt-3", R"({"id":"qt-3","slug":"pay","name":"P"})",
       "renamed workstream qt-3  pay  P\n"},
      {{"ls"}, "GET", "/api/quarin/workstreams", R"([{"id":"qt-1","name":"A","parent":null}])",
       "qt-1  A\n  0/0 threads shipped \u00b7 0 shipped 7d \u00b7 0 in flight \u00b7 0 blocked\n"},
      {{"ls"}, "GET", "/api/quarin/workstreams", "{}",
       "no workstreams yet. A thread becomes one by gaining children.\n"},
  };
  // A list reply with no stats shows every count as 0, and an object reply to `ws ls` takes the
  // "no workstreams yet" text.
  for (const auto& c : cases) {
    service.on(c.method, c.path, FakeReply::json(200, c.reply));
    Args args{"quarin", "ws"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const OrvelRun r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

// ---- Horizons --------------------------------------------------------------

const char* const kHorizon = R"({"id":"qh-1","name":"Billing","nickname":"Bill","rank":2,"outcome":"paid"})";
// The block of `kHorizon`: id, nickname, "rank 2 (horizon)", name, a workstream count of 0 because
// the reply lists none, then the outcome.
const std::string kHorizonBlock = "qh-1  Bill  rank 2 (horizon)      Billing  (0 workstream(s))\n  outcome: paid\n";

// Create POSTs to the horizons and edit PATCHes the horizon's `edit` path; both print the reply as
// a block.
TEST_F(ArrangeTest, HorizonCreateAndEditPrintTheHorizon) {
  service.on("POST", "/api/quarin/horizons", FakeReply::json(200, kHorizon));
  service.on("PATCH", "/api/quarin/horizons/qh-1/edit", FakeReply::json(200, kHorizon));
  // An empty `--outcome ""` is sent as "" and not dropped.
  const OrvelRun created = run({"quarin", "horizon", "create", "--name", "Billing", "--outcome", "", "--nickname", "B"});
  EXPECT_EQ(created.out, "created " + kHorizonBlock);
  const OrvelRun json = run({"--json", "quarin", "horizon", "create", "--name", "N", "--outcome", "o", "--nickname", "n"});
  EXPECT_TRUE(json.out.starts_with("{\n  \"id\": \"qh-1\",")) << json.out;
  const OrvelRun edited = run({"quarin", "horizon", "edit", "qh-1", "--nickname", "Bill"});
  EXPECT_EQ(edited.out, kHorizonBlock);
  // Options given as outcome then name still reach the body as name then outcome.
  run({"quarin", "horizon", "edit", "qh-1", "--outcome", "o", "--name", "n"});
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        R"(POST /api/quarin/horizons {"name":"Billing","outcome":"","nickname":"B"})",
                        R"(POST /api/quarin/horizons {"name":"N","outcome":"o","nickname":"n"})",
                        R"(PATCH /api/quarin/horizons/qh-1/edit {"nickname":"Bill"})",
                        R"(PATCH /api/quarin/horizons/qh-1/edit {"name":"n","outcome":"o"})"}));
  // `qh-9` has no route, so the edit fails with the missing-horizon text.
  EXPECT_EQ(run({"quarin", "horizon", "edit", "qh-9", "--name", "n"}).err,
            "Error: no horizon qh-9. Run `orvel quarin horizon ls` to see what exists.\n");
}

// An empty list and an object with an empty `horizons` list get different texts, and three entries
// print three blocks.
TEST_F(ArrangeTest, HorizonLsPrintsEachBlockOrSaysThereAreNone) {
  const struct {
    std::string reply, out;
  } cases[] = {
      {"[]", "no horizons yet. `orvel quarin horizon create` adds the first.\n"},
      {R"({"horizons":[]})", "no horizons.\n"},
      {std::string("[") + kHorizon + "," + kHorizon + "," + kHorizon + "]", kHorizonBlock + kHorizonBlock + kHorizonBlock},
  };
  for (const auto& c : cases) {
    service.on("GET", "/api/quarin/horizons", FakeReply::json(200, c.reply));
    EXPECT_EQ(run({"quarin", "horizon", "ls"}).out, c.out);
    // Under `--json` the output starts with the reply's own first character, so an array stays an
    // array and an object stays an object.
    EXPECT_EQ(run({"--json", "quarin", "horizon", "ls"}).out.front(), c.reply.front());
  }
}

// Rank, park and unpark of a horizon answer with the whole list, and every block of it is printed.
TEST_F(ArrangeTest, HorizonRankAndParkingPrintTheWholeList) {
  const std::string list = std::string(R"({"horizons":[)") + kHorizon + "]}";
  // "qh-" is a horizon id with nothing after the prefix. Its entry has no nickname, rank or
  // outcome but is parked.
  const std::string parked_list = R"({"horizons":[{"id":"qh-","name":"Later","parked":{"atHours":1,"note":"later"}},)" +
                                  std::string(kHorizon) + "]}";
  // A parked horizon shows "parked" where the nickname and rank go, an empty outcome and "parked
  // (1h ago)" from `atHours` 1.
  const std::string parked_block = "qh-  parked                Later  (0 workstream(s))\n  outcome: \n"
                                   "  parked (1h ago): later\n" + kHorizonBlock;
  const struct {
    Args args;
    std::string request, reply, out;
  } cases[] = {
      {{"horizon", "rank", "qh-1", "3"}, R"(PATCH /api/quarin/horizons/qh-1 {"rank":3})", list, kHorizonBlock},
      {{"horizon", "park", "qh-", "--note", ""}, R"(PATCH /api/quarin/horizons/qh- {"park":{"note":""}})",
       parked_list, parked_block},
      {{"horizon", "unpark", "qh-1"}, R"(PATCH /api/quarin/horizons/qh-1 {"unpark":true})", list, kHorizonBlock},
      {{"park", "qh-", "--note", "later"}, R"(PATCH /api/quarin/horizons/qh- {"park":{"note":"later"}})", parked_list,
       parked_block},
      {{"unpark", "qh-1"}, R"(PATCH /api/quarin/horizons/qh-1 {"unpark":true})", list, kHorizonBlock},
  };
  for (const auto& c : cases) {
    // Both ids are routed to each case's reply so that any of the cases can hit either one.
    for (const char* id : {"qh-1", "qh-"})
      service.on("PATCH", std::string("/api/quarin/horizons/") + id, FakeReply::json(200, c.reply));
    const std::size_t before = service.request_count();
    Args args{"quarin"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const OrvelRun r = run(args);
    EXPECT_EQ(r.out, c.out) << c.request;
    EXPECT_EQ(r.err, "") << c.request;
    // Each verb makes exactly one PATCH to the horizon's own path; an empty `--note ""` is still
    // sent.
    EXPECT_EQ(sent(before), std::vector<std::string>{c.request});
  }
  const OrvelRun json = run({"--json", "quarin", "park", "qh-1", "--note", "n"});
  EXPECT_TRUE(json.out.starts_with("{\n  \"horizons\": [\n")) << json.out;
  // Each of the three horizon writes names the missing horizon in the same words.
  for (const Args& args : {Args{"quarin", "park", "qh-9", "--note", "n"}, Args{"quarin", "horizon", "rank", "qh-9", "1"},
                           Args{"quarin", "unpark", "qh-9"}})
    EXPECT_EQ(run(args).err, "Error: no horizon qh-9. Run `orvel quarin horizon ls` to see what exists.\n");
  service.on("PATCH", "/api/quarin/horizons/qh-5", FakeReply::json(500, R"({"message":"m"})"));
  // A 500 from unpark names a "horizon write" request.
  EXPECT_EQ(run({"quarin", "unpark", "qh-5"}).err, "Error: Quarin horizon write request failed (500: m)\n");
}

TEST_F(ArrangeTest, HorizonPathPreviewsTheBoardOrOneHorizon) {
  // One preview entry: a single `path` element gives "workstreams 1", and `chunksTotal` 4 gives
  // "chunks 4".
  const std::string item = R"({"horizon":{"id":"qh-1","name":"Billing"},"display":{"tier":"primary"},"path":[1],)"
                           R"("summary":{"chunksTotal":4}})";
  const std::string line = "qh-1  primary  Billing  workstreams 1  chunks 4\n";
  service.on("GET", "/api/quarin/horizons/path-preview", FakeReply::json(200, "[" + item + ",{}]"));
  service.on("GET", "/api/quarin/horizons/qh-1/path-preview", FakeReply::json(200, item));
  service.on("GET", "/api/quarin/horizons/qh-2/path-preview", FakeReply::json(200, "{}"));
  // Without an id the board-wide preview is a list. Its empty `{}` entry still prints a line with
  // blank fields and zero counts.
  EXPECT_EQ(run({"quarin", "horizon", "path"}).out, line + "      workstreams 0  chunks 0\n");
  EXPECT_EQ(run({"quarin", "horizon", "path", "qh-1", "--view", "next"}).out, line);
  EXPECT_EQ(run({"quarin", "horizon", "path", "qh-2", "--view", "full"}).out, "      workstreams 0  chunks 0\n");
  const OrvelRun json = run({"--json", "quarin", "horizon", "path", "qh-1", "--view", "full"});
  EXPECT_TRUE(json.out.starts_with("{\n  \"horizon\": {\n")) << json.out;
  // The query carries `view` only when an id is given.
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/quarin/horizons/path-preview",
                                              "GET /api/quarin/horizons/qh-1/path-preview?view=next",
                                              "GET /api/quarin/horizons/qh-2/path-preview?view=full",
                                              "GET /api/quarin/horizons/qh-1/path-preview?view=full"}));
  EXPECT_EQ(run({"quarin", "horizon", "path", "qh-9", "--view", "next"}).err,
            "Error: no horizon qh-9. Run `orvel quarin horizon ls` to see what exists.\n");

  // An empty preview list prints its own sentence.
  service.on("GET", "/api/quarin/horizons/path-preview", FakeReply::json(200, "[]"));
  EXPECT_EQ(run({"quarin", "horizon", "path"}).out, "no horizons on the board.\n");
  service.on("GET", "/api/quarin/horizons/path-preview", FakeReply::json(200, item));
  // A single object where a list is expected prints nothing to stdout and fails with status 1.
  const OrvelRun odd = run({"quarin", "horizon", "path"});
  EXPECT_EQ(odd.status, 1);
  EXPECT_EQ(odd.out, "");
  EXPECT_EQ(odd.err, "Error: horizon path answered with something other than a list\n");
}

// ---- Parking threads -------------------------------------------------------

TEST_F(ArrangeTest, AnyOtherIdParksAThread) {
  // The separator between a thread row's title and its home.
  const std::string mid = "  \u00b7  ";
  // `QH-x` goes to the threads path: upper case does not count as a horizon id. `atHours` 1.5
  // prints as "2h ago".
  service.on("PATCH", "/api/quarin/threads/QH-x",
             FakeReply::json(200, R"({"id":"QH-x","title":"T","parent":{"kind":"ktlo"},"valueRank":2,)"
                                  R"("parked":{"atHours":1.5,"note":"later"}})"));
  // `qh` without a dash is also a thread id; a reply with `parked` null prints "unparked".
  service.on("PATCH", "/api/quarin/threads/qh", FakeReply::json(200, R"({"id":"qh","title":"T","parked":null})"));
  EXPECT_EQ(run({"quarin", "park", "QH-x", "--note", "later"}).out,
            "QH-x  T" + mid + "home ktlo \u00b7 rank 2\n  parked (2h ago): later\n");
  EXPECT_EQ(run({"quarin", "unpark", "qh"}).out, "qh  T\n  unparked\n");
  // The `qh` route is replaced, so from here `qh` answers parked with `atHours` 0, shown as "0h
  // ago".
  service.on("PATCH", "/api/quarin/threads/qh",
             FakeReply::json(200, R"({"id":"qh","title":"T","parked":{"atHours":0,"note":"n"}})"));
  // `horizon park` with a thread id also patches the thread, as the plain `park` does.
  EXPECT_EQ(run({"quarin", "horizon", "park", "qh", "--note", "n"}).out, "qh  T\n  parked (0h ago): n\n");
  EXPECT_EQ(sent(), (std::vector<std::string>{R"(PATCH /api/quarin/threads/QH-x {"park":{"note":"later"}})",
                                              R"(PATCH /api/quarin/threads/qh {"unpark":true})",
                                              R"(PATCH /api/quarin/threads/qh {"park":{"note":"n"}})"}));
  EXPECT_EQ(run({"quarin", "park", "qt-9", "--note", "n"}).err,
            "Error: no thread qt-9. Run `orvel quarin ls` to see what exists.\n");
  // A 409 prints the board's message alone, with no request label.
  service.on("PATCH", "/api/quarin/threads/qt-5", FakeReply::json(409, R"({"message":"already parked"})"));
  EXPECT_EQ(run({"quarin", "park", "qt-5", "--note", "n"}).err, "Error: already parked\n");
  service.on("PATCH", "/api/quarin/threads/qt-5", FakeReply::json(500, R"({"message":"m"})"));
  // Other statuses name the verb, here "unpark".
  EXPECT_EQ(run({"quarin", "unpark", "qt-5"}).err, "Error: Quarin unpark request failed (500: m)\n");
  // `--json` prints the reply of the replaced route as received, even though the command was an
  // unpark.
  const OrvelRun json = run({"--json", "quarin", "unpark", "qh"});
  EXPECT_EQ(json.out, "{\n  \"id\": \"qh\",\n  \"title\": \"T\",\n  \"parked\": {\n    \"atHours\": 0,\n    \"note\": \"n\"\n  }\n}\n");
}

// ---- Tags ------------------------------------------------------------------

TEST_F(ArrangeTest, TagAndUntagSendOneScope) {
  // The space in the tag name reaches the path escaped as `%20`.
  service.on("POST", "/api/quarin/tags/needs%20review/apply", FakeReply::json(200, R"({"changed":["qt-1"],"already":0})"));
  service.on("POST", "/api/quarin/tags/needs%20review/remove", FakeReply::json(200, R"({"changed":[],"already":2})"));
  // Each case holds the verb and its subject options, stdin, the exact body and the receipt line.
  const struct {
    Args args;
    std::string input, body, out;
  } cases[] = {
      {{"tag", "--workstream", "pay"}, "", R"({"scope":{"kind":"workstream","id":"pay"}})",
       "needs review \u2192 1 thread\n"},
      {{"untag", "--horizon", "qh-1"}, "", R"({"scope":{"kind":"horizon","id":"qh-1"}})",
       "needs review \u2192 0 threads \u00b7 2 did not carry it\n"},
      {{"tag", "--thread", "qt-1", "--thread", "qt-2"}, "", R"({"ids":["qt-1","qt-2"]})",
       "needs review \u2192 1 thread\n"},
      {{"tag", "--thread", "-"}, "\n qt-1 \n\nqt 2\n", R"({"ids":["qt-1","qt 2"]})", "needs review \u2192 1 thread\n"},
  };
  // The receipt counts `changed`. "0 threads · 2 did not carry it" comes from an `already` of 2 on
  // a removal.
  for (const auto& c : cases) {
    const std::size_t before = service.request_count();
    // `--name` is put right after the verb, and the case's subject options follow it.
    Args args{"quarin", c.args[0], "--name", "needs review"};
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    const OrvelRun r = run(args, c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    const std::string verb = c.args[0] == "tag" ? "apply" : "remove";
    EXPECT_EQ(sent(before), std::vector<std::string>{"POST /api/quarin/tags/needs%20review/" + verb + " " + c.body});
  }
  // A 404 with an empty body has no message, so the error reads "unexpected response". The tag
  // path also never becomes a no-such-thread error.
  service.on("POST", "/api/quarin/tags/gone/remove", FakeReply::json(404, ""));
  EXPECT_EQ(run({"quarin", "untag", "--name", "gone", "--thread", "qt-1"}).err,
            "Error: Quarin tag request failed (404: unexpected response)\n");
}

TEST_F(ArrangeTest, TagsListsEveryTag) {
  // The second tag lacks `live` and `finished`.
  service.on("GET", "/api/quarin/tags",
             FakeReply::json(200, R"([{"tag":"ui","threads":3,"live":1,"finished":2},{"tag":"backend","threads":10}])"));
  // Counts are right-aligned under their headings, and the missing counts print as 0.
  EXPECT_EQ(run({"quarin", "tags"}).out, "tag      threads  live  finished\n"
                                         "ui             3     1         2\n"
                                         "backend       10     0         0\n");
  service.on("GET", "/api/quarin/tags", FakeReply::json(200, "[]"));
  // An empty list prints a sentence instead of the table header.
  EXPECT_EQ(run({"quarin", "tags"}).out, "nothing is tagged yet.\n");
  EXPECT_EQ(run({"--json", "quarin", "tags"}).out, "[]\n");
  service.on("GET", "/api/quarin/tags", FakeReply::json(500, R"({"error":"x"})"));
  // The message is taken from an `error` member just as from `message`.
  EXPECT_EQ(run({"quarin", "tags"}).err, "Error: Quarin tags request failed (500: x)\n");
}

// ---- Nicknames at a terminal -----------------------------------------------

TEST_F(ArrangeTest, AtATerminalTheNicknameIsProposedFromTheName) {
  // The create reply holds only an id.
  service.on("POST", "/api/quarin/workstreams", FakeReply::json(200, R"({"id":"qt-ws"})"));
  const TerminalRun t = run_on_terminal({.argv = {ORVEL_BINARY, "quarin", "ws", "create", "--name",
                                                  "Refactor payment service module", "--goal", "g"},
                                         .env = sandbox.env(),
                                         .prompt = "]: ",
                                         .typed = "\n"});
  EXPECT_EQ(t.status, 0) << t.screen;
  // The proposal is the leading words that fit in 24 characters. "Refactor payment service" is
  // 8+1+7+1+7 = 24, and adding " module" would make 31, so it stops there.
  EXPECT_NE(t.screen.find("nickname [Refactor payment service]: "), std::string::npos) << t.screen;
  // Enter took the proposal, which is sent as the nickname while the name stays whole.
  EXPECT_EQ(sent(), (std::vector<std::string>{R"(POST /api/quarin/workstreams {"name":"Refactor payment service )"
                                              R"(module","nickname":"Refactor payment service","goal":"g"})"}));
}

// With `--json` the run is refused even at a terminal and never prompts, for both `ws create` and
// `horizon create`.
TEST_F(ArrangeTest, UnderJsonNoNicknameIsAskedForEvenAtATerminal) {
  for (const char* verb : {"ws", "horizon"}) {
    // Workstreams take `--goal` and horizons `--outcome` as their second required option.
    const std::string second = std::string(verb) == "ws" ? "--goal" : "--outcome";
    const TerminalRun t = run_on_terminal(
        {.argv = {ORVEL_BINARY, "--json", "quarin", verb, "create", "--name", "Billing", second, "x"},
         .env = sandbox.env(),
         .prompt = "]: ",
         .typed = "\n"});
    EXPECT_EQ(t.status, 1);
    EXPECT_NE(t.screen.find("Error: " + kArrangementNeedsNickname), std::string::npos) << t.screen;
    // The prompt text "nickname [" must not appear at all.
    EXPECT_EQ(t.screen.find("nickname ["), std::string::npos) << t.screen;
  }
  // Neither refused create sent a request.
  EXPECT_EQ(service.request_count(), 0u);
}

}  // namespace
}  // namespace orvel::testing
