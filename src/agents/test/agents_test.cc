// `orvel agents show` through the real binary against the loopback fake: the
// one request it sends, and how the service's reading of the note is shown.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test/support/fake_service.h"
#include "test/support/orvel_run.h"

namespace orvel::testing {
namespace {

// The one path the fake answers for owner "o", name "r" and commit "abc" as the cases type them.
constexpr const char* kPath = "/internal/repos/o/r/agents/abc";

class AgentsTest : public ::testing::Test {
 protected:
  // Every test runs the binary against this fake service, signed in through ORVEL_TOKEN unless the
  // test clears it.
  AgentsTest() {
    sandbox.use_services(service);
    sandbox.set_env("ORVEL_TOKEN", "tok");
  }
  // Prepends the group word, so each case lists only the verb and its arguments.
  OrvelRun run(std::vector<std::string> args) {
    args.insert(args.begin(), "agents");
    return run_orvel(sandbox, args);
  }

  FakeService service;
  Sandbox sandbox;
};

TEST_F(AgentsTest, TheServicesReadingIsPrintedWithOrWithoutJson) {
  // A 200 body is pretty-printed with two-space indents, an empty 200 body prints "null", and a
  // 404 with error "note_not_found" prints "not tagged".
  struct Case {
    FakeReply reply;
    std::string out;
  } cases[] = {
      {FakeReply::json(200, R"({"agent":"claude","models":["m1"],"n":1.5})"),
       "{\n  \"agent\": \"claude\",\n  \"models\": [\n    \"m1\"\n  ],\n  \"n\": 1.5\n}\n"},
      {FakeReply::json(200, ""), "null\n"},
      {FakeReply::json(404, R"({"error":"note_not_found","message":"no note"})"), "not tagged\n"},
  };
  for (const Case& c : cases) {
    service.on("GET", kPath, c.reply);
    // Both command lines must print the same text, since the group writes no JSON and `--json`
    // changes nothing.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"show", "o/r", "abc"}, {"--json", "show", "o/r", "abc"}}) {
      OrvelRun r = run(args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, "");
    }
  }
  // Only the last of the six requests is checked; every run sent the same path and token.
  EXPECT_EQ(service.last_request().method, "GET");
  EXPECT_EQ(service.last_request().path, kPath);
  EXPECT_EQ(service.last_request().header("authorization"), "Bearer tok");
}

TEST_F(AgentsTest, AnyOtherReplyIsAFailure) {
  // Only a 404 whose body is an object with error "note_not_found" is an answer. A 404 with
  // another error, a 404 whose body is not an object, a 201 and a 500 all end with status 1. The
  // error text quotes the message, else the error code, else "unexpected response".
  struct Case {
    FakeReply reply;
    std::string err;
  } cases[] = {
      {FakeReply::json(404, R"({"error":"repo_not_found","message":"no such repository"})"),
       "Tindrel API returned 404: no such repository"},
      {FakeReply::json(404, R"({"error":"commit_not_found"})"), "Tindrel API returned 404: commit_not_found"},
      {FakeReply::json(404, R"(["note_not_found"])"), "Tindrel API returned 404: unexpected response"},
      {FakeReply::json(201, R"({"agent":"claude"})"), "Tindrel API returned 201: unexpected response"},
      {FakeReply::json(500, R"({"error":"note_not_found"})"), "Tindrel API returned 500: note_not_found"},
  };
  for (const Case& c : cases) {
    service.on("GET", kPath, c.reply);
    OrvelRun r = run({"show", "o/r", "abc"});
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + c.err + "\n");
  }
}

// The commit's slash and question mark are percent-encoded, so "HEAD~1/x?y" stays one path segment
// instead of adding segments or a query.
TEST_F(AgentsTest, TheCommitTravelsAsOneSegment) {
  service.on("GET", "/internal/repos/o/r/agents/HEAD~1%2Fx%3Fy", FakeReply::json(200, "{}"));
  OrvelRun r = run({"show", "o/r", "HEAD~1/x?y"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(service.last_request().path, "/internal/repos/o/r/agents/HEAD~1%2Fx%3Fy");
}

// A repository not in owner/name form is refused with its own message, and an empty or ".." commit
// with status 1. A wrong argument count is a usage error with status 2. No case reaches the fake.
TEST_F(AgentsTest, RefusalsSendNothing) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"show", "o", "abc"}, 1, "Error: repository must be in owner/name form\n"},
      {{"show", "/r", "abc"}, 1, "Error: repository must be in owner/name form\n"},
      {{"show", "o/", "abc"}, 1, "Error: repository must be in owner/name form\n"},
      {{"show", "o/r/x", "abc"}, 1, "Error: repository must be in owner/name form\n"},
      {{"show", "o/r", ""}, 1, ""},
      {{"show", "o/r", ".."}, 1, ""},
      {{"show", "o/r"}, 2, ""},
      {{"show", "o/r", "a", "b"}, 2, ""},
      {{}, 2, ""},
  };
  for (const Case& c : cases) {
    OrvelRun r = run(c.args);
    EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
    // Standard error is compared only where a case names its text.
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
  }
  EXPECT_EQ(service.request_count(), 0u);
}

// With ORVEL_AGENT set and ORVEL_TOKEN empty, the command runs as the agent's persona and sends
// that persona's stored credential.
TEST_F(AgentsTest, AnAgentPersonaAsksWithItsOwnToken) {
  sandbox.store_persona_credential("bot", "bot-tok");
  sandbox.set_env("ORVEL_AGENT", "bot");
  sandbox.set_env("ORVEL_TOKEN", "");
  service.on("GET", kPath, FakeReply::json(200, "{}"));
  OrvelRun r = run({"show", "o/r", "abc"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(service.last_request().header("authorization"), "Bearer bot-tok");
}

}  // namespace
}  // namespace orvel::testing
