// The board verbs through the real binary against a loopback board: what is
// asked of the board, how its pages are checked and merged, what the user
// reads, and how each refusal is worded.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/subprocess.h"
#include "src/quarin/views/test/thread_fixture.h"
#include "test/support/fake_service.h"
#include "test/support/orvel_run.h"

namespace orvel::testing {
namespace {

using nlohmann::ordered_json;
using Args = std::vector<std::string>;

// The two listing endpoints; `ls` uses the first, `ls --waiting-on-me` the second.
constexpr const char* kThreads = "/api/quarin/threads";
constexpr const char* kWaiting = "/api/quarin/waiting-on-me";
// Every rule in the page-rule test ends in this one message, whatever the broken field.
const std::string kBadPage = "Error: invalid thread page: the Quarin server must support cursor pagination\n";

// No escaping is done, so ids passed here must not hold quotes or backslashes; the title is always
// "T " plus the id.
std::string thread_json(const std::string& id) { return R"({"id":")" + id + R"(","title":"T )" + id + R"("})"; }

/// A page of `count` threads named from `first`, as the board would send it.
std::string page(int first, int count, int total, const std::string& next_cursor = "null") {
  // Threads are numbered from `first`, so page(401, 37, 437) holds qt-401 through qt-437. `total`
  // may be set below `count` to build the broken pages the rule tests need.
  std::string items;
  // The comma goes before every item but the first, so an empty count gives "[]".
  for (int i = 0; i < count; ++i) items += (i ? "," : "") + thread_json("qt-" + std::to_string(first + i));
  // `next_cursor` is spliced in as raw JSON: callers pass "null", a quoted string such as
  // "\"c2\"", or a bare number to break the cursor rule.
  return R"({"items":[)" + items + R"(],"total":)" + std::to_string(total) + R"(,"nextCursor":)" + next_cursor +
         "}";
}

/// The query value of `key` in a raw query ("" when missing).
std::string query_value(const RecordedRequest& r, const std::string& key) {
  // Wrapping the query in '&' on both sides lets the first and last pairs match "&key=" like any
  // other. With no query the string is "&&" and nothing matches. A key present with an empty value
  // also yields "".
  const std::string q = "&" + r.query.value_or("") + "&";
  const std::size_t at = q.find("&" + key + "=");
  if (at == std::string::npos) return "";
  // The 2 skips the leading '&' and the '='. For "limit=200&cursor=c2", the padded query finds
  // "&cursor=" at 10, so `from` is 18 and the value is "c2". It is not URL-decoded.
  const std::size_t from = at + key.size() + 2;
  return q.substr(from, q.find('&', from) - from);
}

class BoardTest : public ::testing::Test {
 protected:
  // Every run talks only to the fake service and sends token "tok"; requests() checks that exact
  // bearer header.
  BoardTest() {
    sandbox.use_services(service);
    sandbox.set_env("ORVEL_TOKEN", "tok");
  }

  // Each call starts the binary afresh, but the service keeps every request, so later checks see
  // the history of all earlier runs.
  OrvelRun run(const Args& args) { return run_orvel(sandbox, args); }

  /// Answers `path` page by page by the request's cursor: the first reply
  /// for no cursor, then one per cursor, the last repeating.
  void serve_pages(const std::string& path, std::vector<std::string> replies) {
    // The replies are captured by value, so the handler still works after this call returns.
    service.on_request("GET", path, [replies](const RecordedRequest& r) {
      std::size_t n = 0;
      // Test cursors are a letter then digits: "c2" selects replies[1], and no cursor selects
      // replies[0]. A cursor past the end is clamped to the last reply. Any other shape makes
      // std::stoul throw.
      if (std::string c = query_value(r, "cursor"); !c.empty()) n = std::stoul(c.substr(1)) - 1;
      return FakeReply::json(200, replies[std::min(n, replies.size() - 1)]);
    });
  }

  /// Each request as "METHOD path?query"; no board request may act as anyone
  /// or carry an idempotency key.
  std::vector<std::string> requests() const {
    // Every request recorded so far is returned, and its headers are checked as a side effect. Any
    // test calling this also asserts that none acts as someone else or carries an idempotency key.
    std::vector<std::string> out;
    for (const RecordedRequest& r : service.requests()) {
      out.push_back(r.method + " " + r.path + (r.query ? "?" + *r.query : ""));
      EXPECT_EQ(r.header("x-tamsy-act-as"), std::nullopt) << r.path;
      EXPECT_EQ(r.header("idempotency-key"), std::nullopt) << r.path;
      EXPECT_EQ(r.header("authorization"), "Bearer tok") << r.path;
    }
    return out;
  }

