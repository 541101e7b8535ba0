// `tamsy me`, `feed`, `verdict show` and `verdict vote` through the real
// binary: what reaches Tamsy (and what never does) and what the user reads.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test/support/fake_service.h"
#include "test/support/orvel_run.h"
#include "test/support/source_builders.h"
#include "test/support/verdict_builders.h"

namespace orvel::testing {
namespace {

using nlohmann::ordered_json;

// The verdict and vote paths fix the id to v-1, so every show and vote run in these tests names
// "v-1" to reach the routes registered on them.
constexpr const char* kMe = "/v1/tamsy/me";
constexpr const char* kFeed = "/v1/tamsy/feed";
constexpr const char* kVerdict = "/v1/tamsy/verdicts/v-1";
constexpr const char* kVote = "/v1/tamsy/verdicts/v-1/vote";
constexpr const char* kSourceListPath = "/v1/tamsy/sources";
// The identity carries an unknown "extra" field, which the --json case expects back in the same
// key order, because it compares against ordered_json's two-space re-dump of this very string.
constexpr const char* kIdentity =
    R"({"actor_kind":"persona","id":"p-7","display":"Scout","session_kind":"api_key","extra":1})";

// Each test gets a fresh FakeService and Sandbox. The constructor points the sandbox's service
// calls at the fake and sets ORVEL_TOKEN, so every run inside a test body starts with a
// credential.
class VerdictCommandsTest : public ::testing::Test {
 protected:
  VerdictCommandsTest() {
    sandbox.use_services(service);
    sandbox.set_env("ORVEL_TOKEN", "tok");
  }

  // Each call runs the binary anew in the same sandbox, while the fake service keeps its record.
  // So requests() and request_count() accumulate over every run in one test.
  OrvelRun run(const std::vector<std::string>& args) { return run_orvel(sandbox, args); }

  // Flattens the recorded requests, in order, to "METHOD path?query" strings, for example "GET
  // /v1/tamsy/feed?sort=top&cursor=c1". A request without a query gets no "?" at all.
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    for (const RecordedRequest& r : service.requests())
      out.push_back(r.method + " " + r.path + (r.query ? "?" + *r.query : ""));
    return out;
  }

