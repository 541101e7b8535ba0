// The `persona` verbs that read and change one persona, and `persona create`,
// through the real binary against a loopback auth host: what goes on the
// wire (path, body bytes, Idempotency-Key) and what is printed.

#include <algorithm>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/base/subprocess.h"
#include "lib/base/uuid.h"
#include "test/support/fake_service.h"
#include "test/support/orvel_run.h"
#include "test/support/pty.h"

namespace orvel {
namespace {

using ::testing::HasSubstr;
using testing::FakeReply;
using testing::FakeService;
using testing::OrvelRun;
using testing::RecordedRequest;
using testing::run_orvel;
using testing::Sandbox;
using Json = nlohmann::ordered_json;

// Ids and slugs differ ("p-alpha" against "alpha"), so a test can tell whether an argument was
// matched as an id or as a slug; the compact form lets the list test show that the output is
// re-indented.
constexpr const char* kPersonas =
    R"([{"id":"p-alpha","slug":"alpha","email":"a@example.com"},)"
    R"({"id":"p-beta","slug":"beta","email":"b@example.com"}])";

// The refusal must appear in stderr whenever an agent session runs a verb reserved for the
// operator; the bytes are matched exactly as written.
constexpr const char* kOperatorRefusal = "operator action \xE2\x80\x94 run without ORVEL_AGENT";

// Each test starts with ORVEL_TOKEN "tok" and the two-persona list registered; service_ records
// every request, so tests can count exactly what went on the wire.
class PersonaCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox_.use_services(service_);
    sandbox_.set_env("ORVEL_TOKEN", "tok");
    service_.on("GET", "/api/me/personas", FakeReply::json(200, kPersonas));
  }

  OrvelRun run(std::vector<std::string> args) { return run_orvel(sandbox_, args); }

  // The agent environment of a session acting as `agent`, with the user's own
  // credential in the file store for the verbs that ignore the agent.
  void act_as_agent(const std::string& agent) {
    // The environment token is removed so that verbs run under the agent cannot use it; `auth set`
    // puts "user-tok" into the file store instead.
    sandbox_.set_env("ORVEL_TOKEN", std::nullopt);
    OrvelRun set = run({"auth", "set", "user-tok"});
    ASSERT_EQ(set.status, 0) << set.err;
    // The agent is set last, so the `auth set` above ran with no agent in its environment.
    sandbox_.set_env("ORVEL_AGENT", agent);
  }

  // Method and path of every recorded request, in order, so a test can assert the whole sequence,
  // such as a single lookup GET.
  std::vector<std::string> request_lines() const {
    std::vector<std::string> lines;
    for (const RecordedRequest& r : service_.requests()) lines.push_back(r.method + " " + r.path);
    return lines;
  }

  Sandbox sandbox_;
  FakeService service_;
};

