// Browser access for a persona, merge grants and a persona's machine tokens,
// through the real binary. One loopback service plays the auth host under
// /auth and the code-review API under /review, so every request shows which
// base it went to.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test/support/fake_auth_host.h"
#include "test/support/fake_service.h"
#include "test/support/orvel_run.h"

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

// This is the refusal text an operator-only verb prints when ORVEL_AGENT is set; the tests match
// it as a substring of standard error.
constexpr const char* kOperator = "operator action \xE2\x80\x94 run without ORVEL_AGENT";
// browse prints these lines right after the login URL, with or without a browser being opened.
constexpr const char* kInstructions =
    "The page shows an approval code. The parent user approves it with:\n\n"
    "    orvel persona browse-approve <code> --persona <slug>\n\n"
    "Once approved, that browser is signed in as the persona.\n";
// SetUp's persona list maps slug alpha to id p-alpha, so any command naming alpha resolves to this
// token path.
constexpr const char* kTokens = "/auth/api/me/personas/p-alpha/machine-tokens";
constexpr const char* kAuthorize = "/auth/api/me/persona-browser/authorize";
// The /review prefix comes from ORVEL_BASE_URL in SetUp; o/a is the repository every merge-grant
// case uses.
constexpr const char* kGrants = "/review/v1/repos/o/a/persona-merge-grants";

// The file is read in binary so its bytes come back unchanged.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class PersonaAccess : public ::testing::Test {
 protected:
  // Both base URLs point at the one fake service under different prefixes, so a recorded path
  // alone shows which API a request used.
  void SetUp() override {
    sandbox_.use_services(service_);
    sandbox_.set_env("ORVEL_AUTH_BASE_URL", service_.base_url() + "/auth");
    sandbox_.set_env("ORVEL_BASE_URL", service_.base_url() + "/review");
    // Until act_as_agent clears it, every run carries this user token from the environment.
    sandbox_.set_env("ORVEL_TOKEN", "tok");
    // The persona with id ".." under slug dots is used only by NoSegmentOfItsOwnLeavesTheMachine.
    service_.on("GET", "/auth/api/me/personas",
                FakeReply::json(200, R"([{"id":"p-alpha","slug":"alpha"},{"id":"p-beta","slug":"beta"},)"
                                     R"({"id":"..","slug":"dots"}])"));
  }

  OrvelRun run(std::vector<std::string> args) { return run_orvel(sandbox_, args); }

  // The token is stored with `auth set` after ORVEL_TOKEN is cleared, so later runs send Bearer
  // user-tok. ORVEL_AGENT is set only after that.
  void act_as_agent(const std::string& agent) {
    sandbox_.set_env("ORVEL_TOKEN", std::nullopt);
    OrvelRun set = run({"auth", "set", "user-tok"});
    // ASSERT only returns from this helper; the calling test keeps running after a failed `auth
    // set`.
    ASSERT_EQ(set.status, 0) << set.err;
    sandbox_.set_env("ORVEL_AGENT", agent);
  }

  // Tests call this again per case, relying on a later on() for the same route to take over the
  // reply.
  void tokens(std::string body) { service_.on("GET", kTokens, FakeReply::json(200, std::move(body))); }

  // Each recorded request becomes "METHOD path" so its order can be compared as a whole list.
  std::vector<std::string> request_lines() const {
    std::vector<std::string> lines;
    for (const RecordedRequest& r : service_.requests()) lines.push_back(r.method + " " + r.path);
    return lines;
  }

  Sandbox sandbox_;
  FakeService service_;
};

