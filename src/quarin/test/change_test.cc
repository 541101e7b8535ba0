// The board verbs that change a thread, through the real binary against a
// loopback board: the exact bodies sent, the refusals that send nothing, the
// receipts, the statuses with texts of their own and the nickname prompt.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test/support/fake_service.h"
#include "test/support/orvel_run.h"
#include "test/support/pty.h"

namespace orvel::testing {
namespace {

using Args = std::vector<std::string>;

// Separator between parts of a one-line receipt: two spaces, a middle dot, two spaces. The
// expected outputs below are built with it.
const std::string kMid = "  \u00b7  ";

// Each test gets a fresh FakeService and Sandbox, so routes and recorded requests never carry over
// between tests. Within one test they do accumulate across cases.
class ChangeTest : public ::testing::Test {
 protected:
  // Every run in these tests points the binary at the loopback service and sets ORVEL_TOKEN.
  ChangeTest() {
    sandbox.use_services(service);
    sandbox.set_env("ORVEL_TOKEN", "tok");
  }

  // Every argument list passes through unchanged. `input` is the text the binary reads as standard
  // input, and the default empty string means stdin is empty, not absent.
  OrvelRun run(const Args& args, const std::string& input = "") { return run_orvel(sandbox, args, input); }

  /// "METHOD path body" of every request from the `from`th on, bodies as
  /// sent byte for byte.
  std::vector<std::string> sent(std::size_t from = 0) const {
    // Builds one line per request, from request number `from` on. The query follows a "?" only
    // when present, and the body follows a space only when non-empty. For example, a GET with
    // query lane=papercut&pageSize=200&page=0 and no body gives "GET
    // /api/quarin/threads?lane=papercut&pageSize=200&page=0".
    std::vector<std::string> out;
    const std::vector<RecordedRequest> all = service.requests();
    for (std::size_t i = from; i < all.size(); ++i) {
      const RecordedRequest& r = all[i];
      out.push_back(r.method + " " + r.path + (r.query ? "?" + *r.query : "") + (r.body.empty() ? "" : " " + r.body));
    }
    return out;
  }