  // Members are destroyed in reverse declaration order, so the sandbox goes before the service it
  // was handed.
  FakeService service;
  Sandbox sandbox;
};

using Requests = std::vector<std::string>;

// ---- me ----------------------------------------------------------------------

TEST_F(VerdictCommandsTest, MeNamesTheActingIdentity) {
  service.on("GET", kMe, FakeReply::json(200, kIdentity));
  OrvelRun r = run({"tamsy", "me"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Acting in Tamsy as persona \"Scout\" (p-7) — api_key session.\n");
  // Without --as the act-as header is absent. The second run shows that --as scout sends the slug
  // unchanged.
  EXPECT_EQ(service.last_request().header("x-tamsy-act-as"), std::nullopt);

  OrvelRun json = run({"--json", "tamsy", "me", "--as", "scout"});
  ASSERT_EQ(json.status, 0) << json.err;
  // With --json the identity passes through whole, unknown field included, pretty-printed with a
  // trailing newline.
  EXPECT_EQ(json.out, ordered_json::parse(kIdentity).dump(2) + "\n");
  EXPECT_EQ(service.last_request().header("x-tamsy-act-as"), "scout");
}

TEST_F(VerdictCommandsTest, MeFailsOnAnythingButItsIdentity) {
  struct Case {
    FakeReply reply;
    std::string error;
  } cases[] = {
      {FakeReply::text(204, ""), "Error: Tamsy returned 204 reading the identity: unexpected response\n"},
      {FakeReply::json(200, R"({"actor_kind":"user","id":"u"})"),
       "Error: Tamsy returned a payload this build cannot read: missing field `display`\n"},
  };
  // Each iteration registers its case's reply before running. Both fail with status 1 and nothing
  // on standard output. A 204 counts as an unexpected response despite being a success status. A
  // 200 lacking display is reported by the missing field's name.
  for (const Case& c : cases) {
    service.on("GET", kMe, c.reply);
    OrvelRun r = run({"tamsy", "me"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.error);
  }
}

// ---- feed --------------------------------------------------------------------

TEST_F(VerdictCommandsTest, FeedSendsTheSortAndThenTheCursor) {
  // Together these three runs show three rules: sort defaults to "new", sort always precedes
  // cursor whatever the flag order, and the cursor is form-encoded. For example, "a b&c=d" becomes
  // "a+b%26c%3Dd", with the space as a plus.
  service.on("GET", kFeed, FakeReply::json(200, feed_json({})));
  ASSERT_EQ(run({"tamsy", "feed"}).status, 0);
  ASSERT_EQ(run({"tamsy", "feed", "--cursor", "c1", "--sort", "top"}).status, 0);
  ASSERT_EQ(run({"tamsy", "feed", "--sort", "debated", "--cursor", "a b&c=d"}).status, 0);
  EXPECT_EQ(requests(), (Requests{"GET /v1/tamsy/feed?sort=new", "GET /v1/tamsy/feed?sort=top&cursor=c1",
                                  "GET /v1/tamsy/feed?sort=debated&cursor=a+b%26c%3Dd"}));
  // Feed requests never carry the act-as header, since no --as is passed.
  for (const RecordedRequest& r : service.requests()) EXPECT_EQ(r.header("x-tamsy-act-as"), std::nullopt);
}

TEST_F(VerdictCommandsTest, FeedPrintsThePageAndHowToReadTheNext) {
  CardJson card;
  card.confidence = 72;
  card.created_at = "2026-01-05T10:00:00Z";
  // The cursor "next page'1" holds a space and a single quote, so the printed hint wraps it in
  // single quotes and writes the inner quote as '\'' , giving 'next page'\''1'. The hint also
  // repeats the --sort in use, here top.
  service.on("GET", kFeed, FakeReply::json(200, feed_json({card}, true, "next page'1")));
  OrvelRun r = run({"tamsy", "feed", "--sort", "top"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Columns are padded to their widest cell plus two blanks. The 9-character PUBLISHED header
  // gains a trailing space to match the 10-character value beneath it.
  EXPECT_EQ(r.out,
            "ID   HEADLINE            CATEGORY  CONFIDENCE  VOTES  COMMENTS  PUBLISHED \n"
            "v-1  Rates fall by June  economy   72          +0/-0  0         2026-01-05\n"
            "more · next: --sort top --cursor 'next page'\\''1'\n");

  // In JSON mode the cursor stays raw, unquoted, and the document ends with a newline after the
  // closing brace.
  OrvelRun json = run({"--json", "tamsy", "feed"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(ordered_json::parse(json.out)["next_cursor"], "next page'1");
  EXPECT_TRUE(json.out.ends_with("\n}\n"));
}

TEST_F(VerdictCommandsTest, FeedThatSaysMoreWithoutACursorFailsAfterItsTable) {
  // has_more without next_cursor: the table is still printed, then the run fails with status 1. A
  // card with no publish time shows "-", padded to the 9-wide header as "-" plus eight blanks.
  service.on("GET", kFeed, FakeReply::json(200, feed_json({CardJson()}, true)));
  OrvelRun r = run({"tamsy", "feed"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with("ID   HEADLINE")) << r.out;
  EXPECT_TRUE(r.out.ends_with("+0/-0  0         -        \n")) << r.out;
  EXPECT_EQ(r.err,
            "Error: the feed says `has_more` but named no `next_cursor`, so there is no way to read the "
            "next page\n");
}

// A 500 error quotes the reply's message, and a card missing headline is reported by field name.
// Neither case writes any table.
TEST_F(VerdictCommandsTest, FeedRefusalsLeaveStandardOutputEmpty) {
  struct Case {
    FakeReply reply;
    std::string error;
  } cases[] = {
      {FakeReply::json(500, R"({"message":"down"})"), "Error: Tamsy returned 500 reading the feed: down\n"},
      {FakeReply::json(200, R"({"cards":[{"id":"v"}],"has_more":false})"),
       "Error: Tamsy returned a payload this build cannot read: missing field `headline`\n"},
  };
  for (const Case& c : cases) {
    service.on("GET", kFeed, c.reply);
    OrvelRun r = run({"tamsy", "feed"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.error);
  }
}

// ---- verdict show --------------------------------------------------------------

TEST_F(VerdictCommandsTest, ShowPrintsTheCardThenItsPassagesByName) {
  CardJson card;
  card.confidence = 64;
  card.confidence_label = "likely";
  card.for_count = 2;
  card.viewer_vote = "against";
  card.evidence_policy = "sources only";
  card.citations = {{"s-1-aa", "notes/rates.md", std::pair{4, 9}}, {std::nullopt, std::nullopt, std::nullopt}};
  // The freeform ranking yields the judged-as section through the round-two note. A middle score
  // is the median, so 8 9 10 gives 9 and 6 7 gives 6.5. Beta and Gamma tie at 6.5, so both print
  // "2 (tied)".
  card.extra["freeform"] = freeform_ranking_json();
  service.on("GET", kVerdict, FakeReply::json(200, card.dump()));
  SourceJson source;
  source.id = "s-1-aa";
  source.display_name = "Research";
  service.on("GET", kSourceListPath, FakeReply::json(200, source_list_json({source})));

  OrvelRun r = run({"tamsy", "verdict", "show", "v-1"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Labels pad to the 15-character "evidence policy" plus two blanks. Prose sections are indented
  // two spaces, while the freeform heading line is not.
  EXPECT_EQ(r.out,
            "id               v-1\n"
            "category         economy\n"
            "confidence       64 (likely)\n"
            "community vote   +2/-0 · you: against\n"
            "comments         0\n"
            "evidence policy  sources only\n"
            "\nprompt:\n  Will rates fall by June?\n"
            "\nheadline:\n  Rates fall by June\n"
            "\nsummary:\n  The panel expects a cut.\n"
            "\nhow the panel judged this:\nfreeform · judged as a ranking\n"
            "\ngrouped answers:\n  Alpha (2 answers)\n  Beta (1 answer)\n  Gamma (1 answer)\n"
            "\nscored and ordered:\n"
            "PLACE     ANSWER  MIDDLE SCORE  SCORES, LOW TO HIGH\n"
            "1         Alpha   9             8 9 10             \n"
            "2 (tied)  Beta    6.5           6 7                \n"
            "2 (tied)  Gamma   6.5                              \n"
            "every judge scored every answer. the middle score sets the order, and answers with the same "
            "middle score share a place.\n"
            "\nevery judge gave this answer in round one, and round two confirmed it.\n"
            "\n2 passages the panel read:\n"
            "  notes/rates.md:4-9 (Research)\n"
            "  no path recorded (no source recorded)\n");
  // Exactly one sources lookup follows the verdict fetch, made because a citation names a source
  // id.
  EXPECT_EQ(requests(), (Requests{"GET /v1/tamsy/verdicts/v-1", "GET /v1/tamsy/sources"}));
  for (const RecordedRequest& q : service.requests()) EXPECT_EQ(q.header("x-tamsy-act-as"), std::nullopt);
}

// Names are fetched only for human output with at least one citation that has a source id. An
// empty card, or one citing only a path, makes one request. --json prints the card without a
// lookup.
TEST_F(VerdictCommandsTest, ShowAsksForNamesOnlyWhenItPrintsCitedSources) {
  CardJson cited;
  cited.citations = {{"s-1", "a.md", std::nullopt}};
  CardJson uncited;
  uncited.citations = {{std::nullopt, "a.md", std::nullopt}};
  struct Case {
    CardJson card;
    bool json;
    std::size_t requests;
  } cases[] = {{CardJson(), false, 1}, {uncited, false, 1}, {cited, true, 1}, {cited, false, 2}};
  service.on("GET", kSourceListPath, FakeReply::json(200, source_list_json({})));
  std::size_t before = 0;
  for (const Case& c : cases) {
    service.on("GET", kVerdict, FakeReply::json(200, c.card.dump()));
    std::vector<std::string> args = {"tamsy", "verdict", "show", "v-1"};
    if (c.json) args.insert(args.begin(), "--json");
    OrvelRun r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.json) {
      // JSON output is the card as built, re-dumped with two-space indent.
      EXPECT_EQ(r.out, c.card.value().dump(2) + "\n");
    }
    // request_count is cumulative across runs, so each run's count is the difference from the
    // previous total.
    EXPECT_EQ(service.request_count() - before, c.requests);
    before = service.request_count();
  }
}

// Every failure leaves standard output empty, even when the names lookup fails after the card was
// read, so the card is never printed before its names are known. 404 and 401 map to their own
// messages and hints, and null citations give a parse error naming the field.
TEST_F(VerdictCommandsTest, ShowFailuresPrintNothing) {
  CardJson cited;
  cited.citations = {{"s-1", "a.md", std::nullopt}};
  const std::string not_found =
      "Error: no published verdict with id \"v-1\". Run `orvel tamsy feed` to list published cards.\n";
  struct Case {
    const char* what;
    FakeReply verdict, sources;
    std::string error;
  } cases[] = {
      {"no such verdict", FakeReply::json(404, "{}"), FakeReply::json(200, "{}"), not_found},
      {"refused", FakeReply::json(401, "{}"), FakeReply::json(200, "{}"),
       "Error: Tamsy rejected the credential (401: unexpected response). Run `orvel auth login` for your own "
       "credential, or `orvel persona ensure <slug>` for a persona's.\n"},
      {"unreadable card", FakeReply::json(200, R"({"id":"v-1","citations":null})"), FakeReply::json(200, "{}"),
       "Error: Tamsy returned a verdict this build cannot read: verdict citations: invalid type: null, expected "
       "a sequence\n"},
      {"names lookup failed", FakeReply::json(200, cited.dump()), FakeReply::json(500, R"({"message":"busy"})"),
       "Error: Tamsy returned 500 reading the sources: busy\n"},
  };
  for (const Case& c : cases) {
    service.on("GET", kVerdict, c.verdict);
    service.on("GET", kSourceListPath, c.sources);
    OrvelRun r = run({"tamsy", "verdict", "show", "v-1"});
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, c.error) << c.what;
  }
}

TEST_F(VerdictCommandsTest, AnIdThatWouldAddressAnotherResourceIsRefusedBeforeAnyRequest) {
  // "..", "." and "" would change the path once placed after /verdicts/, so both show and vote
  // refuse them. request_count stays zero across all six runs.
  for (const char* id : {"..", ".", ""}) {
    for (std::vector<std::string> args : {std::vector<std::string>{"tamsy", "verdict", "show", id},
                                          std::vector<std::string>{"tamsy", "verdict", "vote", id, "--for"}}) {
      OrvelRun r = run(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, std::string("Error: refusing path segment \"") + id +
                           "\": it would address another resource than the one named\n");
    }
  }
  EXPECT_EQ(service.request_count(), 0u);
}

// ---- verdict vote --------------------------------------------------------------

TEST_F(VerdictCommandsTest, VotePostsTheDirectionAndPrintsTheNewTally) {
  // The reply is fixed, so all three cases print the same tally. Only the body differs, with
  // --clear sending direction "none". Votes never send idempotency-key, and send act-as only with
  // --as.
  service.on("POST", kVote, FakeReply::json(200, R"({"tally":{"for_count":4,"against_count":1},"viewer_vote":"for"})"));
  struct Case {
    std::vector<std::string> flags;
    std::string body;
    std::optional<std::string> act_as;
  } cases[] = {
      {{"--for"}, R"({"direction":"for"})", std::nullopt},
      {{"--against", "--as", "scout"}, R"({"direction":"against"})", "scout"},
      {{"--clear"}, R"({"direction":"none"})", std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"tamsy", "verdict", "vote", "v-1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    OrvelRun r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "community vote: +4/-1 · you: for\n");
    const RecordedRequest post = service.last_request();
    EXPECT_EQ(post.body, c.body);
    EXPECT_EQ(post.header("idempotency-key"), std::nullopt);
    EXPECT_EQ(post.header("x-tamsy-act-as"), c.act_as);
  }
}

// A vote is shown from what the reply holds, whatever success status
// brought it; a vote just cast is never told as none.
TEST_F(VerdictCommandsTest, VoteRepliesAndRefusals) {
  // Only 404 fails. Every other reply exits 0, printing either the tally or this warning on
  // standard error. An empty tally counts as +0/-0. Clearing may show "none" when viewer_vote is
  // null or missing. After --for or --against, a missing or null viewer_vote draws the warning
  // instead. A missing tally always does, except under --json, which prints the reply as is.
  const std::string warning = "warning: the vote was counted (Tamsy answered ";
  const std::string look = "; see it with `orvel tamsy verdict show v-1`\n";
  struct Case {
    std::string flag;
    FakeReply reply;
    bool json;
    int status;
    std::string out, err;
  } cases[] = {
      {"--clear", FakeReply::json(200, R"({"tally":{},"viewer_vote":null})"), false, 0,
       "community vote: +0/-0 · you: none\n", ""},
      {"--clear", FakeReply::json(200, R"({"tally":{"for_count":1}})"), true, 0,
       "{\n  \"tally\": {\n    \"for_count\": 1\n  }\n}\n", ""},
      // The vote counts whatever the reply lacks.
      {"--clear", FakeReply::json(200, R"({"viewer_vote":"for"})"), false, 0, "",
       warning + "200), but what it recorded is not shown: the reply holds no `tally`" + look},
      {"--clear", FakeReply::json(404, "{}"), false, 1, "",
       "Error: no published verdict with id \"v-1\". Run `orvel tamsy feed` to list published cards.\n"},
      {"--clear", FakeReply::json(201, "{}"), false, 0, "",
       warning + "201), but what it recorded is not shown: the reply holds no `tally`" + look},
      {"--clear", FakeReply::json(201, R"({"tally":{"for_count":2}})"), false, 0,
       "community vote: +2/-0 · you: none\n", ""},
      {"--for", FakeReply::json(200, R"({"tally":{"for_count":1},"viewer_vote":"for"})"), false, 0,
       "community vote: +1/-0 · you: for\n", ""},
      {"--for", FakeReply::json(202, R"({"tally":{"for_count":1},"viewer_vote":"for"})"), false, 0,
       "community vote: +1/-0 · you: for\n", ""},
      {"--for", FakeReply::json(200, R"({"tally":{"for_count":1}})"), false, 0, "",
       warning + "200), but what it recorded is not shown: the reply holds no `viewer_vote`" + look},
      {"--against", FakeReply::json(200, R"({"tally":{"for_count":1},"viewer_vote":null})"), false, 0, "",
       warning + "200), but what it recorded is not shown: the reply holds no `viewer_vote`" + look},
  };
  for (const Case& c : cases) {
    // The trace labels each failure with its flag and reply body, since several cases share a
    // flag.
    SCOPED_TRACE(c.flag + " " + c.reply.body);
    service.on("POST", kVote, c.reply);
    std::vector<std::string> args = {"tamsy", "verdict", "vote", "v-1", c.flag};
    if (c.json) args.insert(args.begin(), "--json");
    OrvelRun r = run(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
}  // namespace orvel::testing