// The cases show that repeated trailing slashes on the base collapse into one separator. Without
// --return-to, the return target is the base host with a leading `auth.` label dropped; a given
// --return-to is form-encoded, so blank becomes + and & becomes %26.
TEST_F(PersonaAccess, BrowsePrintsTheLoginPageAndSendsNothing) {
  struct Case {
    const char* base;
    std::vector<std::string> extra;
    const char* url;
  } cases[] = {
      {"https://auth.example.test/", {},
       "https://auth.example.test/agent-login?return_to=https%3A%2F%2Fexample.test%2F"},
      {"https://id.example.test//", {},
       "https://id.example.test/agent-login?return_to=https%3A%2F%2Fid.example.test%2F"},
      {"https://auth.example.test", {"--return-to", "a b&c"},
       "https://auth.example.test/agent-login?return_to=a+b%26c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    // Each case overrides SetUp's auth base; nothing is fetched, so the fake host is not needed.
    sandbox_.set_env("ORVEL_AUTH_BASE_URL", c.base);
    std::vector<std::string> args = {"persona", "browse", "--no-open"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    OrvelRun browse = run(args);
    ASSERT_EQ(browse.status, 0) << browse.err;
    EXPECT_EQ(browse.out, std::string(c.url) + "\n" + kInstructions);
  }
  // With --no-open, browse sends no request at all, not even the persona lookup.
  EXPECT_EQ(service_.request_count(), 0u);
}

// The stub writes its arguments to args_log, so one logged line shows the browser was started
// once, with the URL as its only argument.
TEST_F(PersonaAccess, BrowseHandsTheUrlToTheBrowserOnce) {
  const std::string stub = (sandbox_.root() / "browser").string();
  const std::filesystem::path args_log = sandbox_.root() / "browser-args";
  testing::write_browser_stub(stub, args_log.string());
  sandbox_.set_env("ORVEL_BROWSER", stub);
  // A reply is registered for the login page; the test checks only what browse prints and what the
  // stub logged.
  service_.on("GET", "/auth/agent-login", FakeReply::text(200, "code"));
  OrvelRun browse = run({"persona", "browse", "--return-to", "https://example.test/"});
  ASSERT_EQ(browse.status, 0) << browse.err;
  const std::string url =
      service_.base_url() + "/auth/agent-login?return_to=https%3A%2F%2Fexample.test%2F";
  EXPECT_EQ(browse.out, url + "\nOpening browser...\n" + kInstructions);
  // The URL the browser gets matches the printed one, with the same encoded return_to.
  EXPECT_EQ(read_file(args_log), url + "\n");
}

// The cases show how the token is picked. Without --token-id, it is the first row whose revoked_at
// is present and null: t0 has no revoked_at key and is skipped, and t2 wins over t3 by order. With
// --token-id, the named row is bound even when it is revoked.
TEST_F(PersonaAccess, BrowseApproveBindsTheTokenTheTableChooses) {
  struct Case {
    const char* what;
    const char* tokens;
    std::vector<std::string> extra;
    const char* bound;  // the token id sent, or null when the command fails
    const char* error;
  } cases[] = {
      {"the first active row, whatever the order",
       R"({"tokens":[{"id":"t1","label":"run-1","revoked_at":"2026-01-01T00:00:00Z"},)"
       R"({"id":"t0","label":"run-0"},{"id":"t2","label":"run-2","revoked_at":null},)"
       R"({"id":"t3","label":"run-3","revoked_at":null}]})",
       {}, "t2", nullptr},
      {"a revoked token by id",
       R"({"tokens":[{"id":"t1","label":"run-1","revoked_at":"2026-01-01T00:00:00Z"},)"
       R"({"id":"t2","label":"run-2","revoked_at":null}]})",
       {"--token-id", "t1"}, "t1", nullptr},
      {"a token of another persona", R"({"tokens":[{"id":"t2","label":"run-2","revoked_at":null}]})",
       {"--token-id", "t9"}, nullptr, "token t9 does not belong to this persona"},
      {"no active token",
       R"({"tokens":[{"id":"t1","label":"run-1","revoked_at":"x"},{"id":"t0","label":"run-0"}]})", {},
       nullptr, "persona has no active machine token; run `orvel persona ensure`"},
      {"a row without an id", R"({"tokens":[{"label":"run-2","revoked_at":null}]})", {}, nullptr,
       "token row is missing an id"},
      {"a row without a label", R"({"tokens":[{"id":"t2","label":7,"revoked_at":null}]})", {}, nullptr,
       "token t2 has no label; approvals bind to a labelled token \xE2\x80\x94 pass --token-id for a "
       "labelled one"},
      {"no tokens array", R"({"token":[]})", {}, nullptr,
       "unexpected token-list response: missing tokens array"},
  };
  // One authorize reply serves every case; a failing case never reaches it.
  service_.on("POST", kAuthorize, FakeReply::json(200, "{}"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tokens(c.tokens);
    // Requests pile up across cases, so counts are taken from this point.
    const std::size_t before = service_.request_count();
    std::vector<std::string> args = {"persona", "browse-approve", "CODE", "--persona", "alpha"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    OrvelRun approve = run(args);
    if (c.bound) {
      ASSERT_EQ(approve.status, 0) << approve.err;
      // A bound token costs three requests: the persona lookup, the token list and the authorize
      // POST.
      ASSERT_EQ(service_.request_count(), before + 3);
      EXPECT_EQ(Json::parse(service_.last_request().body)["source_token_id"], c.bound);
    } else {
      EXPECT_EQ(approve.status, 1);
      EXPECT_EQ(approve.out, "");
      EXPECT_THAT(approve.err, HasSubstr(std::string("Error: ") + c.error));
      // A failure stops after the lookup and the token list, before any POST.
      EXPECT_EQ(service_.request_count(), before + 2) << "nothing is authorized";
    }
  }
}

TEST_F(PersonaAccess, OnlyARunIdLabelIsBound) {
  // 26 + 26 + 10 letters and digits plus the four marks `._:-` give 66 characters; 62 x's bring
  // the label to 128, the longest that passes.
  const std::string allowed =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._:-" + std::string(62, 'x');
  // The 129-character case below relies on this length being exactly 128.
  ASSERT_EQ(allowed.size(), 128u);
  struct Case {
    std::string label;
    bool passes;
  } cases[] = {
      {allowed, true}, {"r", true}, {allowed + "x", false}, {"", false}, {"run/1", false},
      {"run 1", false}, {"run\xC3\xA9", false},
  };
  service_.on("POST", kAuthorize, FakeReply::json(200, "{}"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Building the reply with Json escapes each label into the JSON instead of splicing it into a
    // literal.
    Json list = {{"tokens", Json::array({{{"id", "t2"}, {"label", c.label}, {"revoked_at", nullptr}}})}};
    tokens(list.dump());
    OrvelRun approve = run({"persona", "browse-approve", "CODE", "--persona", "alpha"});
    if (c.passes) {
      ASSERT_EQ(approve.status, 0) << approve.err;
      EXPECT_EQ(service_.last_request().path, kAuthorize);
      continue;
    }
    EXPECT_EQ(approve.status, 1);
    // A refused label stops before the authorize POST, so the last request is the token list.
    EXPECT_NE(service_.last_request().path, kAuthorize);
    EXPECT_THAT(
        approve.err,
        HasSubstr("Error: this token's label (" + c.label +
                  ") cannot be an authorization run id: the approval records the label as the run, "
                  "and a run id may only carry letters, digits and . _ : - (1-128 of them). Bind a "
                  "token whose label names the RUN \xE2\x80\x94 `orvel persona ensure <slug> --label "
                  "<run-scoped-label>` mints one on a fresh token \xE2\x80\x94 and pass it with "
                  "--token-id."));
  }
}

// The code is trimmed of blanks and tabs on both sides, so " \tCODE-1 " is sent as CODE-1,
// together with the chosen token's id and label.
TEST_F(PersonaAccess, TheAuthorizationCarriesTheTrimmedCodeAndTheChosenToken) {
  tokens(R"({"tokens":[{"id":"t2","label":"run-2","revoked_at":null}]})");
  service_.on("POST", kAuthorize,
              FakeReply::json(200, R"({"request_id":"r1","return_to":"https://example.test/",)"
                                   R"("expires_at":"2026-12-15T00:00:00Z"})"));
  OrvelRun approve = run({"persona", "browse-approve", " \tCODE-1 ", "--persona", "alpha"});
  ASSERT_EQ(approve.status, 0) << approve.err;
  EXPECT_EQ(approve.out,
            "authorized: request r1 \xE2\x86\x92 https://example.test/ (session expires "
            "2026-12-15T00:00:00Z)\n");
  EXPECT_EQ(request_lines(), (std::vector<std::string>{"GET /auth/api/me/personas",
                                                       std::string("GET ") + kTokens,
                                                       std::string("POST ") + kAuthorize}));
  RecordedRequest post = service_.last_request();
  EXPECT_EQ(post.body, R"({"request_code":"CODE-1","source_token_id":"t2","label":"run-2"})");
  // The authorize POST carries no idempotency-key header.
  EXPECT_EQ(post.header("idempotency-key"), std::nullopt);
}

// A refusal is judged by its status; an approval by what its reply holds,
// whatever success status brought it: what was authorized is never a dash.
TEST_F(PersonaAccess, TheAuthorizationReplyIsJudgedByItsStatus) {
  // Every case binds t2 labelled run-2, so only the authorize reply varies.
  tokens(R"({"tokens":[{"id":"t2","label":"run-2","revoked_at":null}]})");
  // Each success-status warning starts with this text and then names the status the host answered.
  const std::string warning = "warning: the browser request was authorized (the auth host answered ";
  struct Case {
    FakeReply reply;
    bool json;
    const char* out;    // on success
    std::string error;  // the warning on success, else the error
  } cases[] = {
      {FakeReply::json(200, R"({"request_id":"r1","return_to":"https://x/","expires_at":"T"})"), false,
       "authorized: request r1 \xE2\x86\x92 https://x/ (session expires T)\n", ""},
      {FakeReply::json(201, R"({"request_id":"r1","return_to":"https://x/","expires_at":"T"})"), false,
       "authorized: request r1 \xE2\x86\x92 https://x/ (session expires T)\n", ""},
      {FakeReply::json(200, R"({"request_id":"r1","return_to":7,"expires_at":"T"})"), false, "",
       warning + "200), but what it recorded is not shown: the reply's `return_to` is not a text; the reply's "
                 "`request_id` is r1\n"},
      {FakeReply::json(200, R"({"request_id":"r\u001b[2J1"})"), false, "",
       warning + "200), but what it recorded is not shown: the reply holds no `return_to`; the reply's `request_id` "
                 "is r\xEF\xBF\xBD[2J1\n"},
      {FakeReply::json(200, R"({"request_id":"r1"})"), true, "{\n  \"request_id\": \"r1\"\n}\n", ""},
      {FakeReply::json(403, "{}"), false, nullptr,
       "approval denied: browser approval is a parent (user) action \xE2\x80\x94 run as the user (not "
       "under a persona credential), and the code/token pair must be valid"},
      {FakeReply::json(404, "{}"), false, nullptr, "approval code expired or unknown"},
      {FakeReply::json(409, "{}"), false, nullptr, "request is not pending (already used or approved)"},
      {FakeReply::json(500, R"({"message":"boom"})"), false, nullptr, "the auth host returned 500: boom"},
      {FakeReply::json(200, "{}"), false, "",
       warning + "200), but what it recorded is not shown: the reply holds no `request_id`\n"},
      {FakeReply::json(201, R"({"message":"made"})"), true, "{\n  \"message\": \"made\"\n}\n", ""},
      {FakeReply::json(200, ""), false, "", warning + "200), but what it recorded is not shown: the reply is empty\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.body);
    service_.on("POST", kAuthorize, c.reply);
    std::vector<std::string> args = {"persona", "browse-approve", "CODE", "--persona", "alpha"};
    // --json is a global flag, so it goes before `persona`.
    if (c.json) args.insert(args.begin(), "--json");
    OrvelRun approve = run(args);
    if (c.out) {
      ASSERT_EQ(approve.status, 0) << approve.err;
      EXPECT_EQ(approve.out, c.out);
      EXPECT_EQ(approve.err, c.error);
    } else {
      EXPECT_EQ(approve.status, 1);
      EXPECT_EQ(approve.out, "");
      EXPECT_THAT(approve.err, HasSubstr("Error: " + c.error));
    }
  }
}

// Only the "revoked" status confirms the revocation; any other reply to a
// success status leaves it accepted, unconfirmed. `--json` prints the reply.
TEST_F(PersonaAccess, BrowseRevokeIsConfirmedByTheRevokedStatus) {
  service_.on("POST", "/auth/api/me/persona-browser/revoke",
              FakeReply::json(200, R"({"status":"revoked","at":"now"})"));
  // The same revoked reply is checked in both modes: --json prints the reply as given, and plain
  // mode prints one line.
  for (bool json : {false, true}) {
    OrvelRun revoked = json ? run({"--json", "persona", "browse-revoke", "R"})
                            : run({"persona", "browse-revoke", "R"});
    ASSERT_EQ(revoked.status, 0) << revoked.err;
    EXPECT_EQ(revoked.out, json ? "{\n  \"status\": \"revoked\",\n  \"at\": \"now\"\n}\n" : "revoked R\n");
    EXPECT_EQ(revoked.err, "");
    EXPECT_EQ(service_.last_request().body, R"({"request_id":"R"})");
    // The revoke body holds only request_id and, like authorize, carries no idempotency-key.
    EXPECT_EQ(service_.last_request().header("idempotency-key"), std::nullopt);
  }

  // A success status with any reply other than status revoked still exits 0, with empty output and
  // a warning. A 404 fails with the text of the reply's `error` field.
  struct Case {
    FakeReply reply;
    int status;
    const char* err;
  } cases[] = {
      {FakeReply::json(200, R"({"status": "pending", "n": 1})"), 0,
       "warning: the revocation of R was accepted (the auth host answered 200), but what it recorded is not shown: "
       "the reply's `status` is pending, not revoked\n"},
      {FakeReply::json(202, "null"), 0,
       "warning: the revocation of R was accepted (the auth host answered 202), but what it recorded is not shown: "
       "the reply is not a JSON object\n"},
      {FakeReply::json(200, "{}"), 0,
       "warning: the revocation of R was accepted (the auth host answered 200), but what it recorded is not shown: "
       "the reply holds no `status`\n"},
      {FakeReply::json(404, R"({"error":"unknown request"})"), 1, "Error: the auth host returned 404: unknown request\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    service_.on("POST", "/auth/api/me/persona-browser/revoke", c.reply);
    OrvelRun r = run({"persona", "browse-revoke", "R"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(PersonaAccess, MergeGrantsListsAndGrantsOnTheCodeReviewApi) {
  // Each repository that is not exactly two non-empty parts split by one slash is refused before
  // any request is sent.
  for (const char* repo : {"o", "o/a/b", "/a", "o/"}) {
    SCOPED_TRACE(repo);
    OrvelRun refused = run({"persona", "merge-grants", repo});
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err, HasSubstr("Error: repository must be in owner/name form"));
  }
  EXPECT_EQ(service_.request_count(), 0u);

  // With neither --grant nor --revoke, the list reply is printed as pretty JSON.
  service_.on("GET", kGrants, FakeReply::json(200, R"([{"persona_id":"p","capabilities":["merge"]}])"));
  OrvelRun list = run({"persona", "merge-grants", "o/a"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out,
            "[\n  {\n    \"persona_id\": \"p\",\n    \"capabilities\": [\n      \"merge\"\n    ]\n  }\n]\n");
  EXPECT_EQ(request_lines(), std::vector<std::string>{std::string("GET ") + kGrants});

  // The body omits capabilities when none are given. Otherwise it keeps their order and duplicates
  // and spells main-ff as main_ff; the operation id also goes out as the idempotency-key header.
  service_.on("POST", kGrants, FakeReply::json(200, R"({"grant_id":"g1"})"));
  struct Case {
    std::vector<std::string> extra;
    const char* body;
  } cases[] = {
      {{}, R"({"persona_id":"p","client_operation_id":"op-1"})"},
      {{"--capability", "tags", "--capability", "merge", "--capability", "main-ff", "--capability",
        "tags"},
       R"({"persona_id":"p","capabilities":["tags","merge","main_ff","tags"],"client_operation_id":"op-1"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::vector<std::string> args = {"persona", "merge-grants", "o/a", "--grant", "p",
                                     "--client-operation-id", "op-1"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    OrvelRun granted = run(args);
    ASSERT_EQ(granted.status, 0) << granted.err;
    EXPECT_EQ(granted.out, "{\n  \"grant_id\": \"g1\"\n}\n");
    RecordedRequest post = service_.last_request();
    EXPECT_EQ(post.method + " " + post.path, std::string("POST ") + kGrants);
    EXPECT_EQ(post.body, c.body);
    EXPECT_EQ(post.header("idempotency-key"), "op-1");
  }
}

// Without --capability, the revoke DELETEs the whole grant with no lookup. With capabilities, the
// cases show a GET of the list, then the removal of those capabilities from the persona's grant: a
// POST with what remains, or a DELETE when nothing is left. A row without grant_id counts as no
// active grant.
TEST_F(PersonaAccess, MergeGrantsRevokeNarrowsOrDropsTheGrant) {
  const std::string drop = std::string("DELETE ") + kGrants + "/p";
  service_.on("DELETE", std::string(kGrants) + "/p", FakeReply::json(204, ""));
  service_.on("POST", kGrants, FakeReply::json(200, R"({"grant_id":"g1"})"));
  struct Case {
    const char* what;
    const char* grants;  // the list reply; null: the revoke looks nothing up
    std::vector<std::string> capabilities;
    std::vector<std::string> requests;
    const char* posted;  // the narrowed grant, when one is posted
    const char* error;
  } cases[] = {
      {"the whole grant", nullptr, {}, {drop}, nullptr, nullptr},
      {"one of two", R"([{"persona_id":"p","grant_id":"g1","capabilities":["merge","tags"]}])",
       {"merge"}, {std::string("GET ") + kGrants, std::string("POST ") + kGrants},
       R"({"persona_id":"p","capabilities":["tags"],"client_operation_id":"op-2"})", nullptr},
      {"the last one", R"([{"persona_id":"p","grant_id":"g1","capabilities":["merge"]}])", {"merge"},
       {std::string("GET ") + kGrants, drop}, nullptr, nullptr},
      {"no grant", R"([{"persona_id":"q","grant_id":"g2","capabilities":["merge"]},)"
                   R"({"persona_id":"p","capabilities":["merge"]}])",
       {"merge"}, {std::string("GET ") + kGrants}, nullptr,
       "persona p has no active grant on o/a; nothing to revoke"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // When the case has no list reply, the previous registration stays; the whole-grant case must
    // not read it anyway.
    if (c.grants) service_.on("GET", kGrants, FakeReply::json(200, c.grants));
    const std::size_t before = service_.request_count();
    std::vector<std::string> args = {"persona", "merge-grants", "o/a", "--revoke", "p",
                                     "--client-operation-id", "op-2"};
    for (const std::string& capability : c.capabilities) {
      args.push_back("--capability");
      args.push_back(capability);
    }
    OrvelRun revoked = run(args);
    std::vector<std::string> lines = request_lines();
    // Only the requests of this run are compared, by slicing off those recorded before it.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
              c.requests);
    if (c.error) {
      EXPECT_EQ(revoked.status, 1);
      EXPECT_THAT(revoked.err, HasSubstr(std::string("Error: ") + c.error));
      continue;
    }
    ASSERT_EQ(revoked.status, 0) << revoked.err;
    RecordedRequest last = service_.last_request();
    EXPECT_EQ(last.header("idempotency-key"), "op-2");
    if (c.posted) {
      EXPECT_EQ(last.body, c.posted);
      EXPECT_EQ(revoked.out, "{\n  \"grant_id\": \"g1\"\n}\n");
    } else {
      // The DELETE sends no body, and its empty 204 reply is printed as a status of revoked.
      EXPECT_EQ(last.body, "");
      EXPECT_EQ(revoked.out, "{\n  \"status\": \"revoked\"\n}\n");
    }
  }

  // A DELETE that answers 200 with a body prints the same status line. This run has no
  // --client-operation-id and still succeeds.
  service_.on("DELETE", std::string(kGrants) + "/p", FakeReply::json(200, R"({"status":"revoked"})"));
  OrvelRun not_204 = run({"persona", "merge-grants", "o/a", "--revoke", "p"});
  EXPECT_EQ(not_204.status, 0) << not_204.err;
  EXPECT_EQ(not_204.out, "{\n  \"status\": \"revoked\"\n}\n");
}

// The runner trims the slug that the parser keeps as typed. Table columns are padded to their
// widest cell, so STATE gets a trailing blank to match `active`, which stands for a null
// revoked_at.
TEST_F(PersonaAccess, TokenListFindsThePersonaThenGuardsThenLists) {
  tokens(R"({"tokens":[{"id":"t2","token_prefix":"ovl_ab","persona_slug":"alpha","label":"run-2",)"
         R"("expires_at":"2027-01-01","revoked_at":null}]})");
  OrvelRun table = run({"persona", "token", "list", " alpha "});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.out,
            "ID  PREFIX  PERSONA  LABEL  EXPIRES     STATE \n"
            "t2  ovl_ab  alpha    run-2  2027-01-01  active\n");
  EXPECT_EQ(request_lines(),
            (std::vector<std::string>{"GET /auth/api/me/personas", std::string("GET ") + kTokens}));

  // --json prints the tokens array itself, without the object that wraps it.
  OrvelRun json = run({"--json", "persona", "token", "list", "alpha"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(Json::parse(json.out), Json::parse(R"([{"id":"t2","token_prefix":"ovl_ab","persona_slug":"alpha",
      "label":"run-2","expires_at":"2027-01-01","revoked_at":null}])"));

  OrvelRun no_slug = run({"persona", "token", "list", " "});
  EXPECT_EQ(no_slug.status, 1);
  EXPECT_THAT(no_slug.err, HasSubstr("Error: no persona slug: pass one positionally or set ORVEL_AGENT"));
  // Four requests mean two from the table run and two from the --json run; the blank slug fails
  // before sending any.
  EXPECT_EQ(service_.request_count(), 4u) << "the missing slug sent nothing";
}

TEST_F(PersonaAccess, TokenListUnderAnAgentListsOnlyItsOwnPersona) {
  // The agent name is trimmed like a slug, so " alpha " lists alpha's tokens with the stored user
  // token as bearer.
  act_as_agent(" alpha ");
  tokens(R"({"tokens":[]})");
  OrvelRun own = run({"persona", "token", "list"});
  ASSERT_EQ(own.status, 0) << own.err;
  EXPECT_EQ(service_.last_request().path, kTokens);
  EXPECT_EQ(service_.last_request().header("authorization"), "Bearer user-tok");

  const std::size_t before = service_.request_count();
  OrvelRun other = run({"persona", "token", "list", "beta"});
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.out, "");
  EXPECT_THAT(other.err, HasSubstr(kOperator));
  // Another persona is refused after the persona lookup but before its token list, so exactly one
  // request goes out.
  EXPECT_EQ(service_.request_count(), before + 1);
  EXPECT_EQ(service_.last_request().path, "/auth/api/me/personas");
}

// Under --json, the reply plus the token id goes to standard output, and the plain line goes to
// standard error.
TEST_F(PersonaAccess, TokenRevokeSaysWhetherItAlreadyWas) {
  struct Case {
    const char* reply;
    const char* out;
    // Under `--json`, beside the line on standard error.
    const char* record;
  } cases[] = {
      {R"({"status":"revoked"})", "revoked X\n", "{\n  \"status\": \"revoked\",\n  \"id\": \"X\"\n}\n"},
      {R"({"status":"already_revoked"})", "already revoked X\n",
       "{\n  \"status\": \"already_revoked\",\n  \"id\": \"X\"\n}\n"},
  };
  for (const Case& c : cases) {
    service_.on("DELETE", "/auth/api/me/machine-tokens/X", FakeReply::json(200, c.reply));
    for (bool json : {false, true}) {
      SCOPED_TRACE(std::string(c.out) + (json ? " --json" : ""));
      OrvelRun revoked = json ? run({"--json", "persona", "token", "revoke", "X"})
                              : run({"persona", "token", "revoke", "X"});
      ASSERT_EQ(revoked.status, 0) << revoked.err;
      EXPECT_EQ(revoked.out, json ? c.record : c.out);
      if (json) {
        EXPECT_EQ(revoked.err, c.out);
      }
    }
  }
}

// Each command yields a path segment of "." or "..", and every one is refused with an error. For
// merge-grants, o/.. passes the owner/name check but not the segment check; the last command's
// ".." comes from the persona id in the lookup reply.
TEST_F(PersonaAccess, NoSegmentOfItsOwnLeavesTheMachine) {
  // The repository's name, the persona of a whole-grant DELETE, the token to
  // revoke, and a persona id from a reply.
  const std::vector<std::vector<std::string>> commands = {
      {"persona", "merge-grants", "o/.."},
      {"persona", "merge-grants", "o/a", "--revoke", ".."},
      {"persona", "token", "revoke", "."},
      {"persona", "browse-approve", "CODE", "--persona", "dots"},
  };
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(args[1] + " " + args.back());
    OrvelRun refused = run(args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_THAT(refused.err, HasSubstr("Error: "));
  }
  // Only the persona lookup of the last command went out.
  EXPECT_EQ(request_lines(), std::vector<std::string>{"GET /auth/api/me/personas"});
}

// Operator verbs are refused before any request. The zero count also shows that the `auth set`
// inside act_as_agent sent nothing to this service.
TEST_F(PersonaAccess, UnderAnAgentOperatorVerbsAreRefusedWhileBrowseAndTokenListRun) {
  act_as_agent("alpha");
  for (std::vector<std::string> args : {
           std::vector<std::string>{"persona", "browse-approve", "CODE", "--persona", "alpha"},
           std::vector<std::string>{"persona", "browse-revoke", "R"},
           std::vector<std::string>{"persona", "merge-grants", "o/a"},
       }) {
    SCOPED_TRACE(args[1]);
    OrvelRun refused = run(args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err, HasSubstr(kOperator));
  }
  EXPECT_EQ(service_.request_count(), 0u);

  // browse and a token list of the agent's own persona still run while ORVEL_AGENT is set.
  OrvelRun browse = run({"persona", "browse", "--no-open"});
  EXPECT_EQ(browse.status, 0) << browse.err;
  tokens(R"({"tokens":[]})");
  OrvelRun list = run({"persona", "token", "list", "alpha"});
  EXPECT_EQ(list.status, 0) << list.err;
}

}  // namespace
}  // namespace orvel
