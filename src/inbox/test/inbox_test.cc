// `orvel inbox` through the real binary against the loopback fake: what each
// verb sends, what it prints, and how a listing fails without ever showing a
// partial inbox as if it were whole. The parser's refusals are read in this
// process.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test/support/fake_service.h"
#include "test/support/orvel_run.h"
#include "test/support/parse_orvel.h"
#include "test/support/shell_words.h"

namespace orvel::testing {
namespace {

// The listing path; read and clear post under it to "/<id>/read" and "/<id>/clear".
constexpr const char* kPath = "/api/notifications";
// The lowercase hyphenated spelling that every accepted form of the id must be sent and printed
// as.
constexpr const char* kNotificationId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// One notification with every member the row reads and one with only id and unread, plus both
// totals and a next cursor, so filled cells, fallback cells and the whole footer all appear; the
// "extra" member must be ignored.
const std::string kTwoRows =
    R"({"notifications":[{"id":"n1","unread":true,"event_type":"diff.ready","subject_title":"Fix it",)"
    R"("display":{"repo":"o/r","branch":"main"},"created_at":"2024-03-06T01:30:00Z","extra":[1]},)"
    R"({"id":"n2","unread":false}],"next_cursor":"c2","total":57,"unread_total":3})";
// Columns are padded to their widest cell, the last one included; a display's repo and branch are
// joined by a space, and created_at is shown in UTC to the minute.
const std::string kTable =
    "ID  STATE   TYPE        SUBJECT  BRANCH    CREATED          \n"
    "n1  unread  diff.ready  Fix it   o/r main  2024-03-06 01:30Z\n"
    "n2  read    -           -        -         -                \n";

/// A page of notifications with these ids, and its next cursor (none: the end).
std::string page(const std::vector<std::string>& ids, std::optional<std::string> next,
                 const std::string& more = "") {
  // Ids are spliced in unescaped, so they must hold no quote; `more` adds members and must begin
  // with a comma, e.g. page({"a"}, "c2", ",\"total\":120") gives
  // {"notifications":[{"id":"a"}],"next_cursor":"c2","total":120}.
  std::string out = R"({"notifications":[)";
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? "," : "") + (R"({"id":")" + ids[i] + R"("})");
  out += R"(],"next_cursor":)" + (next ? "\"" + *next + "\"" : std::string("null")) + more + "}";
  return out;
}

// Each test runs the real binary in a sandbox pointed at the fake service, with ORVEL_TOKEN set so
// that every request carries a bearer token.
class InboxTest : public ::testing::Test {
 protected:
  InboxTest() {
    sandbox.use_services(service);
    sandbox.set_env("ORVEL_TOKEN", "tok");
  }

  // Prefixes the inbox verb, so each test passes only the words after it.
  OrvelRun run(std::vector<std::string> args) {
    args.insert(args.begin(), "inbox");
    return run_orvel(sandbox, args);
  }
  /// Serves the listing by cursor: "" is the first page; an unknown cursor
  /// gets a 500.
  void serve(std::map<std::string, std::string> pages) {
    // The pages map is captured by value, so the handler keeps its own copy after serve returns.
    service.on_request("GET", kPath, [pages](const RecordedRequest& r) {
      std::string cursor = r.query ? *r.query : "";
      // Strips the 7-character "cursor=" prefix without URL-decoding the rest, so a cursor typed
      // as " c2 " arrives as "+c2+" and must be keyed that way.
      if (cursor.starts_with("cursor=")) cursor.erase(0, 7);
      auto it = pages.find(cursor);
      // A cursor with no page answers 500, so a walk that asks beyond the served pages fails
      // visibly, as the last failing-walk case checks.
      if (it == pages.end()) return FakeReply::json(500, R"({"message":"no such page"})");
      return FakeReply::json(200, it->second);
    });
  }
  /// The query of every request, "-" for none.
  std::vector<std::string> queries() const {
    std::vector<std::string> out;
    // Covers every request the fake recorded across all runs in the test, so callers compare the
    // full history or slice it from a count saved earlier.
    for (const RecordedRequest& r : service.requests()) out.push_back(r.query.value_or("-"));
    return out;
  }

