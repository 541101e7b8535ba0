// `tamsy quorum watch` through the real binary against a streaming fake:
// the lines the user reads as events arrive, how the watch ends, and what
// the resume command carries.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "test/support/fake_service.h"
#include "test/support/orvel_process.h"
#include "test/support/orvel_run.h"

namespace orvel::testing {
namespace {

using std::chrono::seconds;

constexpr const char* kEvents = "/v1/tamsy/quorums/q1/events";

// A last part that never comes: the service keeps the connection open, so
// only the watch itself can end the command.
StreamPart held_open() { return {"", seconds(120)}; }

// Every test gets one fake service and a sandbox pointed at it, with ORVEL_TOKEN set so that
// requests carry a bearer token.
class QuorumWatchTest : public ::testing::Test {
 protected:
  QuorumWatchTest() {
    sandbox.use_services(service);
    sandbox.set_env("ORVEL_TOKEN", "tok");
  }

  // Replaces the fake's reply on the events path with an event stream sent in the given parts, in
  // order.
  void stream(std::vector<StreamPart> parts) { service.on("GET", kEvents, FakeReply::event_stream(std::move(parts))); }

  // Runs the real binary with `tamsy quorum watch q1` plus any extra words, and waits for it to
  // exit.
  OrvelRun watch(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"tamsy", "quorum", "watch", "q1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_orvel(sandbox, args);
  }

  FakeService service;
  Sandbox sandbox;
};

TEST_F(QuorumWatchTest, PrintsALinePerEventAndSucceedsOnTheVerdict) {
  // The parts split only at event boundaries and one uses CRLF line ends. Because of the final
  // held_open part, the command can end only by recognising verdict_ready.
  stream({{"id: 1\nevent: status\ndata: {\"at\":\"t1\",\"payload\":\"a\\n   b\"}\n\n"
           "id: 2\nevent: status\ndata: {\"payload\":{}}\n\n"},
          {"event: status\ndata: {\"payload\":[1, 2]}\r\n\r\n"
           "data: not json\n\n"
           "data: {\"payload\":null}\n\n"
           "data: {\"at\":1}\n\n"
           "data: [\"payload\"]\n\n"},
          {"data: {\"payload\":{\"k\": \"v   w\"}}\n\n"
           "data: {\"payload\":\"" + std::string(80, 'x') + "\"}\n\n"
           "event: Failed\ndata: {}\n\n",
           std::chrono::milliseconds(50)},
          {"id: 3\nevent: verdict_ready\ndata: {\"payload\":{\"verdict\":\"v1\"}}\n\n"
           "data: {\"payload\":\"after the end\"}\n\n"},
          held_open()});
  OrvelRun r = watch();
  EXPECT_EQ(r.status, 0) << r.err;
  // Each line is seq · event · payload. A missing id prints "-" and an unnamed event prints
  // "message". Data that is not an object with a non-empty payload prints "-". Whitespace runs
  // collapse to one space, long payloads are cut to 72 characters plus "...", "Failed" does not
  // end the watch, and nothing after verdict_ready prints.
  EXPECT_EQ(r.out,
            "1 · status · a b\n"
            "2 · status · -\n"
            "- · status · [1,2]\n"
            "- · message · -\n"
            "- · message · -\n"
            "- · message · -\n"
            "- · message · -\n"
            "- · message · {\"k\":\"v w\"}\n"
            "- · message · " + std::string(72, 'x') + "...\n"
            "- · Failed · -\n"
            "3 · verdict_ready · {\"verdict\":\"v1\"}\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(QuorumWatchTest, JsonLinesCarrySeqEventAtAndPayloadInOrder) {
  stream({{"id: 5\nevent: status\ndata: {\"payload\":{\"p\":1},\"extra\":0,\"at\":\"2026-01-02T03:04:05Z\"}\n\n"
           "data: not json\n\n"
           "data: {\"payload\":{\"n\":1.50,\"n\":1e-400,\"s\":\"\\u202e\"},\"at\":-0}\n\n"
           "id: 6\nevent: verdict_ready\ndata: {\"at\":7}\n\n"},
          held_open()});
  OrvelRun r = watch({"--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"seq\":5,\"event\":\"status\",\"at\":\"2026-01-02T03:04:05Z\",\"payload\":{\"p\":1}}\n"
            "{\"seq\":null,\"event\":\"message\",\"at\":null,\"payload\":null}\n"
            "{\"seq\":null,\"event\":\"message\",\"at\":-0,\"payload\":{\"n\":1.50,\"n\":1e-400,\"s\":\"\\u202e\"}}\n"
            "{\"seq\":6,\"event\":\"verdict_ready\",\"at\":7,\"payload\":null}\n");
}

// Lower-case failed and cancelled are terminal: the line prints first, then the command exits 1
// and names the state. The capitalised Failed event before them does not stop the watch.
TEST_F(QuorumWatchTest, AFailedOrCancelledRunPrintsItsLineThenFails) {
  for (std::string state : {"failed", "cancelled"}) {
    SCOPED_TRACE(state);
    stream({{"data: {\"payload\":\"unnamed\"}\n\nevent: Failed\ndata: {}\n\n"},
            {"id: 9\nevent: " + state + "\ndata: {}\n\n"},
            held_open()});
    OrvelRun r = watch();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "- · message · unnamed\n- · Failed · -\n9 · " + state + " · -\n");
    EXPECT_EQ(r.err, "Error: quorum q1 ended " + state + "\n");
  }
}

// When the stream closes without a terminal event, the command exits 1 and names a resume command.
// Its --from-seq is the last numeric id of an event that was dispatched, else the start the user
// gave, else none. A trailing event with no blank line is not printed, an id with no data does not
// count, and a non-numeric id prints "-".
TEST_F(QuorumWatchTest, AStreamClosedEarlyNamesTheCommandThatResumes) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> args;
    std::string out;
    std::string resume;
  } cases[] = {
      {"the last id seen", "id: 3\ndata: {}\n\nid: 4\ndata: {}\n\ndata: left incomplete", {},
       "3 · message · -\n4 · message · -\n", " --from-seq 4"},
      {"the given start", "", {"--from-seq", "9"}, "", " --from-seq 9"},
      {"no start at all", ": nothing but a comment\n\n", {}, "", ""},
      {"ids that do not count", "id: 3\ndata: {}\n\nid: 8\n\nid: abc\ndata: {}\n\n", {"--from-seq", "1"},
       "3 · message · -\n- · message · -\n", " --from-seq 3"},
      // As a word of its own, -5 would read as an option and the command would not run.
      {"a negative start", "", {"--from-seq=-5"}, "", " --from-seq=-5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This single part has no held_open, so the fake closes the stream once the body is sent.
    stream({{c.body}});
    OrvelRun r = watch(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err,
              "Error: the event stream for quorum q1 ended before the run reached a terminal state. Resume with "
              "`orvel tamsy quorum watch q1" + c.resume + "`.\n");
  }
}

// --from-seq=-3 reaches the query unchanged, and the request asks for text/event-stream with the
// bearer token. x-tamsy-act-as is sent only when --as is given; a plain watch sends neither the
// query nor that header.
TEST_F(QuorumWatchTest, TheRequestCarriesTheStartAndActsAsTheHandleOnlyWhenAsked) {
  stream({{"event: verdict_ready\ndata: {}\n\n"}});
  ASSERT_EQ(watch({"--from-seq=-3", "--as", "bot"}).status, 0);
  RecordedRequest sent = service.last_request();
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.query, "from_seq=-3");
  EXPECT_EQ(sent.header("accept"), "text/event-stream");
  EXPECT_EQ(sent.header("authorization"), "Bearer tok");
  EXPECT_EQ(sent.header("x-tamsy-act-as"), "bot");