  FakeService service;
  Sandbox sandbox;
};

// ---- What `ls` asks -------------------------------------------------------

TEST_F(BoardTest, ListingsSendTheirPairsInTheBoardsOrder) {
  struct Case {
    Args args;
    std::string request;
  };
  // The expected queries fix one order whatever order the flags come in: limit, cursor, state,
  // stage, type, lane, workstream, owner, q, tag, mine, unsettled, since. The limit defaults to
  // 50. Repeated tags keep their order, '&' is sent as %26 and a space as '+'.
  const Case cases[] = {
      {{"quarin", "ls"}, "GET /api/quarin/threads?limit=50"},
      {{"quarin", "ls", "--limit", "7", "--cursor", "c1", "--state", "ready", "--tag", "a", "--tag", "b", "--mine"},
       "GET /api/quarin/threads?limit=7&cursor=c1&state=ready&tag=a&tag=b&mine=true"},
      {{"quarin", "ls", "--since", "2d", "--unsettled", "--mine", "--tag", "x y", "--q", "a&b", "--owner", "ana",
        "--workstream", "ingest", "--lane", "ktlo", "--type", "unit", "--stage", "design", "--state", "ready"},
       "GET /api/quarin/threads?limit=50&state=ready&stage=design&type=unit&lane=ktlo&workstream=ingest&owner=ana"
       "&q=a%26b&tag=x+y&mine=true&unsettled=true&since=2d"},
      {{"quarin", "ls", "--waiting-on-me", "--cursor", "c9", "--limit", "200"},
       "GET /api/quarin/waiting-on-me?limit=200&cursor=c9"},
  };
  // Empty pages let every case succeed, so the test checks only the request each one makes.
  service.on("GET", kThreads, FakeReply::json(200, page(1, 0, 0)));
  service.on("GET", kWaiting, FakeReply::json(200, page(1, 0, 0)));
  for (const Case& c : cases) {
    const std::size_t before = service.request_count();
    const OrvelRun r = run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    // Exactly one request per run: a listing without --all never follows a cursor.
    ASSERT_EQ(service.request_count(), before + 1);
    EXPECT_EQ(requests().back(), c.request);
  }
}

// No reply is set for either path here, and both runs below expect 404. Only the waiting listing
// explains it; the thread listing keeps the generic wording.
TEST_F(BoardTest, OnlyTheWaitingListingHasItsOwn404) {
  const OrvelRun waiting = run({"quarin", "ls", "--waiting-on-me"});
  EXPECT_EQ(waiting.status, 1);
  EXPECT_EQ(waiting.err,
            "Error: `ls --waiting-on-me` needs GET /api/quarin/waiting-on-me, and this Quarin server answered 404: "
            "the server predates --waiting-on-me.\n");
  const OrvelRun threads = run({"quarin", "ls"});
  EXPECT_EQ(threads.status, 1);
  // rfind(prefix, 0) == 0 is a starts-with check, so only the fixed prefix of the generic 404
  // message is tested.
  EXPECT_EQ(threads.err.rfind("Error: Quarin threads request failed (404: ", 0), 0u) << threads.err;
  service.on("GET", kWaiting, FakeReply::json(500, R"({"message":"down"})"));
  // A 500 with a `message` field shows that message inside the parentheses.
  EXPECT_EQ(run({"quarin", "ls", "--waiting-on-me"}).err, "Error: Quarin waiting-on-me request failed (500: down)\n");
}

// ---- `--all` --------------------------------------------------------------

TEST_F(BoardTest, AllMergesEveryPageIntoOne) {
  // The pages hold 200 + 200 + 37 = 437 threads, matching the total. Cursors c2 and c3 select the
  // second and third replies.
  serve_pages(kThreads, {page(1, 200, 437, R"("c2")"), page(201, 200, 437, R"("c3")"), page(401, 37, 437)});
  const OrvelRun json = run({"--json", "quarin", "ls", "--all", "--state", "ready"});
  ASSERT_EQ(json.status, 0) << json.err;
  // --all asks for 200 per page and puts the cursor right after the limit and before the filters.
  EXPECT_EQ(requests(), (std::vector<std::string>{"GET /api/quarin/threads?limit=200&state=ready",
                                                  "GET /api/quarin/threads?limit=200&cursor=c2&state=ready",
                                                  "GET /api/quarin/threads?limit=200&cursor=c3&state=ready"}));
  const ordered_json merged = ordered_json::parse(json.out);
  std::vector<std::string> keys;
  for (const auto& [key, value] : merged.items()) keys.push_back(key);
  // The merged reply puts total first, unlike the pages, which send items first. ordered_json
  // keeps keys in the order printed, so this check sees that order.
  EXPECT_EQ(keys, (std::vector<std::string>{"total", "items", "nextCursor"}));
  EXPECT_EQ(merged["total"], 437);
  ASSERT_EQ(merged["items"].size(), 437u);
  EXPECT_EQ(merged["items"][436]["id"], "qt-437");
  // After a full merge nothing is left to fetch, so the cursor is null.
  EXPECT_TRUE(merged["nextCursor"].is_null());
  EXPECT_EQ(json.out.back(), '\n');

  const OrvelRun text = run({"quarin", "ls", "--all"});
  ASSERT_EQ(text.status, 0) << text.err;
  // Text output ends with the last of the 437 rows and a summary where the shown and matching
  // counts agree.
  EXPECT_TRUE(text.out.ends_with("\nqt-437" + std::string(28, ' ') + "T qt-437\n437 shown \u00b7 437 matching\n")) << text.out.substr(0, 200);
  // A complete listing prints no hint to fetch more.
  EXPECT_EQ(text.out.find("More threads"), std::string::npos);
}

TEST_F(BoardTest, AllRefusesAListingThatMovesUnderIt) {
  struct Case {
    const char* name;
    std::vector<std::string> pages;
    std::string error;
  };
  // First case: the total moves from 4 to 5. Second: the second page restarts at qt-2. Third: both
  // pages offer c2, so the next request would repeat. Fourth: one page already holds the whole
  // total yet still offers a cursor. Fifth: 2 + 1 = 3 threads fall short of 4. Sixth: 2 + 2 = 4
  // threads exceed a total of 3.
  const Case cases[] = {
      {"the total changes", {page(1, 2, 4, R"("c2")"), page(3, 2, 5)},
       "thread listing changed while reading --all; restart the command"},
      {"a thread comes twice", {page(1, 2, 4, R"("c2")"), page(2, 2, 4)},
       "thread listing repeated a thread while reading --all; restart the command"},
      {"a cursor comes twice", {page(1, 1, 4, R"("c2")"), page(2, 1, 4, R"("c2")")},
       "thread pagination made no progress; restart the command"},
      {"a cursor after the last thread", {page(1, 2, 2, R"("c2")")},
       "thread pagination made no progress; restart the command"},
      {"the last page falls short", {page(1, 2, 4, R"("c2")"), page(3, 1, 4)},
       "incomplete thread listing: --all did not reach the reported total"},
      {"more threads than the total", {page(1, 2, 3, R"("c2")"), page(3, 2, 3)},
       "invalid thread listing: returned more threads than its total"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve_pages(kThreads, c.pages);
    // Each case runs in both text and JSON modes. Neither may print a partial listing: stdout
    // stays empty.
    for (const Args& args : {Args{"quarin", "ls", "--all"}, Args{"--json", "quarin", "ls", "--all"}}) {
      const OrvelRun r = run(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Error: " + c.error + "\n");
    }
  }
}

TEST_F(BoardTest, WaitingOnMePagesWithTheLargestPage) {
  // These two pages, one thread each, make the second request carry cursor c2.
  serve_pages(kWaiting, {page(1, 1, 2, R"("c2")"), page(2, 1, 2)});
  const OrvelRun r = run({"quarin", "ls", "--waiting-on-me", "--all"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(requests(), (std::vector<std::string>{"GET /api/quarin/waiting-on-me?limit=200",
                                                  "GET /api/quarin/waiting-on-me?limit=200&cursor=c2"}));
  EXPECT_EQ(r.out, "qt-1                            T qt-1\nqt-2                            T qt-2\n"
                   "2 shown \u00b7 2 matching\n");
}

// ---- Page checks ----------------------------------------------------------

TEST_F(BoardTest, EveryPageRuleRefusesABrokenPage) {
  // 256 bytes is the longest cursor accepted; c257 is one byte over.
  const std::string c256(256, 'c'), c257(257, 'c');
  // Each body breaks one rule. The 51-item page exceeds the default limit of 50. The totals 5.0
  // and 5e0 are refused even though their value is whole. nextCursor must be present even when
  // null. A cursor alongside an empty page is refused.
  const std::pair<const char*, std::string> broken[] = {
      {"not an object", R"([])"},
      {"no items", R"({"total":0,"nextCursor":null})"},
      {"items not an array", R"({"items":{},"total":0,"nextCursor":null})"},
      {"51 items", page(1, 51, 60)},
      {"more items than the total", page(1, 3, 2)},
      {"a negative total", R"({"items":[],"total":-1,"nextCursor":null})"},
      {"a total with a fraction", R"({"items":[],"total":5.0,"nextCursor":null})"},
      {"a total with an exponent", R"({"items":[],"total":5e0,"nextCursor":null})"},
      {"no total", R"({"items":[],"nextCursor":null})"},
      {"no nextCursor", R"({"items":[],"total":0})"},
      {"an empty cursor", page(1, 1, 5, R"("")")},
      {"a 257-byte cursor", page(1, 1, 5, "\"" + c257 + "\"")},
      {"a cursor that is a number", page(1, 1, 5, "2")},
      {"a cursor with no items", page(1, 0, 5, R"("c2")")},
      {"an item without id", R"({"items":[{"title":"T"}],"total":1,"nextCursor":null})"},
      {"an item with an empty id", R"({"items":[{"id":""}],"total":1,"nextCursor":null})"},
      {"an item that is not an object", R"({"items":["qt-1"],"total":1,"nextCursor":null})"},
      {"one id twice", R"({"items":[{"id":"qt-1"},{"id":"qt-1"}],"total":2,"nextCursor":null})"},
  };
  for (const auto& [name, body] : broken) {
    SCOPED_TRACE(name);
    service.on("GET", kThreads, FakeReply::json(200, body));
    const OrvelRun r = run({"--json", "quarin", "ls"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kBadPage);
  }

  // A cursor at the 256-byte limit passes the checks and is echoed, single-quoted, in the hint to
  // fetch more.
  service.on("GET", kThreads, FakeReply::json(200, page(1, 1, 5, "\"" + c256 + "\"")));
  const OrvelRun longest = run({"quarin", "ls"});
  EXPECT_EQ(longest.status, 0) << longest.err;
  EXPECT_NE(longest.out.find("--cursor '" + c256 + "'"), std::string::npos);
}

// ---- List text ------------------------------------------------------------

TEST_F(BoardTest, ListTextKeepsTheRowsBeforeABrokenThread) {
  service.on("GET", kThreads,
             FakeReply::json(200, R"({"items":[{"id":"qt-1","title":"One","state":"ready"},
                                               {"id":"qt-2","title":"Two","parked":{"atHours":3}},
                                               {"id":"qt-3","title":"Three"}],"total":3,"nextCursor":null})"));
  const OrvelRun r = run({"quarin", "ls"});
  EXPECT_EQ(r.status, 1);
  // Rows are printed as they are checked, so qt-1 is written before qt-2 fails and qt-3 never is.
  // A row with a state shows it in its own column.
  EXPECT_EQ(r.out, "qt-1  ready                     One\n");
  EXPECT_EQ(r.err, "Error: invalid thread row: `parked` has no note saying why\n");
}

TEST_F(BoardTest, AnEmptyBoardAndAPageWithMore) {
  service.on("GET", kThreads, FakeReply::json(200, page(1, 0, 0)));
  // An empty board still prints the summary line, after "no threads.".
  EXPECT_EQ(run({"quarin", "ls"}).out, "no threads.\n0 shown \u00b7 0 matching\n");
  // The cursor holds a single quote, so the hint closes the quote, writes the quote inside double
  // quotes, and reopens it. The result can be pasted into a POSIX shell.
  service.on("GET", kThreads, FakeReply::json(200, page(1, 1, 9, R"("it's")")));
  EXPECT_EQ(run({"quarin", "ls"}).out,
            "qt-1                            T qt-1\n1 shown \u00b7 9 matching\n"
            "More threads. Keep the same filters; set --cursor 'it'\"'\"'s' (replace any previous cursor).\n");
}

// ---- `show` and `brief` ---------------------------------------------------

TEST_F(BoardTest, ShowAndBriefPrintTheirViews) {
  struct Case {
    std::string body;
    const char* verb;
    std::string text;
  };
  // Each body is rendered in both views against the fixture text; "{}" checks that a thread with
  // no fields still renders.
  const Case cases[] = {
      {kFullThread, "show", kFullThreadDetail},
      {kFullThread, "brief", kFullThreadBrief},
      {"{}", "show", kEmptyThreadDetail},
      {"{}", "brief", kEmptyThreadBrief},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verb);
    service.on("GET", "/api/quarin/threads/qt-1a2b", FakeReply::json(200, c.body));
    const OrvelRun r = run({"quarin", c.verb, "qt-1a2b"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.text);
  }
}

TEST_F(BoardTest, JsonIsTheReplyAsReceived) {
  // Keys are out of alphabetical order and values mixed. The expected output is this body reparsed
  // with ordered_json and indented by 2, so key order and values must pass through unchanged.
  const std::string body = R"({"zeta":1,"id":"qt-1","alpha":null,"items":[3,2.5,{"b":true,"a":"x"}]})";
  service.on("GET", "/api/quarin/threads/qt-1", FakeReply::json(200, body));
  for (const char* verb : {"show", "brief"}) {
    const OrvelRun r = run({"--json", "quarin", verb, "qt-1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, ordered_json::parse(body).dump(2) + "\n");
  }
  // An empty 200 body is printed as JSON null.
  service.on("GET", "/api/quarin/threads/qt-1", FakeReply::json(200, ""));
  EXPECT_EQ(run({"--json", "quarin", "show", "qt-1"}).out, "null\n");
}

TEST_F(BoardTest, AnUnknownThreadIsNamedAsTyped) {
  // Ids with spaces or a slash still appear verbatim in the not-found message.
  for (const char* id : {"qt-dead", "Importer Work", "a/b"}) {
    const OrvelRun r = run({"quarin", "show", id});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("Error: no thread ") + id + ". Run `orvel quarin ls` to see what exists.\n");
  }
  // The id is one path segment, whatever it holds.
  EXPECT_EQ(requests().back(), "GET /api/quarin/threads/a%2Fb");
}

TEST_F(BoardTest, IdsThatWouldAddressAnotherResourceAreRefused) {
  // "..", "" and "." would not name a single thread, so they are refused before anything is sent;
  // the zero count below covers all three runs.
  for (const Args& args : {Args{"quarin", "show", ".."}, Args{"quarin", "show", ""}, Args{"quarin", "brief", "."}}) {
    const OrvelRun r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("refusing path segment"), std::string::npos) << r.err;
  }
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(BoardTest, RefusedRepliesAreWordedWithTheirRequest) {
  const std::string html = "<html><body>" + std::string(400, 'x') + "</body></html>";
  // The expected cut keeps 300 characters, "<html><body>" plus 288 x's, then an ellipsis. The
  // leading spaces and trailing newline of the reply are dropped.
  const std::string cut = "<html><body>" + std::string(288, 'x') + "\u2026";
  struct Case {
    int status;
    FakeReply reply;
    std::string show, brief;
  };
  // The reason is read from `message`, from an `error` string, or from `error.message`. An empty
  // object reads "unexpected response", and so do 201 and 204 despite being successes. A 409
  // prints its message alone. An empty `brief` means only `show` is checked. For 403 and 500,
  // brief words the request as "brief" rather than "thread".
  const Case cases[] = {
      {401, FakeReply::json(401, R"({"message":"expired"})"),
       "Quarin rejected the credential (401: expired). Run `orvel auth login` for your own credential, or "
       "`orvel persona ensure <slug>` for a persona's.",
       ""},
      {403, FakeReply::json(403, R"({"error":"not admitted"})"),
       "Quarin refused the thread request (403: not admitted). The account (or a persona's owning account) must be "
       "on the `product.quarin` allowlist \u2014 an operator admits it with the `preview-access open quarin <email>` "
       "ops verb.",
       "Quarin refused the brief request (403: not admitted). The account (or a persona's owning account) must be "
       "on the `product.quarin` allowlist \u2014 an operator admits it with the `preview-access open quarin <email>` "
       "ops verb."},
      {409, FakeReply::json(409, R"({"message":"already settled"})"), "already settled", ""},
      {500, FakeReply::text(500, "  " + html + "\n"), "Quarin thread request failed (500: " + cut + ")",
       "Quarin brief request failed (500: " + cut + ")"},
      {502, FakeReply::json(502, "{}"), "Quarin thread request failed (502: unexpected response)", ""},
      {400, FakeReply::json(400, R"({"error":{"message":"bad id"}})"), "Quarin thread request failed (400: bad id)",
       ""},
      {201, FakeReply::json(201, kFullThread), "Quarin thread request failed (201: unexpected response)", ""},
      {204, FakeReply::json(204, ""), "Quarin thread request failed (204: unexpected response)", ""},
      {200, FakeReply::text(200, "<html>ok</html>"), "parse HTTP 200", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    service.on("GET", "/api/quarin/threads/qt-1", c.reply);
    const std::size_t before = service.request_count();
    const OrvelRun show = run({"quarin", "show", "qt-1"});
    // Exactly one request per run: no refusal is retried.
    EXPECT_EQ(service.request_count(), before + 1);
    EXPECT_EQ(show.status, 1);
    EXPECT_EQ(show.out, "");
    EXPECT_EQ(show.err.rfind("Error: " + c.show, 0), 0u) << show.err;
    // Every refusal but the HTML parse failure is one line ending in a newline.
    if (c.status != 200) {
      EXPECT_EQ(show.err.find("\n"), show.err.size() - 1) << show.err;
    }
    if (c.brief.empty()) continue;
    EXPECT_EQ(run({"quarin", "brief", "qt-1"}).err, "Error: " + c.brief + "\n");
  }
}

// Standard output that takes no bytes (a full disk).
OrvelRun run_into_full_device(const Sandbox& sandbox, const Args& args) {
  ProcessRequest proc;
  proc.argv.push_back(ORVEL_BINARY);
  proc.argv.insert(proc.argv.end(), args.begin(), args.end());
  proc.env = sandbox.env();
  proc.cwd = sandbox.root().string();
  // Only stdout is inherited; stderr is captured, so the refusal can still be read.
  proc.stdin_mode = StdinMode::Bytes;
  proc.stdout_mode = OutputMode::Inherit;
  proc.stderr_mode = OutputMode::Capture;
  // The test's own stdout is saved and /dev/full put in its place while the child starts, then
  // restored. Writes to /dev/full fail with "No space left on device".
  const int saved = ::dup(STDOUT_FILENO);
  const int full = ::open("/dev/full", O_WRONLY);
  ::dup2(full, STDOUT_FILENO);
  ::close(full);
  auto result = run_process(proc);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  OrvelRun run;
  // If the process cannot be started, a default OrvelRun is returned.
  if (!result) return run;
  // With no exit code, as when a signal ends the child, the status is -1.
  run.status = result->exit_code.value_or(-1);
  run.err = std::move(result->err);
  return run;
}

TEST_F(BoardTest, AnUnwritableOutputFailsTheCommand) {
  service.on("GET", "/api/quarin/threads/qt-1", FakeReply::json(200, kFullThread));
  const OrvelRun json = run_into_full_device(sandbox, {"--json", "quarin", "show", "qt-1"});
  EXPECT_EQ(json.status, 1);
  // In JSON mode the failure starts with its own "write JSON" line, then the system reason.
  EXPECT_EQ(json.err.rfind("Error: write JSON\n", 0), 0u) << json.err;
  EXPECT_NE(json.err.find("No space left on device"), std::string::npos) << json.err;
  const OrvelRun text = run_into_full_device(sandbox, {"quarin", "brief", "qt-1"});
  EXPECT_EQ(text.status, 1);
  // The text path reports the system reason directly, with no label of its own.
  EXPECT_EQ(text.err.rfind("Error: No space left on device", 0), 0u) << text.err;
}

}  // namespace
}  // namespace orvel::testing