  // Declared before sandbox, so it is built before the constructor hands it to the sandbox and is
  // destroyed after it.
  FakeService service;
  Sandbox sandbox;
};

using Lines = std::vector<std::string>;

// ---- one page ----------------------------------------------------------------

TEST_F(InboxTest, OnePageShowsItsTableAndFooter) {
  // The first page is asked with no query at all; the c2 page is empty with a null cursor, so it
  // prints the empty-page line and "end of inbox" instead of a next hint.
  serve({{"", kTwoRows}, {"c2", page({}, std::nullopt)}});
  OrvelRun first = run({"ls"});
  ASSERT_EQ(first.status, 0) << first.err;
  // The footer counts the two rows shown and takes total and unread_total from the page.
  EXPECT_EQ(first.out, kTable + "2 shown \u00b7 57 total \u00b7 3 unread \u00b7 next: --cursor c2\n");
  EXPECT_EQ(first.err, "");
  OrvelRun last = run({"ls", "--cursor", "c2"});
  ASSERT_EQ(last.status, 0) << last.err;
  EXPECT_EQ(last.out, "no notifications on this page.\n0 shown \u00b7 end of inbox.\n");
  EXPECT_EQ(queries(), (Lines{"-", "cursor=c2"}));
  // The token from ORVEL_TOKEN is sent as the bearer credential.
  EXPECT_EQ(service.last_request().header("authorization"), "Bearer tok");
}

// The footer's command, pasted into a shell, asks for the very page the
// cursor itself addresses: also a cursor that begins with "-" (as a word of
// its own, a missing value) or holds what the output shows as U+FFFD.
TEST_F(InboxTest, TheNextHintRunsAsPrinted) {
  // Each cursor must survive a trip through the printed hint: dash-led values that would read as
  // options, shell metacharacters, an escape sequence, a tab and line feed, and a direction
  // override.
  for (const std::string cursor : {"c2", "-x", "--all", "-\x1b[31m;$(id)'", "a\tb\nc", "\u202e-r"}) {
    SCOPED_TRACE(cursor);
    // The cursor is JSON-encoded with dump, so its control characters become escapes in the page
    // text.
    serve({{"", R"({"notifications":[],"next_cursor":)" + nlohmann::ordered_json(cursor).dump() + "}"}});
    OrvelRun first = run({"ls"});
    ASSERT_EQ(first.status, 0) << first.err;
    const std::size_t at = first.out.rfind("next: ");
    ASSERT_NE(at, std::string::npos) << first.out;
    // Takes everything after the last "next: " (6 characters) and splits it as a shell would, so
    // the run below is exactly what a user would paste.
    std::vector<std::string> args = shell_words(first.out.substr(at + 6));
    args.insert(args.begin(), "ls");
    // The fake has no page for these cursors and answers 500, so statuses are ignored; only the
    // sent queries matter.
    const std::size_t before = service.request_count();
    (void)run(args);
    (void)run({"ls", "--cursor=" + cursor});
    // The --cursor=value form keeps a dash-led value attached to its flag; both runs must reach
    // the server and send the same query.
    ASSERT_EQ(service.request_count(), before + 2) << first.out;
    EXPECT_EQ(service.requests()[before].query, service.requests()[before + 1].query) << first.out;
  }
}

TEST_F(InboxTest, JsonPrintsThePageAsReceived) {
  // Unknown members, member order, a null member and a negative total all survive: the page is
  // pretty-printed with a two-space indent, in the order received.
  serve({{"", R"({"z":1,"notifications":[{"id":"n1","x":null}],"next_cursor":null,"total":-1})"}});
  OrvelRun r = run({"ls", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n  \"z\": 1,\n  \"notifications\": [\n    {\n      \"id\": \"n1\",\n      \"x\": null\n"
            "    }\n  ],\n  \"next_cursor\": null,\n  \"total\": -1\n}\n");
}

// A subject that tries to forge a row (a line feed), shift the columns (a
// tab) and turn the line around (U+202E): the table keeps one aligned row per
// notification, and only JSON keeps the text as sent.
TEST_F(InboxTest, ASubjectStaysInItsCell) {
  serve({{"", R"({"notifications":[{"id":"n1","subject_title":"S\nFORGED-ROW  x  y\tZ\u202e"},{"id":"n2"}],)"
              R"("next_cursor":null})"}});
  OrvelRun table = run({"ls"});
  ASSERT_EQ(table.status, 0) << table.err;
  // Each line feed, tab and U+202E in the subject shows as this replacement character, so the row
  // stays on one line.
  const std::string r = "\xEF\xBF\xBD";
  // The SUBJECT column widens to the long subject and the n2 row pads to match; with only an id,
  // n2 still gets all six cells.
  EXPECT_EQ(table.out,
            "ID  STATE  TYPE  SUBJECT                BRANCH  CREATED\n"
            "n1  -      -     S" + r + "FORGED-ROW  x  y" + r + "Z" + r + "  -       -      \n"
            "n2  -      -     -                      -       -      \n"
            "2 shown \u00b7 end of inbox.\n");
  OrvelRun json = run({"ls", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  // JSON mode escapes the original characters again, so the text as sent can be recovered from it.
  EXPECT_NE(json.out.find(R"("subject_title": "S\nFORGED-ROW  x  y\tZ\u202e")"), std::string::npos) << json.out;
}

TEST_F(InboxTest, ACursorIsSentAsTypedUnlessBlank) {
  serve({{"+c2+", page({}, std::nullopt)}});
  // Spaces around a cursor are kept and sent form-encoded as "+".
  OrvelRun spaced = run({"ls", "--cursor", " c2 "});
  EXPECT_EQ(spaced.status, 0) << spaced.err;
  EXPECT_EQ(queries(), (Lines{"cursor=+c2+"}));
  // Empty, spaces only, and an ideographic space with a tab all count as blank: each exits 1 with
  // the runner's message and sends nothing.
  for (const char* blank : {"", "   ", "\u3000\t"}) {
    OrvelRun r = run({"ls", "--cursor", blank});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Error: --cursor was given an empty value. Pass the token printed by the previous "
              "page's footer, or omit --cursor for the first page.\n");
  }
  // Only the spaced cursor reached the server.
  EXPECT_EQ(service.request_count(), 1u);
}

TEST_F(InboxTest, AnUnreadablePagePrintsNothingInEitherMode) {
  // Two notifications share id n1; the page also lacks next_cursor, but the repeat is found first
  // because the list is checked before the cursor.
  serve({{"", R"({"notifications":[{"id":"n1"},{"id":"n1"}]})"}});
  for (bool json : {false, true}) {
    OrvelRun r = json ? run({"ls", "--json"}) : run({"ls"});
    // The page is checked before anything is written, so neither the table nor the raw JSON
    // appears.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Error: invalid inbox page: the server answered a shape this CLI cannot read (one "
              "page repeats a notification id)\n");
  }
}

// ---- walks -------------------------------------------------------------------

TEST_F(InboxTest, AWalkGathersEveryPageIntoOneTable) {
  // Three pages linked by c2 and c3, with a total of 120 on the first only; --max-pages 3 exactly
  // fits.
  serve({{"", page({"a"}, "c2", R"(,"total":120)")}, {"c2", page({"b", "c"}, "c3")},
         {"c3", page({}, std::nullopt)}});
  OrvelRun r = run({"ls", "--all", "--max-pages", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "ID  STATE  TYPE  SUBJECT  BRANCH  CREATED\n"
            "a   -      -     -        -       -      \n"
            "b   -      -     -        -       -      \n"
            "c   -      -     -        -       -      \n");
  // The summary goes to stderr, keeping stdout for the table; 3 read differs from the first page's
  // 120, so the note follows.
  EXPECT_EQ(r.err,
            "read 3 notifications over 3 pages, to the end of the inbox.\n"
            "note: read 3 but the first page reported a total of 120. That total is a capped lower "
            "bound and the inbox can change during a walk; what was read is the complete "
            "listing.\n");
  EXPECT_EQ(queries(), (Lines{"-", "cursor=c2", "cursor=c3"}));
}

TEST_F(InboxTest, AWalkSummaryCountsInTheRightNumber) {
  struct Case {
    std::map<std::string, std::string> pages;
    std::string out, err;
  } cases[] = {
      {{{"", page({}, std::nullopt, R"(,"total":0)")}},
       "the inbox is empty.\n",
       "read 0 notifications over 1 page, to the end of the inbox.\n"},
      // A total that is not a count never raises the note.
      {{{"", page({"a"}, std::nullopt, R"(,"total":2.5)")}},
       "ID  STATE  TYPE  SUBJECT  BRANCH  CREATED\na   -      -     -        -       -      \n",
       "read 1 notification over 1 page, to the end of the inbox.\n"},
  };
  for (const Case& c : cases) {
    serve(c.pages);
    // One page is enough because each single page ends on a null cursor, and the limit is only
    // checked when another cursor is due.
    OrvelRun r = run({"ls", "--all", "--max-pages", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// Each failing walk exits 1 with nothing on stdout, even though earlier pages were read.
TEST_F(InboxTest, AWalkFailsRatherThanStopShort) {
  const std::map<std::string, std::string> three = {
      {"", page({"a"}, "c2")}, {"c2", page({"b"}, "c3")}, {"c3", page({"c"}, std::nullopt)}};
  struct Case {
    std::map<std::string, std::string> pages;
    std::string max_pages;
    Lines queries;
    std::string err;
  } cases[] = {
      {three, "2", {"-", "cursor=c2"},
       "--max-pages 2 was reached before the end of the inbox; rerun with a larger --max-pages"},
      {{{"", page({"a"}, "c2")}, {"c2", page({"b", "a"}, "c3")}}, "9", {"-", "cursor=c2"},
       "the inbox listing repeated notification a while reading --all; restart the command"},
      // The repeat is named even where the limit would also have ended the walk.
      {{{"", page({"a"}, "c2")}, {"c2", page({"b"}, "c2")}}, "2", {"-", "cursor=c2"},
       "the inbox listing repeated a cursor while reading --all; restart the command"},
      {{{"", page({"a"}, "c2")}, {"c2", page({"b"}, "c2")}}, "9", {"-", "cursor=c2"},
       "the inbox listing repeated a cursor while reading --all; restart the command"},
      {{{"", page({"a"}, "c2")}}, "9", {"-", "cursor=c2"}, "The Orvel inbox returned 500: no such page"},
  };
  for (const Case& c : cases) {
    serve(c.pages);
    // Only the queries sent during this case are compared, sliced from the count saved before it.
    const std::size_t before = service.request_count();
    OrvelRun r = run({"ls", "--all", "--max-pages", c.max_pages});
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.out, "") << c.err;
    EXPECT_EQ(r.err, "Error: " + c.err + "\n");
    Lines sent = queries();
    EXPECT_EQ(Lines(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end()), c.queries) << c.err;
  }
  // Two pages under --max-pages 2 succeed: the last page's null cursor is never checked against
  // the limit.
  serve({{"", page({"a"}, "c2")}, {"c2", page({"b"}, std::nullopt)}});
  OrvelRun two = run({"ls", "--all", "--max-pages", "2"});
  EXPECT_EQ(two.status, 0) << two.err;
  EXPECT_EQ(two.err, "read 2 notifications over 2 pages, to the end of the inbox.\n");
}

TEST_F(InboxTest, AJsonWalkStreamsOneLinePerPageAndKeepsThemOnFailure) {
  serve({{"", page({"a"}, "c2")}, {"c2", page({"b"}, "c3", R"(,"x":{"y":[1, 2]})")},
         {"c3", page({}, std::nullopt)}});
  // In a walk, --json writes each page compactly on its own line as it arrives, not
  // pretty-printed, while the summary still goes to stderr.
  OrvelRun whole = run({"ls", "--all", "--max-pages", "5", "--json"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(whole.out,
            R"({"notifications":[{"id":"a"}],"next_cursor":"c2"})" "\n"
            R"({"notifications":[{"id":"b"}],"next_cursor":"c3","x":{"y":[1,2]}})" "\n"
            R"({"notifications":[],"next_cursor":null})" "\n");
  EXPECT_EQ(whole.err, "read 2 notifications over 3 pages, to the end of the inbox.\n");

  // c9 has no page, so the third request gets a 500; the two pages already streamed stay on
  // stdout, unlike the table mode, which prints nothing on failure.
  serve({{"", page({"a"}, "c2")}, {"c2", page({"b"}, "c9")}});
  OrvelRun broken = run({"ls", "--all", "--max-pages", "5", "--json"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.out,
            R"({"notifications":[{"id":"a"}],"next_cursor":"c2"})" "\n"
            R"({"notifications":[{"id":"b"}],"next_cursor":"c9"})" "\n");
  EXPECT_EQ(broken.err, "Error: The Orvel inbox returned 500: no such page\n");
}

// ---- read and clear ----------------------------------------------------------

TEST_F(InboxTest, ReadAndClearSendTheNormalisedId) {
  const std::string path = std::string(kPath) + "/" + kNotificationId;
  service.on("POST", path + "/read", FakeReply::json(200, R"({"id":"x","unread":false})"));
  service.on("POST", path + "/clear", FakeReply::json(200, R"({"cleared":true})"));
  // Hex digits in either case, with or without hyphens, braces or a urn:uuid prefix, are all sent
  // and printed in the lowercase hyphenated form of kNotificationId.
  for (const char* typed : {"67E5504410B1426F9247BB680E5FE0C8", "67e55044-10B1-426f-9247-bb680e5fe0c8",
                            "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
                            "urn:uuid:67E55044-10B1-426F-9247-BB680E5FE0C8"}) {
    OrvelRun read = run({"read", typed});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, std::string(kNotificationId) + " marked read.\n");
    EXPECT_EQ(service.last_request().path, path + "/read");
    // A mark posts an empty JSON object.
    EXPECT_EQ(service.last_request().body, "{}");
    OrvelRun clear = run({"clear", typed});
    EXPECT_EQ(clear.status, 0) << clear.err;
    EXPECT_EQ(clear.out, std::string(kNotificationId) + " cleared.\n");
    EXPECT_EQ(service.last_request().path, path + "/clear");
  }
  // With --json, the server's reply to the mark is printed, pretty-printed.
  OrvelRun json = run({"read", kNotificationId, "--json"});
  EXPECT_EQ(json.out, "{\n  \"id\": \"x\",\n  \"unread\": false\n}\n");
}

// Another success status marked it all the same, but its reply is not the
// one a mark is shown from: the warning says so, with or without `--json`.
// A mark has no record of its own: any success status marked it, and it is
// told as under the usual 200, whatever the reply holds.
TEST_F(InboxTest, ReadAndClearAreToldDoneOnAnySuccessStatus) {
  const std::string path = std::string(kPath) + "/" + kNotificationId;
  struct Case {
    Lines args;
    std::string verb;
    FakeReply reply;
    std::string out;
  } cases[] = {
      {{"read", kNotificationId}, "read", FakeReply::text(204, ""), std::string(kNotificationId) + " marked read.\n"},
      {{"read", kNotificationId, "--json"}, "read", FakeReply::text(204, ""), ""},
      {{"clear", kNotificationId, "--json"}, "clear", FakeReply::json(201, R"({"message":"made"})"),
       "{\n  \"message\": \"made\"\n}\n"},
      {{"clear", kNotificationId}, "clear", FakeReply::json(201, R"({"message":"made"})"),
       std::string(kNotificationId) + " cleared.\n"},
      {{"clear", kNotificationId}, "clear", FakeReply::json(202, "[]"), std::string(kNotificationId) + " cleared.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verb + " answered " + std::to_string(c.reply.status));
    // Each case first runs against the same reply with status 200 to get the baseline output, then
    // against its own success status; the two outputs must match.
    FakeReply usual = c.reply;
    usual.status = 200;
    service.on("POST", path + "/" + c.verb, usual);
    const OrvelRun expected = run(c.args);
    service.on("POST", path + "/" + c.verb, c.reply);
    OrvelRun r = run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected.out);
    EXPECT_EQ(r.err, expected.err);
    // An empty expected out leaves only the comparison with the 200 baseline, as for 204 with
    // --json.
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  }
}

// A 401 names both login commands whether its text sits under message or error; a 404 on a mark
// names the notification, a 404 on the listing reports the nested message, and a body without one
// reads "unexpected response".
TEST_F(InboxTest, FailedRepliesSayWhatTheInboxAnswered) {
  const std::string mark = std::string(kPath) + "/" + kNotificationId + "/read";
  const std::string credential =
      "The Orvel inbox rejected the credential (401: expired). Run `orvel auth login` for your own "
      "credential, or `orvel persona ensure <slug>` for a persona's.";
  struct Case {
    std::string method, path;
    FakeReply reply;
    Lines args;
    std::string err;
  } cases[] = {
      {"POST", mark, FakeReply::json(401, R"({"message":"expired"})"), {"read", kNotificationId}, credential},
      {"GET", kPath, FakeReply::json(401, R"({"error":"expired"})"), {"ls"}, credential},
      {"POST", mark, FakeReply::json(404, R"({"message":"gone"})"), {"read", kNotificationId},
       std::string("notification ") + kNotificationId + " was not found in this inbox."},
      {"GET", kPath, FakeReply::json(404, R"({"error":{"message":"gone"}})"), {"ls"},
       "The Orvel inbox returned 404: gone"},
      {"POST", mark, FakeReply::json(500, "{}"), {"read", kNotificationId}, "The Orvel inbox returned 500: unexpected response"},
  };
  for (const Case& c : cases) {
    service.on(c.method, c.path, c.reply);
    OrvelRun r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.out, "") << c.err;
    EXPECT_EQ(r.err, "Error: " + c.err + "\n");
  }
}

TEST_F(InboxTest, PairingAndIdRefusalsAreUsageErrorsThatSendNothing) {
  const std::vector<Lines> lines = {
      {"ls", "--max-pages", "0", "--all"}, {"ls", "--max-pages", "-1", "--all"},
      {"ls", "--max-pages", "4294967296", "--all"}, {"ls", "--all"}, {"ls", "--max-pages", "5"},
      {"ls", "--all", "--max-pages", "5", "--cursor", "abc"}, {"read", ".."}, {"clear", "a/b"},
      {"read"}, {}};
  for (const Lines& args : lines) {
    // The empty args entry tests the bare "inbox" line.
    Lines line = {"inbox"};
    line.insert(line.end(), args.begin(), args.end());
    // Parsed in this process, so these refusals start no binary and reach no service.
    OrvelRun r = parse_orvel(line);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
  }
  // The program that prints a refusal exits with it, without a request.
  OrvelRun r = run(lines[0]);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  // No request reached the fake, so the binary refused before sending anything.
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(InboxTest, AnAgentPersonaReadsItsOwnInbox) {
  sandbox.store_persona_credential("bot", "bot-tok");
  // With ORVEL_TOKEN emptied and ORVEL_AGENT naming a stored persona, that persona's stored
  // credential becomes the bearer token.
  sandbox.set_env("ORVEL_AGENT", "bot");
  sandbox.set_env("ORVEL_TOKEN", "");
  serve({{"", page({}, std::nullopt)}});
  OrvelRun r = run({"ls"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(service.last_request().header("authorization"), "Bearer bot-tok");
}

}  // namespace
}  // namespace orvel::testing