  // Declared before `sandbox`, so it is constructed first and destroyed last. The fixture
  // constructor hands it to the sandbox.
  FakeService service;
  Sandbox sandbox;
};

// ---- Bodies ---------------------------------------------------------------

TEST_F(ChangeTest, EachVerbSendsItsBodyKeyByKey) {
  // Every route answers with this thread. Its non-empty nickname means settling under qt-9 never
  // has to ask for one.
  const std::string thread = R"({"id":"qt-1a2b","title":"T","nickname":"has"})";
  // Each route answers POST, PATCH and GET alike, so a verb gets a reply whichever method it uses.
  // The method itself is checked through the recorded requests.
  for (const char* method : {"POST", "PATCH", "GET"}) {
    service.on(method, "/api/quarin/threads", FakeReply::json(200, thread));
    for (const char* verb : {"edit", "suggest", "settle"})
      service.on(method, std::string("/api/quarin/threads/qt-1a2b/") + verb, FakeReply::json(200, thread));
    service.on(method, "/api/quarin/threads/qt-1a2b", FakeReply::json(200, thread));
    service.on(method, "/api/quarin/threads/qt-9", FakeReply::json(200, thread));
  }
  service.on("POST", "/api/quarin/pull", FakeReply::json(200, thread));
  // Each case gives the arguments after "quarin", the stdin text, and the requests expected in
  // order. The expected bodies show several rules. Nickname spaces are trimmed and collapsed ("
  // Core  Sync " becomes "Core Sync") while the goal keeps its spaces. --problem is sent as
  // "hint". A "-" value is read from stdin and trimmed. Check positions go from 1-based to 0-based
  // (3 becomes 2). Edit drops blank acceptance items while create keeps them. An upper-case id
  // after --waiting-on is sent as a plain string.
  const struct {
    Args args;
    std::string input;
    std::vector<std::string> requests;
  } cases[] = {
      {{"create", "--title", "T", "--goal", " G ", "--nickname", " Core  Sync ", "--problem", "P", "--description",
        "D", "--ac", "", "--ac", "a", "--verify", " ", "--from", "qt-0001", "--propose-effort", "9",
        "--propose-parent", "qh-1", "--next", "design"},
       "",
       {R"(POST /api/quarin/threads {"title":"T","goal":" G ","nickname":"Core Sync","hint":"P","description":"D",)"
        R"("acceptance":["","a"],"verification":[" "],"origin":{"from":"qt-0001"},"proposeEffort":9,)"
        R"("proposeParent":{"kind":"horizon","id":"qh-1"},"nextStage":"design"})"}},
      {{"create", "--title", "T", "--goal", "g", "--description", "-"},
       "  from stdin \n",
       {R"(POST /api/quarin/threads {"title":"T","goal":"g","description":"from stdin"})"}},
      {{"create", "--title", "T", "--goal", "-", "--problem", "p"},
       "\n goal from stdin\n",
       {R"(POST /api/quarin/threads {"title":"T","goal":"goal from stdin","hint":"p"})"}},
      {{"state", "qt-1a2b", "ready"}, "", {R"(PATCH /api/quarin/threads/qt-1a2b {"state":"ready","waitingOn":null})"}},
      {{"state", "qt-1a2b", "blocked", "--note", "n"},
       "",
       {R"(PATCH /api/quarin/threads/qt-1a2b {"state":"blocked","note":"n"})"}},
      {{"state", "qt-1a2b", "blocked", "--stage", "s", "--next", "x", "--waiting-on", "qt-abcd", "--note", "n"},
       "",
       {R"(PATCH /api/quarin/threads/qt-1a2b {"state":"blocked","stage":"s","nextStage":"x",)"
        R"("waitingOn":{"id":"qt-abcd"},"note":"n"})"}},
      {{"state", "qt-1a2b", "ready", "--waiting-on", "user:ana"},
       "",
       {R"(PATCH /api/quarin/threads/qt-1a2b {"state":"ready",)"
        R"("waitingOn":{"kind":"person","person":{"kind":"user","name":"ana"}}})"}},
      {{"state", "qt-1a2b", "ready", "--waiting-on", "qt-ABCD"},
       "",
       {R"(PATCH /api/quarin/threads/qt-1a2b {"state":"ready","waitingOn":"qt-ABCD"})"}},
      {{"check", "qt-1a2b", "3", "--undo"},
       "",
       {R"(PATCH /api/quarin/threads/qt-1a2b {"check":{"position":2,"done":false}})"}},
      {{"check", "qt-1a2b", "1"}, "", {R"(PATCH /api/quarin/threads/qt-1a2b {"check":{"position":0,"done":true}})"}},
      {{"edit", "qt-1a2b", "--ac", " ", "--verify", "", "--verify", "v", "--goal", "-", "--nickname", "n",
        "--title", "t"},
       "\n new goal \t\n",
       {R"(POST /api/quarin/threads/qt-1a2b/edit {"title":"t","goal":"new goal","nickname":"n",)"
        R"("acceptance":[],"verification":["v"]})"}},
      {{"edit", "qt-1a2b", "--problem", "-"}, "p\n", {R"(POST /api/quarin/threads/qt-1a2b/edit {"hint":"p"})"}},
      {{"suggest", "qt-1a2b", "--parent", "ktlo", "--effort", "4"},
       "",
       {R"(POST /api/quarin/threads/qt-1a2b/suggest {"effort":4,"parent":{"kind":"ktlo"}})"}},
      {{"settle", "qt-1a2b", "--effort", "2", "--parent", "horizon:qh-7"},
       "",
       {R"(POST /api/quarin/threads/qt-1a2b/settle {"effort":2,"parent":{"kind":"horizon","id":"qh-7"}})"}},
      {{"settle", "qt-1a2b", "--undo"},
       "",
       {R"(POST /api/quarin/threads/qt-1a2b/settle {"effort":null,"parent":null})"}},
      // A parent thread that has a nickname needs none and is not asked for one.
      {{"settle", "qt-1a2b", "--parent", "qt-9"},
       "",
       {"GET /api/quarin/threads/qt-9",
        R"(POST /api/quarin/threads/qt-1a2b/settle {"parent":{"kind":"thread","id":"qt-9"}})"}},
      {{"settle", "qt-1a2b", "--parent", "thread:qt-9", "--nickname", " Par  ent "},
       "",
       {"GET /api/quarin/threads/qt-9",
        R"(POST /api/quarin/threads/qt-1a2b/settle {"parent":{"kind":"thread","id":"qt-9"},"nickname":"Par ent"})"}},
      {{"relate", "qt-1a2b", "blocked-by", "qt-9"},
       "",
       {R"(PATCH /api/quarin/threads/qt-1a2b {"relation":{"kind":"blocked_by","other":"qt-9"}})"}},
      {{"pull"}, "", {"POST /api/quarin/pull {}"}},
      {{"pull", "ingest", "--from", "ingest", "--ahead", "0"}, "", {R"(POST /api/quarin/pull {"from":"ingest"})"}},
      {{"pull", "--from", "horizon:qh-1", "--ahead", "2"},
       "",
       {R"(POST /api/quarin/pull {"from":"horizon:qh-1","ahead":2})"}},
  };
  // The service keeps every registered route and every recorded request across cases, so each case
  // is judged only by what it adds.
  for (const auto& c : cases) {
    // Labels failures with the verb and the last argument, which tells the cases apart.
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    // Snapshot taken before the run, so sent(before) holds only this case's requests.
    const std::size_t before = service.request_count();
    Args args{"quarin"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const OrvelRun r = run(args, c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    // Also shows that a `--parent` thread id triggers one GET of that thread before the settle.
    EXPECT_EQ(sent(before), c.requests);
  }
}

// The suggestion list mixes a bare number, an effort entry without a value, one with effort 5, and
// two parents. The expected body carries only papercut. The first parent wins over ktlo, and no
// effort key is sent even though a later entry holds 5.
TEST_F(ChangeTest, SettleAsSuggestedTakesTheFirstSuggestionOfEachKind) {
  service.on("GET", "/api/quarin/threads/qt-1", FakeReply::json(200, R"({"id":"qt-1","suggestions":[
      7, {"kind":"effort"}, {"kind":"effort","effort":5},
      {"kind":"parent","parent":{"kind":"papercut"},"by":{"name":"x"}}, {"kind":"parent","parent":{"kind":"ktlo"}}]})"));
  service.on("POST", "/api/quarin/threads/qt-1/settle", FakeReply::json(200, R"({"id":"qt-1"})"));
  const OrvelRun r = run({"quarin", "settle", "qt-1", "--as-suggested"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        "GET /api/quarin/threads/qt-1",
                        R"(POST /api/quarin/threads/qt-1/settle {"parent":{"kind":"papercut"}})"}));

  // Here "suggestions" is an object, not a list, and the expected outcome is the same as having no
  // suggestions: exit 1 with its own text.
  service.on("GET", "/api/quarin/threads/qt-2", FakeReply::json(200, R"({"id":"qt-2","suggestions":{}})"));
  const OrvelRun none = run({"quarin", "settle", "qt-2", "--as-suggested"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "Error: qt-2 has no suggestion to settle from. Propose an effort or a parent first.\n");
}

// ---- Refusals -------------------------------------------------------------

TEST_F(ChangeTest, RefusalsSendNothing) {
  // Tail shared by the errors for a misspelled lane, such as `papercuts` or `ktlos`.
  const std::string lane = "is not a lane. The lanes are `ktlo` and `papercut` \u2014 one spelling everywhere on "
                           "the wire, singular.";
  const std::string parent_too =
      "--nickname names the parent this settle gives a child to; pass --parent too";
  // The two stdin texts are shared by every verb that accepts "-". The verb prefixes them with the
  // options involved.
  const std::string kEmptyStdin = "stdin was empty or only white space; nothing was changed";
  const std::string kOnceStdin = "both name stdin, which can be read once; give one of them as text";
  // Each case gives the arguments, the stdin text, and the error text without its "Error: " prefix
  // and newline. One case feeds a lone U+00A0, which must count as white space just like spaces,
  // tabs and newlines. When three options read stdin, the error names only the first two. The
  // 25-character nickname is one past the 24-character limit.
  const struct {
    Args args;
    std::string input, error;
  } cases[] = {
      {{"create", "--title", "T", "--goal", " \t"}, "", "--goal cannot be empty"},
      // A "-" that reads nothing is refused, in every verb and option that
      // reads one, and standard input goes to one option at most.
      {{"create", "--title", "T", "--goal", "-"}, "  \n", "--goal -: " + kEmptyStdin},
      {{"create", "--title", "T", "--goal", "g", "--problem", "-"}, "", "--problem -: " + kEmptyStdin},
      {{"create", "--title", "T", "--goal", "g", "--description", "-"}, "\t", "--description -: " + kEmptyStdin},
      {{"create", "--title", "T", "--goal", "-", "--problem", "-", "--description", "-"}, "from stdin\n",
       "--goal - and --problem - " + kOnceStdin},
      {{"edit", "x", "--title", "-"}, "", "--title -: " + kEmptyStdin},
      {{"edit", "x", "--goal", "-"}, " \n", "--goal -: " + kEmptyStdin},
      {{"edit", "x", "--problem", "-"}, "\u00a0", "--problem -: " + kEmptyStdin},
      {{"edit", "x", "--description", "-"}, "\n\n", "--description -: " + kEmptyStdin},
      {{"edit", "x", "--goal", "-", "--description", "-"}, "text", "--goal - and --description - " + kOnceStdin},
      {{"edit", "x", "--title", "-", "--problem", "-"}, "text", "--title - and --problem - " + kOnceStdin},
      {{"create", "--title", "T", "--goal", "g", "--nickname", "qt-abcd"}, "",
       "--nickname: a nickname cannot look like an id (qt-xxxx or qh-xxxx)"},
      {{"create", "--title", "T", "--goal", "g", "--propose-parent", "lane:ktlo"}, "",
       "a home is `horizon:<id>`, `thread:<id>`, a bare thread id, or the lane `ktlo` or `papercut`. `lane:` is none "
       "of those."},
      {{"create", "--title", "T", "--goal", "g", "--propose-parent", "papercuts"}, "", "`papercuts` " + lane},
      {{"edit", "x", "--nickname", std::string(25, 'n')}, "", "--nickname: a nickname is at most 24 characters"},
      {{"state", "x", "ready", "--waiting-on", "user:"}, "",
       "--waiting-on user: has no name after the colon; write user:<name>"},
      {{"check", "x", "0"}, "", "acceptance items are numbered from 1, as `orvel quarin show` prints them"},
      {{"rank", "x", "0"}, "", "a value rank starts at 1; past the end of the lane means last"},
      {{"pull", "a", "--from", "b"}, "", "pass the workstream as `<id>` or `--from`, not both"},
      {{"pull", "--from", "ktlos"}, "", "`ktlos` " + lane},
      {{"settle", "x"}, "", "settle needs --effort, --parent, --as-suggested, or --undo"},
      {{"suggest", "x"}, "", "suggest needs --effort, --parent, or both"},
      {{"settle", "x", "--undo", "--nickname", "n"}, "", parent_too},
      {{"settle", "x", "--parent", "ktlo", "--nickname", "n"}, "", parent_too},
      {{"settle", "x", "--parent", "qh-1", "--nickname", "n"}, "", parent_too},
  };
  // Nothing is registered in this test, so any request a refusal made would fail the count check
  // after the loop.
  for (const auto& c : cases) {
    Args args{"quarin"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const OrvelRun r = run(args, c.input);
    // The extra text after << names the verb (args[1]) when a case fails.
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_EQ(r.err, "Error: " + c.error + "\n") << args[1];
  }
  // One count covers all cases: a single request from any refusal makes it non-zero.
  EXPECT_EQ(service.request_count(), 0u);
}

// ---- Receipts -------------------------------------------------------------

TEST_F(ChangeTest, ReceiptsReadTheReply) {
  // Each case gives the arguments, the path the reply is served on, the reply body, and the exact
  // stdout. The outputs show how receipts are formed. Underscores in states and stages print as
  // spaces ("in_flight" becomes "in flight"). A check names the item's label only when the item
  // exists with a non-empty label. Control characters in a title become U+FFFD, so a title cannot
  // start a line of its own. A goal's extra lines are indented six spaces, the width of "goal: ".
  const struct {
    Args args;
    std::string path, reply, out;
  } cases[] = {
      {{"create", "--title", "T", "--goal", "g"}, "/api/quarin/threads", R"({"id":"qt-1","title":"Fix it"})",
       "created qt-1  Fix it (on loose ends until it is settled)\n"},
      {{"state", "qt-1", "in_flight"}, "/api/quarin/threads/qt-1",
       R"({"id":"qt-1","state":"in_flight","stage":"design_review","waitingOn":{"kind":"person","person":)"
       R"({"kind":"user","name":"ana"}},"note":"soon","nextStage":"build_it","nextStageSource":"default"})",
       "qt-1 \u2192 in flight \u00b7 design review" + kMid + "waiting on user ana" + kMid + "soon" + kMid +
           "next: build it (default)\n"},
      {{"state", "qt-1", "ready"}, "/api/quarin/threads/qt-1", R"({"id":"qt-1","state":"ready","waitingOn":null})",
       "qt-1 \u2192 ready\n"},
      {{"check", "qt-1", "2"}, "/api/quarin/threads/qt-1",
       R"({"id":"qt-1","acceptance":[{"label":"a"},{"label":"Rows import"}]})", "qt-1  2. [x] Rows import\n"},
      {{"check", "qt-1", "2", "--undo"}, "/api/quarin/threads/qt-1",
       R"({"id":"qt-1","acceptance":[{"label":"a"},{"label":""}]})", "qt-1  acceptance item 2 is open\n"},
      {{"check", "qt-1", "1"}, "/api/quarin/threads/qt-1", R"({"id":"qt-1"})", "qt-1  acceptance item 1 is done\n"},
      {{"suggest", "qt-1", "--effort", "3", "--parent", "ktlo"}, "/api/quarin/threads/qt-1/suggest",
       R"({"id":"qt-1","suggestions":[{"kind":"parent","parent":{"kind":"horizon","id":"qh-1"},)"
       R"("by":{"kind":"persona","name":"scout"}},{"kind":"effort","effort":2.5},{"kind":"effort","effort":3}]})",
       "qt-1  suggestion not recorded\nqt-1 suggested" + kMid + "parent horizon qh-1 by persona scout\n"},
      {{"suggest", "qt-1", "--effort", "3", "--parent", "ktlo"}, "/api/quarin/threads/qt-1/suggest",
       R"({"id":"qt-1","suggestions":[]})", "qt-1  suggestion not recorded\nqt-1  suggestion not recorded\n"},
      {{"settle", "qt-1", "--undo"}, "/api/quarin/threads/qt-1/settle", R"({"id":"qt-1"})",
       "qt-1  undone (back on loose ends)\n"},
      {{"settle", "qt-1", "--effort", "3"}, "/api/quarin/threads/qt-1/settle",
       R"({"id":"qt-1","effort":{"confirmed":{"value":3,"by":{"kind":"user","name":"ana"}}},"parent":{"kind":"ktlo"}})",
       "qt-1 settled" + kMid + "effort: confirmed 3 by user ana" + kMid + "home: ktlo\n"},
      {{"settle", "qt-1", "--effort", "3"}, "/api/quarin/threads/qt-1/settle",
       R"({"id":"qt-1","effort":{"confirmed":{"value":3}}})",
       "qt-1 effort: confirmed 3" + kMid + "still a loose end, it has no home yet\n"},
      {{"settle", "qt-1", "--effort", "3"}, "/api/quarin/threads/qt-1/settle",
       R"({"id":"qt-1","effort":{"confirmed":{"value":3}},"parent":null})",
       "qt-1 effort: confirmed 3" + kMid + "still a loose end, it has no home yet\n"},
      {{"settle", "qt-1", "--parent", "ktlo"}, "/api/quarin/threads/qt-1/settle",
       R"({"id":"qt-1","effort":{},"parent":{"kind":"ktlo"}})",
       "qt-1 home: ktlo" + kMid + "still a loose end, nobody has scored it\n"},
      {{"relate", "qt-1", "blocks", "qt-2"}, "/api/quarin/threads/qt-1",
       R"({"id":"qt-1","relations":[{"kind":"relates_to","id":"qt-2","title":"No"},)"
       R"({"kind":"blocks","id":"qt-2","title":"Draft","state":"ready"}]})",
       "qt-1 blocks qt-2  Draft  (ready)\n"},
      {{"relate", "qt-1", "duplicate", "qt-2"}, "/api/quarin/threads/qt-1", R"({"id":"qt-1","relations":[]})",
       "qt-1 duplicates qt-2\n"},
      {{"unrelate", "qt-1", "relates-to", "qt-2"}, "/api/quarin/threads/qt-1/relations/relates_to/qt-2",
       R"({"id":"qt-1"})", "qt-1 has no relates_to edge to qt-2\n"},
      {{"pull"}, "/api/quarin/pull",
       R"({"id":"qt-1a2b","title":"Fix the importer","state":"in_progress","stage":"design_review",)"
       R"("owner":{"kind":"persona","name":"scout"},"goal":"No drops"})",
       "pulled qt-1a2b  Fix the importer\nstate in_progress" + kMid + "yours as persona scout" + kMid +
           "stage design review\ngoal: No drops\n"},
      {{"pull"}, "/api/quarin/pull", R"({"id":"qt-1","title":"T","state":"ready"})",
       "pulled qt-1  T\nstate ready\n"},
      {{"relate", "qt-1", "blocks", "qt-2"}, "/api/quarin/threads/qt-1",
       R"({"id":"qt-1","relations":[{"kind":"blocks","id":"qt-2","title":"D\nqt-9 blocks qt-1\t","state":"ready"}]})",
       "qt-1 blocks qt-2  D\ufffdqt-9 blocks qt-1\ufffd  (ready)\n"},
      {{"pull"}, "/api/quarin/pull", R"({"id":"qt-1","title":"T\r\nforged","state":"ready","goal":"g\nh"})",
       "pulled qt-1  T\ufffd\ufffdforged\nstate ready\ngoal: g\n      h\n"},
  };
  // The trace holds the reply, because several cases share their arguments and differ only in what
  // the service answers.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.reply);
    // Registered for all three methods because relate and check use PATCH, create, suggest, settle
    // and pull use POST, and unrelate uses DELETE.
    for (const char* method : {"POST", "PATCH", "DELETE"}) service.on(method, c.path, FakeReply::json(200, c.reply));
    Args args{"quarin"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const OrvelRun r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

// The expected text keeps the reply's key order ("z" before "a") with two-space indentation. This
// shows that --json prints the reply as received rather than a receipt.
TEST_F(ChangeTest, JsonPrintsTheReplyInsteadOfTheReceipt) {
  service.on("POST", "/api/quarin/pull", FakeReply::json(200, R"({"id":"qt-1","z":1,"a":2})"));
  const OrvelRun r = run({"--json", "quarin", "pull"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"id\": \"qt-1\",\n  \"z\": 1,\n  \"a\": 2\n}\n");
}

TEST_F(ChangeTest, EditShowsTheEditedThread) {
  service.on("POST", "/api/quarin/threads/qt-1/edit",
             FakeReply::json(200, R"({"id":"qt-1","title":"New title","state":"ready","type":"task","goal":"g"})"));
  const OrvelRun r = run({"quarin", "edit", "qt-1", "--title", "New title"});
  EXPECT_EQ(r.status, 0) << r.err;
  // rfind with position 0 only matches at the very start, so this is a starts-with check on the
  // printed thread.
  EXPECT_EQ(r.out.rfind("qt-1  New title\n", 0), 0u) << r.out;
}

// ---- Statuses -------------------------------------------------------------

TEST_F(ChangeTest, StatusesWithTextsOfTheirOwn) {
  // Each case gives the arguments, the route and method to fail, the status and body served, and
  // the error text without its prefix. The cases separate three kinds of answer. Some status and
  // message pairs have their own wording, such as 400 with "no such acceptance item" and 404 on a
  // thread. Others fall back to "<verb> request failed (<status>: <message>)". A pull 404 prints
  // its "error" text as is.
  const struct {
    Args args;
    std::string method, path;
    int status;
    std::string body, error;
  } cases[] = {
      {{"check", "qt-1", "9"}, "PATCH", "/api/quarin/threads/qt-1", 400,
       R"({"message":"no such acceptance item"})",
       "qt-1 has no acceptance item 9. `orvel quarin show qt-1` numbers them from 1."},
      {{"check", "qt-1", "9"}, "PATCH", "/api/quarin/threads/qt-1", 400, R"({"message":"bad"})",
       "Quarin acceptance check request failed (400: bad)"},
      {{"check", "qt-1", "9"}, "PATCH", "/api/quarin/threads/qt-1", 404, R"({"message":"gone"})",
       "no thread qt-1. Run `orvel quarin ls` to see what exists."},
      {{"unrelate", "qt-1", "blocks", "qt-2"}, "DELETE", "/api/quarin/threads/qt-1/relations/blocks/qt-2", 404,
       R"({"message":"no edge"})", "Quarin unrelate request failed (404: no edge)"},
      {{"pull"}, "POST", "/api/quarin/pull", 404, R"({"error":"nothing is ready"})", "nothing is ready"},
      {{"pull"}, "POST", "/api/quarin/pull", 500, R"({"message":"down"})", "Quarin pull request failed (500: down)"},
      {{"settle", "qt-1", "--effort", "1"}, "POST", "/api/quarin/threads/qt-1/settle", 404, "{}",
       "no thread qt-1. Run `orvel quarin ls` to see what exists."},
      {{"settle", "qt-1", "--parent", "qt-7"}, "GET", "/api/quarin/threads/qt-7", 404, "{}",
       "no thread qt-7. Run `orvel quarin ls` to see what exists."},
  };
  for (const auto& c : cases) {
    // Only the failing route is registered, so in the last case the settle POST can never be
    // reached once the parent lookup fails.
    service.on(c.method, c.path, FakeReply::json(c.status, c.body));
    Args args{"quarin"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const OrvelRun r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: " + c.error + "\n") << c.body;
  }
}

// ---- Rank -----------------------------------------------------------------

std::string lane_page(int first, int count, const std::string& page_count) {
  // Builds a lane page whose items have ids qt-<first> to qt-<first+count-1>, each titled "T".
  // `page_count` is spliced in verbatim, so it must be empty or start with a comma. For example,
  // lane_page(1, 2, "") gives {"items":[{"id":"qt-1","title":"T"},{"id":"qt-2","title":"T"}]}.
  std::string items;
  for (int i = 0; i < count; ++i)
    items += (i ? "," : "") + std::string(R"({"id":"qt-)") + std::to_string(first + i) + R"(","title":"T"})";
  return R"({"items":[)" + items + "]" + page_count + "}";
}

TEST_F(ChangeTest, RankReadsTheWholeLaneBack) {
  // The reply's parent kind, papercut, is the lane the verb then reads back.
  service.on("PATCH", "/api/quarin/threads/qt-3",
             FakeReply::json(200, R"({"id":"qt-3","valueRank":3,"parent":{"kind":"papercut"}})"));
  // The reply is computed from each request, so every page gets its own items.
  service.on_request("GET", "/api/quarin/threads", [](const RecordedRequest& r) {
    // Takes the page number from the last character of the query, which only works for
    // single-digit pages. For example, "...&page=2" gives 2.
    const int page = r.query->back() - '0';
    // Pages 0 and 1 hold 200 items each and page 2 holds 50. That gives ids qt-1 to qt-450,
    // matching "rank 3 of 450".
    return FakeReply::json(200, lane_page(1 + 200 * page, page == 2 ? 50 : 200, R"(,"pageCount":3)"));
  });
  const OrvelRun r = run({"quarin", "rank", "qt-3", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The change is sent first. The lane is then read page by page from 0 with pageSize 200, and the
  // reads stop after page 2 because pageCount is 3.
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        R"(PATCH /api/quarin/threads/qt-3 {"valueRank":3})",
                        "GET /api/quarin/threads?lane=papercut&pageSize=200&page=0",
                        "GET /api/quarin/threads?lane=papercut&pageSize=200&page=1",
                        "GET /api/quarin/threads?lane=papercut&pageSize=200&page=2"}));
  // Compares only the text before the qt-4 row: the header, the first rows, and the arrow marking
  // the ranked thread.
  EXPECT_EQ(r.out.substr(0, r.out.find("qt-4 ")),
            "qt-3 \u2192 rank 3 of 450 in papercut\n   1  qt-1  T\n   2  qt-2  T\n\u2192  3  qt-3  T\n   4  ");
  // On failure, only the last 80 characters of the output are shown.
  EXPECT_TRUE(r.out.ends_with("\n  450  qt-450  T\n")) << r.out.substr(r.out.size() - 80);
}

TEST_F(ChangeTest, RankStopsReadingWhenThePagesEnd) {
  service.on("PATCH", "/api/quarin/threads/qt-1",
             FakeReply::json(200, R"({"id":"qt-1","type":"ktlo","valueRank":1})"));
  // Each case gives the page served for every read and the number of lane reads expected after the
  // PATCH.
  const struct {
    const char* name;
    std::string page;
    std::size_t reads;
  } cases[] = {
      {"no pageCount", lane_page(1, 2, ""), 1},
      // A count the lane cannot have: page 1 brings nothing new.
      {"a page count of 10^18", lane_page(1, 2, R"(,"pageCount":1000000000000000000)"), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = service.request_count();
    service.on("GET", "/api/quarin/threads", FakeReply::json(200, c.page));
    const OrvelRun r = run({"quarin", "rank", "qt-1", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    // One PATCH plus the expected number of GETs.
    EXPECT_EQ(service.request_count(), before + 1 + c.reads);
  }
}

// Quarin accepted the rank, so the command succeeds; only the lane to show
// it in is missing, and what the user may have meant is said.
TEST_F(ChangeTest, RankOutsideALaneWarnsAfterTheChange) {
  // The type is ktlo but the parent is a horizon, and the expected warning treats the thread as
  // outside any lane.
  service.on("PATCH", "/api/quarin/threads/qt-1",
             FakeReply::json(200, R"({"id":"qt-1","type":"ktlo","parent":{"kind":"horizon","id":"qh-1"}})"));
  const OrvelRun r = run({"quarin", "rank", "qt-1", "4"});
  EXPECT_EQ(r.status, 0);
  // The change stands, so the exit status is 0 and the warning goes to stderr while stdout stays
  // empty.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "warning: the value rank of qt-1 was applied (Quarin answered 200), but what it recorded is not shown: "
            "qt-1 is not in a lane: only ktlo and papercut threads hold a value rank; a workstream's place under its "
            "horizon is `orvel quarin ws rank qt-1 4`; see it with `orvel quarin show qt-1`\n");
  // Only the PATCH is sent; no lane is read.
  EXPECT_EQ(service.request_count(), 1u);
}

// ---- The nickname prompt ---------------------------------------------------

class NicknamePromptTest : public ChangeTest {
 protected:
  // The parent qt-9 has a title but no nickname, which is what makes the settle ask for one.
  // `title` is initialized before this body runs, because members are initialized after the base
  // and before the constructor body.
  NicknamePromptTest() {
    service.on("GET", "/api/quarin/threads/qt-9", FakeReply::json(200, R"({"id":"qt-9","title":")" + title + "\"}"));
    service.on("POST", "/api/quarin/threads/qt-1/settle", FakeReply::json(200, R"({"id":"qt-1","parent":{}})"));
  }

  // Runs the binary on a terminal from run_on_terminal with the sandbox's environment. "]: " ends
  // each nickname question. `typed` is the first answer and `then` holds any further ones.
  TerminalRun settle(const std::string& typed, std::vector<std::string> then = {}) {
    TerminalSession session{.argv = {ORVEL_BINARY, "quarin", "settle", "qt-1", "--parent", "qt-9"},
                            .env = sandbox.env(),
                            .prompt = "]: ",
                            .typed = typed,
                            .then_typed = std::move(then)};
    return run_on_terminal(session);
  }

  // Returns the body of the first POST, which is the settle, or "" when no POST was made. The
  // five-refusals test relies on that empty result.
  std::string settle_body() const {
    for (const RecordedRequest& r : service.requests())
      if (r.method == "POST") return r.body;
    return "";
  }

  std::string title = "Refactor payment service module";
};

TEST_F(NicknamePromptTest, EnterTakesTheProposal) {
  // Enter alone accepts the proposal in brackets.
  const TerminalRun t = settle("\n");
  EXPECT_EQ(t.status, 0) << t.screen;
  // The 31-character title is cut to "Refactor payment service", exactly 24 characters, by
  // dropping the last word.
  EXPECT_NE(t.screen.find("nickname [Refactor payment service]: "), std::string::npos) << t.screen;
  EXPECT_EQ(settle_body(), R"({"parent":{"kind":"thread","id":"qt-9"},"nickname":"Refactor payment service"})");
}

TEST_F(NicknamePromptTest, ARefusedAnswerIsExplainedBeforeTheNextQuestion) {
  // The reason for a refusal is printed with a terminal line ending, \r\n, right before the
  // question is asked again. The second answer is trimmed and collapsed to "Pay".
  const TerminalRun t = settle("qt-abcd\n", {"  Pay  \n"});
  EXPECT_EQ(t.status, 0) << t.screen;
  EXPECT_NE(t.screen.find("a nickname cannot look like an id (qt-xxxx or qh-xxxx).\r\nnickname [Refactor payment "
                          "service]: "),
            std::string::npos)
      << t.screen;
  EXPECT_EQ(settle_body(), R"({"parent":{"kind":"thread","id":"qt-9"},"nickname":"Pay"})");
}

TEST_F(NicknamePromptTest, FiveRefusalsEndTheVerb) {
  // Six answers are typed, but the expected count of questions is five, so the verb stops before
  // asking for the sixth.
  const TerminalRun t = settle("qt-0000\n", std::vector<std::string>(5, "qh-0000\n"));
  EXPECT_EQ(t.status, 1);
  std::size_t questions = 0;
  // Counts each occurrence of the question text. ++at moves past each match so the same one is not
  // found again.
  for (std::size_t at = 0; (at = t.screen.find("nickname [", at)) != std::string::npos; ++at) ++questions;
  EXPECT_EQ(questions, 5u) << t.screen;
  EXPECT_NE(t.screen.find("no usable nickname after 5 tries; pass --nickname instead"), std::string::npos);
  // No settle was sent after the refusals.
  EXPECT_EQ(settle_body(), "");
}

TEST_F(ChangeTest, WithoutATerminalOrUnderJsonANicknameIsNeeded) {
  // A nickname of one space counts as none, so settling under qt-9 needs one.
  service.on("GET", "/api/quarin/threads/qt-9", FakeReply::json(200, R"({"id":"qt-9","title":"T","nickname":" "})"));
  // A plain run has no terminal to ask on, and --json never asks, so both are expected to fail the
  // same way.
  for (const Args& args : {Args{"quarin", "settle", "qt-1", "--parent", "qt-9"},
                           Args{"--json", "quarin", "settle", "qt-1", "--parent", "qt-9"}}) {
    const OrvelRun r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Error: this needs a nickname: pass --nickname \"<short name>\" (at most 24 characters). It names the "
              "row wherever a surface would otherwise show its id.\n");
  }
  // Only the lookups of qt-9 went out; no settle was sent.
  for (const RecordedRequest& r : service.requests()) EXPECT_EQ(r.method, "GET");
}

}  // namespace
}  // namespace orvel::testing