TEST_F(PersonaCommands, ListWritesTheReplyPrettyWithOrWithoutJson) {
  const std::string pretty =
      "[\n"
      "  {\n    \"id\": \"p-alpha\",\n    \"slug\": \"alpha\",\n    \"email\": \"a@example.com\"\n  },\n"
      "  {\n    \"id\": \"p-beta\",\n    \"slug\": \"beta\",\n    \"email\": \"b@example.com\"\n  }\n"
      "]\n";
  // Text mode and --json must give the same two-space-indented rendering of the reply.
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "text");
    OrvelRun list = json ? run({"--json", "persona", "list"}) : run({"persona", "list"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, pretty);
  }
  EXPECT_EQ(service_.last_request().header("authorization"), "Bearer tok");

  // On a 401 the error quotes the reply's "message" member, and stdout stays empty.
  service_.on("GET", "/api/me/personas", FakeReply::json(401, R"({"message":"token expired"})"));
  OrvelRun refused = run({"persona", "list"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_THAT(refused.err, HasSubstr("Error: the auth host returned 401: token expired"));
}

// Show finds the persona through the list GET and prints only the matching element.
TEST_F(PersonaCommands, ShowMatchesTheIdOnlyAndWritesThatPersonaAlone) {
  OrvelRun shown = run({"persona", "show", "p-beta"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out,
            "{\n  \"id\": \"p-beta\",\n  \"slug\": \"beta\",\n  \"email\": \"b@example.com\"\n}\n");

  // A slug names a persona elsewhere, never here.
  for (const char* missing : {"beta", "p-gamma", "P-BETA"}) {
    SCOPED_TRACE(missing);
    OrvelRun not_found = run({"persona", "show", missing});
    EXPECT_EQ(not_found.status, 1);
    EXPECT_EQ(not_found.out, "");
    EXPECT_THAT(not_found.err, HasSubstr(std::string("Error: persona not found: ") + missing));
  }
}

// The reply's JSON, shown to a person or under --json, carries no character a
// terminal acts on: each is escaped, so the text still reads back as the
// same value, and letters of any script stay as they are.
TEST_F(PersonaCommands, ShownJsonEscapesWhatATerminalActsOn) {
  // display_name holds control and direction-changing characters; email holds accented, CJK, emoji
  // and combining characters, which must pass through unescaped.
  const Json persona = {{"id", "p-beta"},
                        {"slug", "beta"},
                        {"display_name", "Be\u009b" "2J\u202eta\x7f"},
                        {"email", "caf\u00e9+\u65e5\u672c\U0001f389e\u0301@example.com"}};
  service_.on("GET", "/api/me/personas", FakeReply::json(200, Json::array({persona}).dump()));
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "text");
    OrvelRun shown = json ? run({"--json", "persona", "show", "p-beta"}) : run({"persona", "show", "p-beta"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_THAT(shown.out, HasSubstr(R"("display_name": "Be\u009b2J\u202eta\u007f")"));
    EXPECT_THAT(shown.out, HasSubstr("\"email\": \"caf\u00e9+\u65e5\u672c\U0001f389e\u0301@example.com\""));
    // None of the three characters may appear unescaped anywhere in the output.
    for (std::string_view raw : {"\xc2\x9b", "\xe2\x80\xae", "\x7f"})
      EXPECT_EQ(shown.out.find(raw), std::string::npos);
    // Parsing the output gives back the original value, so the escaping loses nothing.
    EXPECT_EQ(Json::parse(shown.out), persona);
  }
}

TEST_F(PersonaCommands, ShowOfAnotherPersonaIsRefusedToAnAgentAfterTheLookup) {
  // An agent acting as "alpha" asks for persona "beta".
  act_as_agent("alpha");
  OrvelRun refused = run({"persona", "show", "p-beta"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_THAT(refused.err, HasSubstr(kOperatorRefusal));
  // The refusal comes after the lookup: the one list GET was made, with the user's stored token,
  // and nothing else.
  EXPECT_EQ(request_lines(), std::vector<std::string>{"GET /api/me/personas"});
  EXPECT_EQ(service_.last_request().header("authorization"), "Bearer user-tok");

  // The agent's own persona is shown normally.
  OrvelRun own = run({"persona", "show", "p-alpha"});
  EXPECT_EQ(own.status, 0) << own.err;

  // An explicit token is the user's decision: the guard lets it through.
  sandbox_.set_env("ORVEL_TOKEN", "tok");
  OrvelRun with_token = run({"persona", "show", "p-beta"});
  ASSERT_EQ(with_token.status, 0) << with_token.err;
  EXPECT_EQ(Json::parse(with_token.out)["slug"], "beta");
}

TEST_F(PersonaCommands, VerifyAndUnarchivePostToTheListedIdWithoutAKey) {
  // "alpha" is a listed slug, so it is resolved to the id "p-alpha" for the path.
  service_.on("POST", "/api/me/personas/p-alpha/email-verification/verify",
              FakeReply::json(200, R"({"status":"verified"})"));
  OrvelRun verified = run({"persona", "verify", "alpha", "--token", "t"});
  ASSERT_EQ(verified.status, 0) << verified.err;
  EXPECT_EQ(verified.out, "{\n  \"status\": \"verified\"\n}\n");
  RecordedRequest post = service_.last_request();
  // Verify sends only the token, and neither verify nor unarchive sends an Idempotency-Key.
  EXPECT_EQ(post.body, R"({"token":"t"})");
  EXPECT_EQ(post.header("idempotency-key"), std::nullopt);

  // Neither a listed slug nor a listed id: the text is the id, one segment.
  service_.on("POST", "/api/me/personas/p%20x%2Fy/email-verification/verify",
              FakeReply::json(200, "{}"));
  // "p x/y" is encoded into one path segment, the space as %20 and the slash as %2F, so it cannot
  // add a segment to the path.
  OrvelRun unlisted = run({"persona", "verify", "p x/y", "--token", "t"});
  EXPECT_EQ(unlisted.status, 0) << unlisted.err;
  EXPECT_EQ(service_.last_request().path, "/api/me/personas/p%20x%2Fy/email-verification/verify");

  // Unarchive sends an empty JSON object as its body.
  service_.on("POST", "/api/me/personas/p-beta/unarchive", FakeReply::json(200, R"({"id":"p-beta"})"));
  OrvelRun unarchived = run({"persona", "unarchive", "p-beta"});
  ASSERT_EQ(unarchived.status, 0) << unarchived.err;
  EXPECT_EQ(service_.last_request().body, "{}");
  EXPECT_EQ(service_.last_request().header("idempotency-key"), std::nullopt);
}

// A persona named by its slug is shown by its id: a reply that could not be
// read names the command with the id the write went to.
TEST_F(PersonaCommands, AnUnreadReplyNamesTheShowOfTheListedId) {
  FakeReply cut = FakeReply::json(200, R"({"id":"p-alpha","status":"verified"})");
  // Cutting the body after 5 bytes leaves JSON that cannot be parsed; the second write gets an
  // HTML text reply instead.
  cut.cut_body_after = 5;
  const struct {
    std::vector<std::string> args;
    std::string path;
    FakeReply reply;
  } writes[] = {
      {{"persona", "verify", "alpha", "--token", "t"}, "/api/me/personas/p-alpha/email-verification/verify", cut},
      {{"persona", "unarchive", "alpha"}, "/api/me/personas/p-alpha/unarchive", FakeReply::text(200, "<html>ok")},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.path);
    service_.on("POST", w.path, w.reply);
    OrvelRun r = run(w.args);
    // The write is still counted as done: exit status 0 with empty stdout and a warning on stderr.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("(the auth host answered 200), but its reply could not be read, so what it "
                                 "recorded is not shown: "));
    // Although "alpha" was typed, the hint names the resolved id.
    EXPECT_TRUE(r.err.ends_with("; see it with `orvel persona show p-alpha`\n")) << r.err;
    // The whole warning is one line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST_F(PersonaCommands, VerifyOfAnotherPersonaIsRefusedToAnAgentBeforeThePost) {
  // An agent acting as "beta" tries to verify "alpha"; only the lookup GET goes out, never the
  // POST.
  act_as_agent("beta");
  OrvelRun refused = run({"persona", "verify", "alpha", "--token", "t"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr(kOperatorRefusal));
  EXPECT_EQ(request_lines(), std::vector<std::string>{"GET /api/me/personas"});
}

TEST_F(PersonaCommands, ArchiveSendsAFreshVersion7OperationIdAsBodyAndKey) {
  service_.on("POST", "/api/me/personas/p1/archive", FakeReply::json(200, R"({"archived":true})"));
  // "orvel-", then a version-7 UUID in lowercase hyphenated form.
  const auto has_op_form = [](const std::string& op) {
    // min keeps substr from throwing when op is shorter than the 6-character prefix; such an op
    // then fails the size check.
    const std::string uuid = op.substr(std::min<std::size_t>(op.size(), 6));
    // Character 14 of the UUID is its version digit, which must be '7', and character 19 its
    // variant digit, which must be one of 8, 9, a or b.
    return op.size() == 42 && op.starts_with("orvel-") && parse_uuid(uuid).ok() &&
           uuid.find_first_not_of("0123456789abcdef-") == std::string::npos && uuid[14] == '7' &&
           std::string_view("89ab").find(uuid[19]) != std::string_view::npos;
  };
  std::vector<std::string> ops;
  // Two runs with no given id must each send a well-formed id, and the two ids must differ.
  for (int i = 0; i < 2; ++i) {
    OrvelRun archived = run({"persona", "archive", "p1"});
    ASSERT_EQ(archived.status, 0) << archived.err;
    EXPECT_EQ(archived.out, "{\n  \"archived\": true\n}\n");
    RecordedRequest post = service_.last_request();
    Json body = Json::parse(post.body);
    // The body holds client_operation_id alone, and the same string is sent as the
    // Idempotency-Key.
    ASSERT_EQ(body.size(), 1u) << post.body;
    const std::string op = body.value("client_operation_id", "");
    EXPECT_TRUE(has_op_form(op)) << op;
    EXPECT_EQ(post.header("idempotency-key"), op);
    ops.push_back(op);
  }
  EXPECT_NE(ops[0], ops[1]);

  // A given id is sent verbatim, inner spaces included, in both the body and the header; the three
  // archive POSTs in total show that archive makes no list GET.
  OrvelRun given = run({"persona", "archive", "p1", "--client-operation-id", "X  y"});
  ASSERT_EQ(given.status, 0) << given.err;
  EXPECT_EQ(service_.last_request().body, R"({"client_operation_id":"X  y"})");
  EXPECT_EQ(service_.last_request().header("idempotency-key"), "X  y");
  // No lookup: the id goes out as typed.
  EXPECT_EQ(service_.request_count(), 3u);
}

TEST_F(PersonaCommands, AnIdThatIsNoSegmentOfItsOwnIsRefusedBeforeAnyRequest) {
  // "..", "." and "" would not stand as a path segment of their own, so each is refused and no
  // request is ever sent.
  for (const char* id : {"..", ".", ""}) {
    SCOPED_TRACE(std::string("\"") + id + "\"");
    OrvelRun refused = run({"persona", "archive", id});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_THAT(refused.err, HasSubstr("Error: "));
  }
  EXPECT_EQ(service_.request_count(), 0u);
}

class PersonaCreate : public PersonaCommands {
 protected:
  // The create reply returns id "p-new", and the verification route is registered under that id,
  // because the second request's path is built from the id in the first reply.
  void SetUp() override {
    PersonaCommands::SetUp();
    service_.on("POST", "/api/me/personas",
                FakeReply::json(200, R"({"id":"p-new","slug":"scout","state":"created"})"));
    service_.on("POST", "/api/me/personas/p-new/email-verification",
                FakeReply::json(200, R"({"status":"verification_pending"})"));
  }

  OrvelRun create(std::vector<std::string> extra) {
    // The slug, display name and email are always given, so only the extra flags vary between
    // tests.
    std::vector<std::string> args = {"persona",        "create",  "scout", "--display-name",
                                     "Scout",          "--email", "s@example.com"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args);
  }
};

TEST_F(PersonaCreate, SendsBothRequestsUnderTheirOwnKeysAndPrintsThePlan) {
  OrvelRun created = create({"--icon", "scribe", "--client-operation-id", "op-1"});
  ASSERT_EQ(created.status, 0) << created.err;
  std::vector<RecordedRequest> requests = service_.requests();
  // Exactly two requests go out, the create first and then the verification.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method + " " + requests[0].path, "POST /api/me/personas");
  // Body members follow the order slug, display_name, email, icon_key, client_operation_id.
  EXPECT_EQ(requests[0].body,
            R"({"slug":"scout","display_name":"Scout","email":"s@example.com","icon_key":"scribe",)"
            R"("client_operation_id":"op-1"})");
  EXPECT_EQ(requests[0].header("idempotency-key"), "op-1");
  EXPECT_EQ(requests[1].method + " " + requests[1].path,
            "POST /api/me/personas/p-new/email-verification");
  // The verification key is the create key with ":email-verification" appended, so "op-1" gives
  // "op-1:email-verification".
  EXPECT_EQ(requests[1].body, R"({"client_operation_id":"op-1:email-verification"})");
  EXPECT_EQ(requests[1].header("idempotency-key"), "op-1:email-verification");

  // The printed plan holds both replies and both operation ids; it is compared byte for byte with
  // a two-space dump, so the member order matters too.
  Json plan = Json::parse(created.out);
  EXPECT_EQ(plan["persona"], Json::parse(R"({"id":"p-new","slug":"scout","state":"created"})"));
  EXPECT_EQ(plan["verification"], Json::parse(R"({"status":"verification_pending"})"));
  EXPECT_EQ(plan["operation_ids"],
            Json::parse(R"({"persona_create":"op-1","email_verification":"op-1:email-verification"})"));
  EXPECT_EQ(created.out, plan.dump(2) + "\n");
}

TEST_F(PersonaCreate, WithoutAnIconOrAGivenIdTheKeysStillPair) {
  OrvelRun created = create({});
  ASSERT_EQ(created.status, 0) << created.err;
  std::vector<RecordedRequest> requests = service_.requests();
  ASSERT_EQ(requests.size(), 2u);
  Json body = Json::parse(requests[0].body);
  std::vector<std::string> members;
  for (const auto& [key, value] : body.items()) members.push_back(key);
  // With no --icon, icon_key is left out of the body altogether rather than sent empty.
  EXPECT_EQ(members, (std::vector<std::string>{"slug", "display_name", "email", "client_operation_id"}));
  const std::string op = body["client_operation_id"];
  EXPECT_THAT(op, ::testing::StartsWith("orvel-"));
  EXPECT_EQ(requests[0].header("idempotency-key"), op);
  // A generated id is still paired: the verification key is that id plus ":email-verification".
  EXPECT_EQ(requests[1].header("idempotency-key"), op + ":email-verification");
}

TEST_F(PersonaCreate, AFailedCreateSendsNoVerification) {
  // The error tells the user to rerun with the same operation id; the case's cause is appended
  // after "Caused by:".
  const std::string created =
      "Error: persona \"scout\" was created, but no verification mail was requested; repeat the command with "
      "--client-operation-id op-1 to finish\n\nCaused by:\n    ";
  struct Case {
    const char* what;
    FakeReply reply;
    std::string error;
  } cases[] = {
      {"no id", FakeReply::json(200, R"({"slug":"scout"})"), created + "persona create response did not include id\n"},
      {"id not a string", FakeReply::json(200, R"({"id":7})"),
       created + "persona create response did not include id\n"},
      // Another success status creates the persona as well; only an id goes on.
      {"a 204", FakeReply::text(204, ""), created + "persona create response did not include id\n"},
      {"409", FakeReply::json(409, R"({"error":"persona_slug_taken"})"),
       "Error: the auth host returned 409: persona_slug_taken\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh service per case has no verification route, and a count of one shows that no second
    // request was sent.
    FakeService service;
    sandbox_.use_services(service);
    service.on("POST", "/api/me/personas", c.reply);
    OrvelRun failed = create({"--client-operation-id", "op-1"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, c.error);
    EXPECT_EQ(service.request_count(), 1u);
  }

  // A success whose reply cannot be read made the persona all the same.
  FakeService service;
  sandbox_.use_services(service);
  service.on("POST", "/api/me/personas", FakeReply::text(200, "made"));
  OrvelRun unread = create({"--client-operation-id", "op-1"});
  EXPECT_EQ(unread.status, 1);
  EXPECT_TRUE(unread.err.starts_with(created + "0: the auth host accepted POST " + service.base_url() +
                                     "/api/me/personas (the auth host answered 200), but its reply could not be "
                                     "read\n"))
      << unread.err;
  EXPECT_EQ(service.request_count(), 1u);
}

// The persona exists once the first request succeeded: a failure of the
// second says so, and how to finish under the same operation id.
TEST_F(PersonaCreate, AFailedVerificationRequestSaysThePersonaExists) {
  const std::string created =
      "Error: persona \"scout\" was created (id p-new), but its verification mail was not requested; repeat the "
      "command with --client-operation-id 'op 2' to finish\n\nCaused by:\n    ";
  FakeReply dropped;
  dropped.close_without_reply = true;
  const std::pair<FakeReply, std::string> cases[] = {
      {FakeReply::json(502, R"({"message":"mailer down"})"), "the auth host returned 502: mailer down\n"},
      {dropped, "0: the connection ended after the request was sent and before any reply, so the auth host may "
                "have applied it: look at what it holds now before sending it again\n"},
  };
  // Counts the create POSTs so far; each failing run must add exactly one.
  auto creations = [&] {
    std::size_t n = 0;
    for (const RecordedRequest& r : service_.requests()) n += r.path == "/api/me/personas";
    return n;
  };
  for (const auto& [reply, cause] : cases) {
    const std::size_t before = creations();
    // Each case puts its own failure on the verification route; the create route keeps its success
    // reply.
    service_.on("POST", "/api/me/personas/p-new/email-verification", reply);
    OrvelRun failed = create({"--client-operation-id", "op 2"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_TRUE(failed.err.starts_with(created + cause)) << failed.err;
    EXPECT_EQ(creations(), before + 1);
  }
}

// The wizard as a script or a person answers it: Enter at every question
// sends what the command line alone sends; the end of input at any question
// (a file of fewer answers, Ctrl-D at the terminal) and an input without line
// feeds end it before any request, whatever default the question has.
TEST_F(PersonaCreate, TheWizardSendsOnlyWhatWasAnswered) {
  // Both the wizard run and the plain run below use operation id "op-1", so their requests can be
  // compared field by field.
  const std::vector<std::string> wizard = {"persona", "create",        "scout", "--display-name", "Scout",
                                           "--email", "s@example.com", "--wizard", "--client-operation-id", "op-1"};
  // The plain run sends requests 0 and 1, the reference for the wizard's requests 2 and 3.
  const OrvelRun plain = create({"--client-operation-id", "op-1"});
  // Five input lines, each empty, a single space or a bare CR, are all taken as Enter.
  const OrvelRun asked = run_orvel(sandbox_, wizard, "\n \n\r\n\n\n");
  ASSERT_EQ(asked.status, 0) << asked.err;
  EXPECT_EQ(asked.out, plain.out);
  std::vector<RecordedRequest> requests = service_.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(requests[i + 2].path, requests[i].path);
    EXPECT_EQ(requests[i + 2].body, requests[i].body);
  }

  // Both inputs end at the key path question, so "scribe" is taken as an answer to the question
  // before it even without a trailing newline.
  const std::string no_key_answer =
      "Error: no answer: the input ended at \"Git certificate key path [defer/<path>]\"; nothing was changed\n";
  for (const char* input : {"scribe\n", "scribe"}) {
    const OrvelRun ended = run_orvel(sandbox_, wizard, input);
    EXPECT_EQ(ended.status, 1);
    EXPECT_TRUE(ended.err.ends_with(no_key_answer)) << ended.err;
  }

  // On a pseudo-terminal, wait for the "(auto): " prompt and type Ctrl-D; the wizard reports the
  // end of input at the icon question.
  const testing::TerminalRun ctrl_d = testing::run_on_terminal({.argv = {ORVEL_BINARY, "persona", "create", "scout",
                                                                          "--display-name", "Scout", "--email",
                                                                          "s@example.com", "--wizard"},
                                                                 .env = sandbox_.env(),
                                                                 .prompt = "(auto): ",
                                                                 .typed = "\x04"});
  EXPECT_EQ(ctrl_d.status, 1) << ctrl_d.screen;
  EXPECT_THAT(ctrl_d.screen, HasSubstr("Error: no answer: the input ended at \"Icon key"));

  // An answer past the bound names what it was read from: no terminal here.
  const std::string long_answer = (sandbox_.root() / "answers").string();
  // 65537 'a' characters and then a newline: one answer a single byte over the 64 KiB bound.
  std::ofstream(long_answer) << std::string((64 << 10) + 1, 'a') << "\n";
  // /dev/zero gives endless input with no source label; the file gets " (a file)"; and 70000 zero
  // bytes through a pipe exceed 65536 and get " (a pipe)".
  const std::pair<std::string, std::string> sources[] = {
      {"exec \"$0\" \"$@\" </dev/zero", ""},
      {"exec \"$0\" \"$@\" <" + long_answer, " (a file)"},
      {"/usr/bin/head -c 70000 /dev/zero | \"$0\" \"$@\"", " (a pipe)"},
  };
  for (const auto& [command, source] : sources) {
    SCOPED_TRACE(command);
    ProcessRequest endless;
    // ORVEL_BINARY becomes $0 for the shell and the wizard arguments become "$@", so each command
    // runs the binary with its own stdin.
    endless.argv = {"/bin/sh", "-c", command, ORVEL_BINARY};
    endless.argv.insert(endless.argv.end(), wizard.begin(), wizard.end());
    endless.env = sandbox_.env();
    endless.stdout_mode = OutputMode::Capture;
    endless.stderr_mode = OutputMode::Capture;
    Result<ProcessOutput> ran = run_process(endless);
    ASSERT_TRUE(ran) << ran.error().report();
    EXPECT_EQ(ran->exit_code, 1);
    EXPECT_TRUE(ran->err.ends_with("\n\nCaused by:\n    0: read answer from standard input" + source +
                                   "\n    1: input is longer than 65536 bytes\n"))
        << ran->err;
  }
  // Still four: no run that ended at a question or at the bound sent anything.
  EXPECT_EQ(service_.request_count(), 4u);
}

TEST_F(PersonaCreate, InputErrorsEndTheCommandBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"persona", "create", "scout", "--display-name", "Scout"},
       "missing --email; pass --wizard to be prompted or supply it explicitly"},
      {{"persona", "create", "--wizard", "--no-input"}, "--wizard cannot be combined with --no-input"},
      {{"persona", "create", "  ", "--display-name", "Scout", "--email", "s@example.com"},
       "missing slug; pass --wizard to be prompted or supply it explicitly"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    OrvelRun refused = run(c.args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err, HasSubstr(std::string("Error: ") + c.error));
  }
  // No request at all, not even the list GET, is made for any of these cases.
  EXPECT_EQ(service_.request_count(), 0u);
}

TEST_F(PersonaCommands, EnsureIsHandedToTheProvisioningRun) {
  OrvelRun ensure = run({"persona", "ensure"});
  EXPECT_EQ(ensure.status, 1);
  // With no positional slug, no ORVEL_AGENT and no --harness there is nothing to provision, and no
  // request is made.
  EXPECT_THAT(ensure.err, HasSubstr("Error: no persona slug: pass one positionally, set ORVEL_AGENT, "
                                    "or pass --harness"));
  EXPECT_EQ(service_.request_count(), 0u);
}

// A reading fails on any status but its own; a write the auth host took with
// another success status is done, and shows the record that status brought.
TEST_F(PersonaCommands, AnyStatusButTheExpectedOneFailsAReadingAndAcceptsAWrite) {
  struct Verb {
    std::vector<std::string> args;
    const char* method;
    // For show this is the list GET, since show reads the persona from the list.
    const char* path;  // the request whose status decides
    // Null for the reads; for a write, the warning text printed when the reply is empty.
    const char* accepted = nullptr;  // a write's warning
  } verbs[] = {
      {{"persona", "list"}, "GET", "/api/me/personas"},
      {{"persona", "show", "p-alpha"}, "GET", "/api/me/personas"},
      {{"persona", "verify", "alpha", "--token", "t"}, "POST",
       "/api/me/personas/p-alpha/email-verification/verify", "the email of persona p-alpha was verified"},
      {{"persona", "unarchive", "alpha"}, "POST", "/api/me/personas/p-alpha/unarchive",
       "persona p-alpha was unarchived"},
      {{"persona", "archive", "p-alpha"}, "POST", "/api/me/personas/p-alpha/archive", "persona p-alpha was archived"},
  };
  struct Outcome {
    FakeReply reply;
    const char* error;
  } outcomes[] = {
      {FakeReply::json(201, R"({"id":"p-alpha","message":"created instead"})"),
       "Error: the auth host returned 201: created instead"},
      {FakeReply::json(204, ""), "Error: the auth host returned 204: unexpected response"},
  };
  for (const Verb& verb : verbs) {
    for (const Outcome& status : outcomes) {
      SCOPED_TRACE(verb.args[1] + " " + status.error);
      // A fresh service per pair, so last_request below is certain to come from this run.
      FakeService service;
      sandbox_.use_services(service);
      service.on("GET", "/api/me/personas", FakeReply::json(200, kPersonas));
      service.on(verb.method, verb.path, status.reply);
      OrvelRun failed = run(verb.args);
      // The request whose status decides must be the last one sent: nothing follows it.
      EXPECT_EQ(service.last_request().path, verb.path);
      if (verb.accepted) {
        // A write's record prints whatever success status brought it; an
        // empty reply has none, and the warning says so.
        EXPECT_EQ(failed.status, 0) << failed.err;
        // The 204 brings an empty body, so nothing is printed and the warning points to show with
        // the id.
        if (status.reply.body.empty()) {
          EXPECT_EQ(failed.out, "");
          EXPECT_EQ(failed.err, std::string("warning: ") + verb.accepted + " (the auth host answered " +
                                    std::to_string(status.reply.status) +
                                    "), but what it recorded is not shown: the reply is empty; see it with "
                                    "`orvel persona show p-alpha`\n");
        } else {
          // The 201's body is printed as the write's record, with no warning.
          EXPECT_EQ(failed.out, "{\n  \"id\": \"p-alpha\",\n  \"message\": \"created instead\"\n}\n");
          EXPECT_EQ(failed.err, "");
        }
        continue;
      }
      // For a reading, both 201 and 204 are failures with status 1 and no output.
      EXPECT_EQ(failed.out, "");
      EXPECT_EQ(failed.status, 1);
      EXPECT_THAT(failed.err, HasSubstr(status.error));
    }
  }
}

TEST_F(PersonaCommands, UnderAnAgentOperatorVerbsAreRefusedWhileListRunsAsTheUser) {
  // Archive and create are refused before any request; list still runs, using the user's stored
  // token.
  act_as_agent("alpha");
  for (std::vector<std::string> args : {
           std::vector<std::string>{"persona", "archive", "p-alpha"},
           std::vector<std::string>{"persona", "create", "scout", "--display-name", "Scout", "--email",
                                    "s@example.com"},
       }) {
    SCOPED_TRACE(args[1]);
    OrvelRun refused = run(args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err, HasSubstr(kOperatorRefusal));
  }
  EXPECT_EQ(service_.request_count(), 0u);

  OrvelRun list = run({"persona", "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(service_.last_request().header("authorization"), "Bearer user-tok");
}

}  // namespace
}  // namespace orvel
