// The `team` commands through the real binary against a loopback auth host:
// the one request each sends, how its reply is judged and what is written.
// The parser's answers are read in this process; one refusal goes through
// the binary.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test/support/fake_service.h"
#include "test/support/orvel_run.h"
#include "test/support/parse_orvel.h"

namespace orvel::testing {
namespace {

// Joins the arguments with single spaces to label a trace, so {"team", "list"} gives "team list".
// An empty first argument adds no separator before the next one.
std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

// Each test gets a fresh FakeService as the auth host and a Sandbox that uses it, with ORVEL_TOKEN
// set. auth_ is declared before sandbox_, so it already exists when the constructor hands it over
// and it outlives the sandbox.
class TeamCommands : public ::testing::Test {
 protected:
  TeamCommands() {
    sandbox_.use_services(auth_);
    sandbox_.set_env("ORVEL_TOKEN", "tok");
  }
  // run goes through the binary and can reach auth_. The parse_orvel calls below only read the
  // parser's answer.
  OrvelRun run(const std::vector<std::string>& args) { return run_orvel(sandbox_, args); }

  FakeService auth_;
  Sandbox sandbox_;
};

// A group without a verb must exit with status 2, write nothing to stdout and list its verbs in
// its help.
TEST_F(TeamCommands, GroupsWithoutAVerbShowTheirHelpAsAUsageError) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> verbs;
  };
  const Case cases[] = {
      {{"team"}, {"list", "create", "invite", "invites", "members", "member", "transfer-owner"}},
      {{"team", "invite"}, {"send", "resend", "revoke"}},
      {{"team", "member"}, {"role", "remove"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const OrvelRun r = parse_orvel(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // at moves just past each match, so each verb is searched for only after the previous one,
    // which enforces the order. The trailing space keeps "invite" from matching the "invites"
    // line.
    std::size_t at = 0;
    for (const std::string& verb : c.verbs) {
      const std::size_t found = r.err.find("\n  " + verb + " ", at);
      ASSERT_NE(found, std::string::npos) << verb << " in order in:\n" << r.err;
      at = found + 1;
    }
  }
  // Help for a bare group never calls the service.
  EXPECT_EQ(auth_.request_count(), 0u);
}

TEST_F(TeamCommands, RefusedCommandLinesNeverReachTheService) {
  // Each line is refused by the parser for one of these reasons: a missing --role or positional, a
  // role spelled Admin where only lowercase values are listed, an extra positional, or an unknown
  // verb.
  const std::vector<std::string> lines[] = {
      {"team", "member", "role", "T1", "U1"},
      {"team", "invite", "send", "T1", "a@b", "--role", "Admin"},
      {"team", "invite", "send", "T1"},
      {"team", "create", "demo"},
      {"team", "members", "T1", "extra"},
      {"team", "invites", "T1", "extra"},
      {"team", "transfer-owner", "T1"},
      {"team", "member", "remove", "T1"},
      {"team", "invite", "resend"},
      {"team", "frob"},
  };
  for (const std::vector<std::string>& args : lines) {
    SCOPED_TRACE(joined(args));
    const OrvelRun r = parse_orvel(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
  }
  // The program that prints a refusal exits with it, without a request.
  const OrvelRun r = run(lines[0]);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, parse_orvel(lines[0]).err);
  EXPECT_EQ(auth_.request_count(), 0u);

  // Role values are matched case-sensitively, so Admin is refused and the message lists the three
  // accepted values.
  const OrvelRun role = parse_orvel({"team", "member", "role", "T1", "U1", "--role", "Admin"});
  EXPECT_EQ(role.status, 2);
  EXPECT_NE(role.err.find("[possible values: reader, writer, admin]"), std::string::npos) << role.err;
  const OrvelRun missing = parse_orvel({"team", "member", "role", "T1", "U1"});
  // Without --role the message names the missing option with its value placeholder.
  EXPECT_NE(missing.err.find("--role <ROLE>"), std::string::npos) << missing.err;
}

TEST_F(TeamCommands, EachCommandSendsItsOneRequest) {
  struct Case {
    std::vector<std::string> args;
    const char* method;
    const char* path;
    const char* body;
  };
  // For each command the table gives the method, the path and the exact body sent. "" stands for a
  // GET's absent body and {} for an empty POST body.
  const Case cases[] = {
      {{"team", "list"}, "GET", "/api/me/teams", ""},
      {{"team", "create", "demo", "Demo Team"}, "POST", "/api/me/teams",
       R"({"slug":"demo","name":"Demo Team"})"},
      {{"team", "invite", "send", "T1", "a@b"}, "POST", "/api/me/teams/T1/invites",
       R"({"email":"a@b","role":"reader"})"},
      {{"team", "invite", "send", "T1", "a@b", "--role", "admin"}, "POST", "/api/me/teams/T1/invites",
       R"({"email":"a@b","role":"admin"})"},
      {{"team", "invite", "resend", "I1"}, "POST", "/api/me/team-invites/I1/resend", "{}"},
      {{"team", "invite", "revoke", "I1"}, "POST", "/api/me/team-invites/I1/revoke", "{}"},
      {{"team", "invites"}, "GET", "/api/me/team-invites", ""},
      {{"team", "invites", "T1"}, "GET", "/api/me/teams/T1/invites", ""},
      {{"team", "members", "T1"}, "GET", "/api/me/teams/T1/members", ""},
      {{"team", "member", "role", "T1", "U1", "--role", "writer"}, "POST",
       "/api/me/teams/T1/members/U1/role", R"({"role":"writer"})"},
      {{"team", "member", "remove", "T1", "U1"}, "POST", "/api/me/teams/T1/members/U1/remove", "{}"},
      {{"team", "transfer-owner", "T1", "U1"}, "POST", "/api/me/teams/T1/transfer-owner",
       R"({"user_id":"U1"})"},
      // Values travel as typed, each one path segment however it is spelled.
      {{"team", "members", "T/1"}, "GET", "/api/me/teams/T%2F1/members", ""},
      {{"team", "create", " demo ", ""}, "POST", "/api/me/teams", R"({"slug":" demo ","name":""})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    // auth_ keeps counting across the loop, so each case compares against its own starting count.
    const std::size_t before = auth_.request_count();
    run(c.args);
    // This uses ASSERT rather than EXPECT, because without a new request last_request would
    // describe an earlier case.
    ASSERT_EQ(auth_.request_count(), before + 1);
    const RecordedRequest req = auth_.last_request();
    EXPECT_EQ(req.method, c.method);
    EXPECT_EQ(req.path, c.path);
    // Reads and changes alike send no query, the sandbox token as bearer and no idempotency key.
    EXPECT_EQ(req.query, std::nullopt);
    EXPECT_EQ(req.body, c.body);
    EXPECT_EQ(req.header("authorization"), "Bearer tok");
    EXPECT_EQ(req.header("idempotency-key"), std::nullopt);
  }
}

TEST_F(TeamCommands, IdsThatWouldAddressAnotherResourceSendNothing) {
  // These ids are ".." and "." or empty. Exit status 1, not the parser's 2, shows they pass
  // parsing and are refused before any request is made.
  const std::vector<std::string> lines[] = {
      {"team", "members", ".."},
      {"team", "members", ""},
      {"team", "invites", "."},
      {"team", "invite", "revoke", ".."},
      {"team", "member", "remove", "T1", ""},
      {"team", "transfer-owner", "..", "U1"},
  };
  for (const std::vector<std::string>& args : lines) {
    SCOPED_TRACE(joined(args));
    const OrvelRun r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("refusing path segment"), std::string::npos) << r.err;
  }
  EXPECT_EQ(auth_.request_count(), 0u);
}

TEST_F(TeamCommands, ListWritesTheTeamsArrayAlone) {
  // The reply has team members in a non-sorted order and a sibling "next" field.
  auth_.on("GET", "/api/me/teams",
           FakeReply::json(200, R"({"teams":[{"slug":"b","id":"2"},{"slug":"a"}],"next":"c"})"));
  const OrvelRun r = run({"team", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Only the array is written, indented by two spaces with members in reply order, and "next" is
  // dropped.
  EXPECT_EQ(r.out, "[\n  {\n    \"slug\": \"b\",\n    \"id\": \"2\"\n  },\n  {\n    \"slug\": \"a\"\n  }\n]\n");

  auth_.on("GET", "/api/me/teams", FakeReply::json(200, R"({"teams":[]})"));
  // An empty array writes "[]" and a newline.
  EXPECT_EQ(run({"team", "list"}).out, "[]\n");
}

TEST_F(TeamCommands, ListWithoutATeamsArrayFailsAndWritesNothing) {
  // Each body is served with status 200, so only the missing teams array causes the failure.
  for (const char* body : {R"({"teams":{"slug":"a"}})", R"({"items":[]})", "[]", ""}) {
    SCOPED_TRACE(body);
    auth_.on("GET", "/api/me/teams", FakeReply::json(200, body));
    const OrvelRun r = run({"team", "list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: unexpected /api/me/teams response: missing teams array\n");
  }
}

// Every case re-registers its route, so a later on() for the same method and path replaces the
// earlier reply.
TEST_F(TeamCommands, AnySuccessStatusMakesTheChangeAndWhatTheReplyHoldsIsShown) {
  struct Case {
    std::vector<std::string> args;
    const char* method;
    const char* path;
    int status;
    const char* body;
    int exit;
    const char* out;
    const char* err;
  };
  // Failures exit 1 with nothing on stdout. The 403 body's error field and the 409 body's message
  // field each end the error line.
  const Case cases[] = {
      // Any success status makes the change, and the record it brings is
      // written whichever it is.
      {{"team", "create", "demo", "Demo"}, "POST", "/api/me/teams", 201, R"({"id":"T9","slug":"demo"})", 0,
       "{\n  \"id\": \"T9\",\n  \"slug\": \"demo\"\n}\n", ""},
      {{"team", "list"}, "GET", "/api/me/teams", 403, R"({"error":"not yours"})", 1, "",
       "Error: the auth host returned 403: not yours\n"},
      {{"team", "member", "remove", "T1", "U1"}, "POST", "/api/me/teams/T1/members/U1/remove", 204, "", 0,
       "{\n  \"status\": \"removed\"\n}\n", ""},
      // A removal has no record: it is told done whatever the reply holds.
      {{"team", "member", "remove", "T1", "U1"}, "POST", "/api/me/teams/T1/members/U1/remove", 200,
       R"({"status":"removed"})", 0, "{\n  \"status\": \"removed\"\n}\n", ""},
      {{"team", "member", "remove", "T1", "U1"}, "POST", "/api/me/teams/T1/members/U1/remove", 200, "{}", 0,
       "{\n  \"status\": \"removed\"\n}\n", ""},
      // A 200 without a body has no record to write.
      {{"team", "invite", "revoke", "I1"}, "POST", "/api/me/team-invites/I1/revoke", 200, "", 0, "",
       "warning: the invitation was revoked (the auth host answered 200), but what it recorded is not shown: the "
       "reply is empty; see it with `orvel team invites`\n"},
      {{"team", "invite", "revoke", "I1"}, "POST", "/api/me/team-invites/I1/revoke", 204, "", 0, "",
       "warning: the invitation was revoked (the auth host answered 204), but what it recorded is not shown: the "
       "reply is empty; see it with `orvel team invites`\n"},
      {{"team", "invite", "revoke", "I1"}, "POST", "/api/me/team-invites/I1/revoke", 202, R"({"id":"I1"})", 0,
       "{\n  \"id\": \"I1\"\n}\n", ""},
      {{"team", "invite", "revoke", "I1"}, "POST", "/api/me/team-invites/I1/revoke", 409, R"({"message":"used"})", 1,
       "", "Error: the auth host returned 409: used\n"},
      {{"team", "transfer-owner", "T1", "U1"}, "POST", "/api/me/teams/T1/transfer-owner", 200,
       R"({"z":1,"a":[true,null]})", 0, "{\n  \"z\": 1,\n  \"a\": [\n    true,\n    null\n  ]\n}\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args) + " answered " + std::to_string(c.status));
    // FakeReply::json is given the case's raw body, including "" for the empty replies.
    auth_.on(c.method, c.path, FakeReply::json(c.status, c.body));
    const OrvelRun r = run(c.args);
    EXPECT_EQ(r.status, c.exit);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(TeamCommands, JsonFlagChangesNothing) {
  // --json is placed before the group, and for this read the output must be identical with and
  // without it.
  auth_.on("GET", "/api/me/teams/T1/members",
           FakeReply::json(200, R"({"members":[{"user_id":"U1","role":"admin"}]})"));
  const OrvelRun plain = run({"team", "members", "T1"});
  // Both runs hit the same registered reply, so any difference would come from the flag.
  const OrvelRun json = run({"--json", "team", "members", "T1"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_NE(plain.out, "");
  EXPECT_EQ(json.out, plain.out);
  EXPECT_EQ(json.status, 0);
}

TEST_F(TeamCommands, AnAgentPersonaIsRefusedUnlessATokenIsInForce) {
  // With ORVEL_AGENT set and the token removed, every listed command must fail with exit 1 before
  // any request.
  sandbox_.set_env("ORVEL_AGENT", "bot");
  sandbox_.set_env("ORVEL_TOKEN", std::nullopt);
  const std::vector<std::string> lines[] = {
      {"team", "list"},
      {"team", "create", "demo", "Demo"},
      {"team", "invite", "send", "T1", "a@b"},
      {"team", "invites"},
      {"team", "members", "T1"},
      {"team", "member", "remove", "T1", "U1"},
      {"team", "transfer-owner", "T1", "U1"},
  };
  for (const std::vector<std::string>& args : lines) {
    SCOPED_TRACE(joined(args));
    const OrvelRun r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: operator action \xE2\x80\x94 run without ORVEL_AGENT\n");
  }
  EXPECT_EQ(auth_.request_count(), 0u);

  // With the token back, the same agent persona lists teams and the token is still sent as bearer.
  sandbox_.set_env("ORVEL_TOKEN", "tok");
  auth_.on("GET", "/api/me/teams", FakeReply::json(200, R"({"teams":[]})"));
  const OrvelRun r = run({"team", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[]\n");
  EXPECT_EQ(auth_.last_request().header("authorization"), "Bearer tok");
}

}  // namespace
}  // namespace orvel::testing