  ASSERT_EQ(watch().status, 0);
  sent = service.last_request();
  EXPECT_EQ(sent.query, std::nullopt);
  EXPECT_EQ(sent.header("x-tamsy-act-as"), std::nullopt);
}

// A 404 becomes a hint to list owned quorums, and an HTML 500 reports an unexpected response. A
// dropped connection, or an event past 8 << 20 = 8388608 bytes with no blank line, fails after
// printing the events already complete.
TEST_F(QuorumWatchTest, RefusalsAndBrokenStreamsFailWithTheirCause) {
  FakeReply html = FakeReply::text(500, "<html><body>oops</body></html>");
  html.headers = {{"Content-Type", "text/html"}};
  FakeReply dropped = FakeReply::event_stream({{"id: 1\ndata: {}\n\n"}});
  dropped.drop_inside_body = true;
  FakeReply endless = FakeReply::event_stream(
      {{"id: 1\ndata: {}\n\n"}, {"data: " + std::string(std::size_t{8} << 20, 'x')}, held_open()});
  struct Case {
    const char* name;
    FakeReply reply;
    std::string out;
    std::string err_start;
  } cases[] = {
      {"404", FakeReply::json(404, R"({"message":"nope"})"), "",
       "Error: no quorum \"q1\" that you own. Run `orvel tamsy quorum list` to see your quorums.\n"},
      {"500 with HTML", html, "", "Error: Tamsy returned 500 reading the quorum event stream: unexpected response\n"},
      {"connection dropped", dropped, "1 · message · -\n", "Error: read the Tamsy event stream\n\nCaused by:\n"},
      {"an event that never ends", endless, "1 · message · -\n",
       "Error: read the Tamsy event stream\n\nCaused by:\n    an event grew past 8388608 bytes without ending\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.on("GET", kEvents, c.reply);
    OrvelRun r = watch();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    // Only the start of stderr is compared, because the dropped-connection case fixes its text
    // only up to "Caused by:".
    EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start) << r.err;
  }
}

// The second part waits on go_ahead, so the first line must reach stdout while the process is
// still running. This shows each line is written as its event arrives, not when the process exits.
TEST_F(QuorumWatchTest, EachLineReachesThePipeBeforeTheNextEventIsSent) {
  std::promise<void> go_ahead;
  stream({{"id: 1\nevent: status\ndata: {\"payload\":\"first\"}\n\n"},
          {"id: 2\nevent: verdict_ready\ndata: {}\n\n", {}, go_ahead.get_future().share()},
          held_open()});
  OrvelProcess watching(sandbox, {"tamsy", "quorum", "watch", "q1"});
  ASSERT_TRUE(watching.wait_for_output("1 · status · first\n")) << watching.err();
  EXPECT_EQ(watching.out(), "1 · status · first\n");
  go_ahead.set_value();
  OrvelRun r = watching.wait();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1 · status · first\n2 · verdict_ready · -\n");
}

}  // namespace
}  // namespace orvel::testing
