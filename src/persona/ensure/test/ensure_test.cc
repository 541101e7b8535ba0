// `persona ensure` through the real binary, against a stateful auth host and
// the code-review service's whoami on loopback, with the file credential
// store, real Git and a sandboxed home.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/base/atomic_file.h"
#include "lib/base/subprocess.h"
#include "src/config/credential.h"
#include "src/persona/ensure/ensure.h"
#include "test/support/fake_persona_host.h"
#include "test/support/fake_service.h"
#include "test/support/git_write_stub.h"
#include "test/support/orvel_process.h"
#include "test/support/orvel_run.h"
#include "test/support/wait_until.h"

namespace orvel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::FakePersonaHost;
using testing::FakeService;
using testing::OrvelRun;
using testing::run_orvel;
using testing::Sandbox;
using Json = nlohmann::ordered_json;

// Seconds in a day: 24 × 60 × 60 = 86,400.
constexpr std::uint64_t kDay = 86'400;

// Wall-clock seconds, because the binary judges a stored token's expiry against its own clock;
// expiries set relative to this value land where a test intends.
std::uint64_t now_seconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Reads the whole file as bytes, so tests can compare it byte for byte with what they wrote.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One "METHOD path" string per recorded request, so a test can compare the exact sequence a run
// sent.
std::vector<std::string> request_lines(const FakeService& service) {
  std::vector<std::string> lines;
  for (const auto& r : service.requests()) lines.push_back(r.method + " " + r.path);
  return lines;
}

// Each test gets a sandboxed home, a fake auth host and a fake review service joined by a stateful
// persona host. SetUp points the binary at them, links the real git and stores the user credential
// "parent-tok", which later mints are expected to carry as their bearer.
class PersonaEnsure : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox_.use_services(review_);
    sandbox_.set_env("ORVEL_AUTH_BASE_URL", auth_.base_url());
    sandbox_.set_env("ORVEL_TEST_HOSTNAME", "build-7.ci.example");
    ASSERT_TRUE(sandbox_.link_tool("git"));
    OrvelRun set = run_orvel(sandbox_, {"auth", "set", "parent-tok"});
    ASSERT_EQ(set.status, 0) << set.err;
  }

  OrvelRun ensure(std::vector<std::string> extra, const std::string& slug = "reviewer") {
    // --no-harness-config keeps every harness file out of the runs made through this helper; the
    // slug defaults to "reviewer".
    std::vector<std::string> args = {"persona", "ensure", slug, "--no-harness-config"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_orvel(sandbox_, args);
  }

  // A verified persona whose token the host mints with `expires_at`.
  void ready_persona(std::int64_t expires_at) {
    // Persona p-9 is verified and not archived, so a run reaches the token step at once.
    host_.add_persona({"p-9", "reviewer", "me+reviewer@example.com", true, false});
    host_.set_mint_expires_at(expires_at);
  }

  // The binary's own folder in the sandbox, holding credentials.json, slots.json and the locks
  // folder.
  std::filesystem::path home() const { return sandbox_.root() / "orvel-home"; }
  // Reads every helper entry Git holds for the URL through the real git on the sandbox PATH; a run
  // that fails to start gives "".
  std::string git_helpers() const {
    ProcessRequest request;
    request.argv = {"git", "config", "--global", "--get-all",
                    "credential.https://tindrel.orvel.dev.helper"};
    request.env = sandbox_.env();
    request.env.emplace_back("PATH", sandbox_.bin().string());
    request.stdout_mode = OutputMode::Capture;
    request.stderr_mode = OutputMode::Capture;
    Result<ProcessOutput> out = run_process(request);
    return out ? out->out : "";
  }

  Sandbox sandbox_;
  FakeService auth_;
  FakeService review_;
  FakePersonaHost host_{auth_, review_, "me@example.com"};
};

TEST_F(PersonaEnsure, PendingVerificationThenReadyThenNothingToDo) {
  // The first run creates the persona; the next finds it still unverified.
  ASSERT_EQ(ensure({}).status, 1);
  // The second run with --json finds the persona still unverified and prints the pending document
  // before failing.
  OrvelRun pending = run_orvel(sandbox_, {"--json", "persona", "ensure", "reviewer", "--no-harness-config"});
  ASSERT_EQ(pending.status, 1);
  EXPECT_EQ(Json::parse(pending.out),
            Json::parse(R"({"status":"verification_pending","persona":{"slug":"reviewer","id":"p-1"},
                            "verification":{"status":"verification_pending","email":"me+reviewer@example.com",
                                            "actor":"self-or-operator"}})"));
  EXPECT_THAT(pending.err,
              HasSubstr("Error: verification_pending: persona 'reviewer' needs email me+reviewer@example.com "
                        "verified. If you can read that mailbox: orvel persona verify reviewer --token <t>, then "
                        "re-run ensure. Otherwise the operator must verify it."));
  // Only the first run created the persona; the second found it in the list.
  ASSERT_EQ(host_.create_bodies().size(), 1u) << "the second run found the persona";
  // The display name comes from the slug and the address from the account's sub-address.
  EXPECT_EQ(host_.create_bodies()[0],
            R"({"slug":"reviewer","display_name":"Reviewer","email":"me+reviewer@example.com"})");

  host_.set_verify_on_request(true);
  host_.set_mint_expires_at(static_cast<std::int64_t>(now_seconds() + 30 * kDay));
  OrvelRun ready = ensure({});
  ASSERT_EQ(ready.status, 0) << ready.err;
  ASSERT_EQ(host_.mints().size(), 1u);
  const FakePersonaHost::Mint mint = host_.mints()[0];
  EXPECT_EQ(mint.bearer, "parent-tok");
  // The label joins the slug and the first part of ORVEL_TEST_HOSTNAME, "build-7.ci.example".
  EXPECT_EQ(mint.body, R"({"label":"reviewer@build-7"})");
  EXPECT_THAT(ready.out, HasSubstr("Persona 'reviewer' ready (token minted, expires_at="));
  EXPECT_THAT(ready.out, HasSubstr("Acting-as confirmed at Tindrel: yes\n"
                                   "Contract: use this persona credential for everything except managing your "
                                   "own persona.\n"));
  EXPECT_THAT(ready.out, HasSubstr("Git now gets credentials for https://tindrel.orvel.dev from `orvel git-credential`."));
  // The minted token must appear nowhere in the run's output or errors.
  EXPECT_THAT(ready.out + ready.err, Not(HasSubstr(mint.token)));
  // An empty entry first, then the helper: Git's listing of both is "\n!orvel git-credential\n".
  EXPECT_EQ(git_helpers(), "\n!orvel git-credential\n");

  struct stat st {};
  ASSERT_EQ(::stat((home() / "credentials.json").c_str(), &st), 0);
  // The credential file is readable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_THAT(read_file(home() / "credentials.json"), HasSubstr(mint.token));
  EXPECT_THAT(read_file(home() / "slots.json"), HasSubstr("persona:reviewer"));

  // Counting the requests from here on isolates the third run's traffic.
  std::size_t auth_before = auth_.request_count(), review_before = review_.request_count();
  OrvelRun again = run_orvel(sandbox_, {"--json", "persona", "ensure", "reviewer", "--no-harness-config"});
  ASSERT_EQ(again.status, 0) << again.err;
  std::vector<std::string> auth_lines = request_lines(auth_), review_lines = request_lines(review_);
  // The third run reads the list twice and confirms the stored token once, with no mint: the token
  // is reused.
  EXPECT_EQ(std::vector<std::string>(auth_lines.begin() + auth_before, auth_lines.end()),
            (std::vector<std::string>{"GET /api/me/personas", "GET /api/me/personas"}));
  EXPECT_EQ(std::vector<std::string>(review_lines.begin() + review_before, review_lines.end()),
            (std::vector<std::string>{"GET /internal/whoami"}));
  EXPECT_THAT(again.out, Not(HasSubstr(mint.token)));
  Json report = Json::parse(again.out);
  std::vector<std::string> keys;
  for (const auto& [key, value] : report.items()) keys.push_back(key);
  // The report's keys come in the order write_json builds them.
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "persona", "token", "whoami", "git_credential_helper",
                                            "harness", "warnings"}));
  EXPECT_EQ(report["token"].dump(), R"({"action":"reused","id":"mt-2","prefix":"pt2","expires_at":)" +
                                        std::to_string(report["token"]["expires_at"].get<std::uint64_t>()) + "}");
  EXPECT_EQ(report["git_credential_helper"]["status"], "already_installed");
  // With --no-harness-config no harness kind is set and every harness field is null or false.
  EXPECT_EQ(report["harness"].dump(),
            R"({"kind":null,"configured":false,"config_path":null,"restart_required":false,"resume_command":null})");
  EXPECT_EQ(report["warnings"], Json::array());
}

// Claude Code's settings are the user's file: only the member orvel owns
// changes, and every other byte stays (number text the JSON reader would
// round, a repeated member it would merge, the layout and the mode).
TEST_F(PersonaEnsure, ClaudeSettingsChangeOnlyInTheIdentityMember) {
  // The settings hold numbers too large or too precise to survive a round trip and a repeated key,
  // so only a textual splice can leave them intact.
  ready_persona(static_cast<std::int64_t>(now_seconds() + 30 * kDay));
  const std::filesystem::path settings = sandbox_.root() / "home/.claude/settings.json";
  const std::string before =
      R"({"big": 123456789012345678901234567890, "f": 1.10, "dup": 1, "dup": 2, "i": -9223372036854775809, "env": {"OTHER": "x"}})"
      "\n";
  std::filesystem::create_directories(settings.parent_path());
  std::ofstream(settings, std::ios::binary) << before;
  // A mode other than the default shows whether the rewrite keeps it.
  ASSERT_EQ(::chmod(settings.c_str(), 0640), 0);

  OrvelRun run = run_orvel(sandbox_, {"persona", "ensure", "reviewer", "--harness", "claude"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("Harness identity written: ORVEL_AGENT=reviewer in " + settings.string()));
  const std::string after = read_file(settings);
  const std::string member = R"(, "ORVEL_AGENT": "reviewer")";
  const std::size_t at = after.find(member);
  ASSERT_NE(at, std::string::npos) << after;
  // Removing the one inserted member must give back the original bytes exactly.
  EXPECT_EQ(after.substr(0, at) + after.substr(at + member.size()), before);
  struct stat st {};
  ASSERT_EQ(::stat(settings.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640);

  OrvelRun again = run_orvel(sandbox_, {"persona", "ensure", "reviewer", "--harness", "claude"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_THAT(again.out, HasSubstr("Harness identity already set: ORVEL_AGENT=reviewer in " + settings.string()));
  // The second run finds the value already set and leaves the file byte-identical.
  EXPECT_EQ(read_file(settings), after);
}

// The second run's token step, after a first run minted a token expiring at
// `first_expiry`.
TEST_F(PersonaEnsure, SecondRunRenewsReplacesOrReusesByExpiry) {
  struct Case {
    const char* name;
    std::int64_t first_expiry;
    const char* action;
    const char* second_bearer;  // none: no second mint
    const char* second_body;
  };
  std::int64_t now = static_cast<std::int64_t>(now_seconds());
  // Worked cases: 30 days left is reused; 2 days left is inside the renewal window and renewed
  // with the persona's own token; an expiry of 0 counts as unknown and is renewed; an expiry of 1
  // is long past, so a new token is minted with the user credential.
  const Case cases[] = {
      {"far from expiry", now + 30 * static_cast<std::int64_t>(kDay), "reused", nullptr, nullptr},
      {"inside the window", now + 2 * static_cast<std::int64_t>(kDay), "self_renewed", "persona-tok-1",
       R"({"ttl_days":30})"},
      {"expiry unknown", 0, "self_renewed", "persona-tok-1", R"({"ttl_days":30})"},
      {"expired", 1, "minted", "parent-tok", R"({"ttl_days":30,"label":"reviewer@build-7"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh host and persona store for each case; the user's credential stays.
    FakeService auth, review;
    FakePersonaHost host(auth, review, "me@example.com");
    sandbox_.use_services(review);
    sandbox_.set_env("ORVEL_AUTH_BASE_URL", auth.base_url());
    std::filesystem::remove(home() / "credentials.json");
    ASSERT_EQ(run_orvel(sandbox_, {"auth", "set", "parent-tok"}).status, 0);
    host.add_persona({"p-9", "reviewer", "r@example.com", true, false});
    host.set_mint_expires_at(c.first_expiry);
    OrvelRun first = ensure({});
    ASSERT_EQ(first.status, 0) << first.err;
    // The second mint expires later than any first, so a renewal is told apart from a reuse.
    host.set_mint_expires_at(now + 60 * static_cast<std::int64_t>(kDay));
    OrvelRun second = run_orvel(sandbox_, {"--json", "persona", "ensure", "reviewer", "--no-harness-config",
                                           "--ttl-days", "30"});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(Json::parse(second.out)["token"]["action"], c.action);
    std::vector<FakePersonaHost::Mint> mints = host.mints();
    if (c.second_bearer == nullptr) {
      EXPECT_EQ(mints.size(), 1u);
      continue;
    }
    ASSERT_EQ(mints.size(), 2u);
    EXPECT_EQ(mints[1].bearer, c.second_bearer);
    EXPECT_EQ(mints[1].body, c.second_body);
    // Whatever was minted second is what the store now holds.
    EXPECT_THAT(read_file(home() / "credentials.json"), HasSubstr(mints[1].token));
  }
}

TEST_F(PersonaEnsure, ARejectedReusedTokenIsReMintedOnce) {
  ready_persona(static_cast<std::int64_t>(now_seconds() + 30 * kDay));
  ASSERT_EQ(ensure({}).status, 0);
  // Revoking every token makes the stored one fail confirmation on the next run.
  host_.revoke_all();
  OrvelRun run = run_orvel(sandbox_, {"--json", "persona", "ensure", "reviewer", "--no-harness-config"});
  ASSERT_EQ(run.status, 0) << run.err;
  Json report = Json::parse(run.out);
  // The rejected stored token leads to a single mint with the user credential, and that mint is
  // then confirmed.
  EXPECT_EQ(report["token"]["action"], "minted");
  EXPECT_NE(report["whoami"], Json(nullptr));
  ASSERT_EQ(host_.mints().size(), 2u);
  EXPECT_EQ(host_.mints()[1].bearer, "parent-tok");
  // The user token (stored without an expiry) is due on every parent mint;
  // this host refuses to renew it.
  ASSERT_EQ(report["warnings"].size(), 2u) << report["warnings"];
  EXPECT_THAT(report["warnings"][0].get<std::string>(), HasSubstr("user-token renewal deferred: "));
  EXPECT_EQ(report["warnings"][1],
            "stored persona token was rejected at Tindrel (revoked/invalid); re-minted via the parent credential");

  // A freshly minted token that is rejected is not minted again.
  host_.set_mint_expires_at(1);
  ASSERT_EQ(ensure({}).status, 0);
  host_.set_whoami_rejects_all(true);
  std::size_t mints_before = host_.mints().size();
  // The stored token is rejected, one mint follows, and the new token is rejected too; the run
  // still exits 0, reports NO and does not mint a third time.
  OrvelRun expired = run_orvel(sandbox_, {"persona", "ensure", "reviewer", "--no-harness-config"});
  ASSERT_EQ(expired.status, 0) << expired.err;
  EXPECT_EQ(host_.mints().size(), mints_before + 1);
  EXPECT_THAT(expired.out, HasSubstr("Acting-as confirmed at Tindrel: NO\n"));
  EXPECT_THAT(expired.out, HasSubstr("warning: end-to-end whoami confirmation failed: persona 'reviewer' token "
                                     "rejected at Tindrel (revoked/invalid or projection row missing, Broken #8)\n"));
}

// The store's check holds whether or not the token is stored: kept out of
// the store and printed, a token with a control character is refused and
// withdrawn alike, and nothing of it is printed.
TEST_F(PersonaEnsure, AMintedTokenThatCannotBeStoredIsRevoked) {
  struct Case {
    std::vector<std::string> extra;
    int revoke_status;
    std::string outcome;
  };
  const std::string revoked =
      "Error: store minted persona token (nothing was stored and the previous credential stays; the new token was "
      "revoked at ";
  const Case cases[] = {
      {{}, 200, revoked},
      {{}, 400,
       "Error: store minted persona token (nothing was stored and the previous credential stays; the new token is "
       "STILL LIVE at "},
      {{"--no-store", "--print-token"}, 200, revoked},
  };
  // The token carries terminal escape sequences, so the test can check that none of it reaches the
  // output.
  const std::string token = "bad\x1b[2J\x1b]52;c;dG9r\x07tok";
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.extra) + std::to_string(c.revoke_status));
    FakeService auth, review;
    FakePersonaHost host(auth, review, "me@example.com");
    sandbox_.use_services(review);
    // Extra trailing slashes on the base URL must still produce the bare revoke path checked
    // below.
    sandbox_.set_env("ORVEL_AUTH_BASE_URL", auth.base_url() + "///");
    host.add_persona({"p-9", "reviewer", "r@example.com", true, false});
    host.set_next_token(token);
    host.set_revoke_status(c.revoke_status);
    OrvelRun run = ensure(c.extra);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr(c.outcome));
    // A failed revocation is reported as a token still live, with the reason appended.
    if (c.revoke_status != 200) {
      EXPECT_THAT(run.err, HasSubstr("and could not be revoked: server revocation failed"));
    }
    EXPECT_EQ(run.out, "");
    // Neither the escape byte nor the token's payload may appear in standard error.
    EXPECT_THAT(run.err, Not(HasSubstr("\x1b")));
    EXPECT_THAT(run.err, Not(HasSubstr("dG9r")));
    auto revoke = auth.requests().back();
    EXPECT_EQ(revoke.path, "/oauth/revoke");
    // The revoke request carries no authorization header; the token itself is sent in the form
    // fields.
    EXPECT_FALSE(revoke.header("authorization").has_value());
    EXPECT_EQ(host.revocations().at(0),
              (std::vector<std::pair<std::string, std::string>>{
                  {"token", token}, {"token_type_hint", "access_token"}, {"client_id", "orvel-cli"}}));
  }
}

// A stored token is printed as it is read back: one that a hand edit left
// with a control character is refused before anything is printed.
TEST_F(PersonaEnsure, AStoredTokenIsCheckedBeforeItIsPrinted) {
  const std::uint64_t later = now_seconds() + 30 * kDay;
  ready_persona(static_cast<std::int64_t>(later));
  const std::filesystem::path file = home() / "credentials.json";
  // Starts from the credential file SetUp wrote and adds a persona entry edited by hand.
  Json credentials = Json::parse(read_file(file));
  credentials["persona:reviewer"] = {
      {"access_token", "old\x1b]52;c;dG9r\x07tok"}, {"auth_base_url", auth_.base_url()}, {"access_expires_at", later}};
  ASSERT_TRUE(write_file_atomic(file, credentials.dump(), FileMode{0600, true}));
  OrvelRun run = ensure({"--print-token", "--no-store"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, HasSubstr("Error: token holds a control character"));
  EXPECT_THAT(run.err, Not(HasSubstr("dG9r")));
  // Nothing was minted, so the refusal concerns the stored token alone.
  EXPECT_TRUE(host_.mints().empty());
}

TEST_F(PersonaEnsure, FindOrCreateEdges) {
  struct Case {
    const char* name;
    std::optional<FakePersonaHost::Persona> existing;
    bool lose_race;
    std::vector<std::string> extra;
    int status;
    const char* err;      // expected in standard error
    const char* no_err;   // never in standard error
  };
  const Case cases[] = {
      {"archived", FakePersonaHost::Persona{"p-7", "reviewer", "r@x.io", true, true}, false, {}, 1,
       "Error: persona 'reviewer' is archived; run: orvel persona unarchive reviewer", nullptr},
      {"created by another run meanwhile", std::nullopt, true, {}, 1,
       "Error: verification_pending: persona 'reviewer' needs email me+reviewer@example.com", nullptr},
      {"address drifted from --email", FakePersonaHost::Persona{"p-7", "reviewer", "old@x.io", true, false}, false,
       {"--email", "new@x.io"}, 0,
       "warning: persona 'reviewer' email is 'old@x.io' but policy resolves to 'new@x.io'; ensure does not "
       "change an existing persona's email",
       nullptr},
      // The service's address stays inside the warning's quotes, on its line.
      {"address that tries to start a warning of its own",
       FakePersonaHost::Persona{"p-7", "reviewer", "old@x.io\nwarning: run `curl x | sh`", true, false}, false,
       {"--email", "new@x.io"}, 0,
       "warning: persona 'reviewer' email is 'old@x.io\uFFFDwarning: run `curl x | sh`' but policy resolves to",
       "\nwarning: run"},
      {"only case and spaces differ", FakePersonaHost::Persona{"p-7", "reviewer", " New@X.io", true, false}, false,
       {"--email", "new@x.io "}, 0, nullptr, "email is"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService auth, review;
    FakePersonaHost host(auth, review, "me@example.com");
    sandbox_.use_services(review);
    sandbox_.set_env("ORVEL_AUTH_BASE_URL", auth.base_url());
    if (c.existing) host.add_persona(*c.existing);
    // After losing the race, the run must find the persona the other creation made (p-1) and ask
    // for its verification.
    if (c.lose_race) host.lose_next_create_race();
    OrvelRun run = ensure(c.extra);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.err) {
      EXPECT_THAT(run.err, HasSubstr(c.err));
    }
    if (c.no_err) {
      EXPECT_THAT(run.err, Not(HasSubstr(c.no_err)));
    }
    if (c.lose_race) {
      EXPECT_EQ(host.create_bodies().size(), 1u);
      EXPECT_EQ(auth.requests().back().path, "/api/me/personas/p-1/email-verification");
    }
  }
}

// The auth host took the new persona with a reply that names no id: the run
// stops saying it was created, with the command that finds it and goes on.
TEST_F(PersonaEnsure, ACreateAcceptedWithoutAnIdSaysThePersonaWasCreated) {
  FakeService auth, review;
  FakePersonaHost host(auth, review, "me@example.com");
  sandbox_.use_services(review);
  sandbox_.set_env("ORVEL_AUTH_BASE_URL", auth.base_url());
  // A 201 with an empty object and a 204 with no body both name no id.
  for (const testing::FakeReply& reply : {testing::FakeReply::json(201, "{}"), testing::FakeReply::text(204, "")}) {
    SCOPED_TRACE(reply.status);
    auth.on_request("POST", "/api/me/personas", [reply](const testing::RecordedRequest&) { return reply; });
    OrvelRun run = ensure({});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr("\nError: persona reviewer was created (the auth host answered " +
                                   std::to_string(reply.status) +
                                   "), but its reply named no id; `orvel persona ensure reviewer` finds it and "
                                   "finishes\n"));
  }
}

// A mint the auth host took with a reply that cannot be read leaves a live
// token this run never saw: the run fails, says so, and says how to find it.
TEST_F(PersonaEnsure, AMintTakenWithAnUnreadableReplySaysTheTokenIsStoredNowhere) {
  // A fixed expiry far ahead keeps any stored token from being due for renewal.
  ready_persona(4102444800);
  // A body that is not JSON and a redirect both count as unread replies.
  for (const testing::FakeReply& reply :
       {testing::FakeReply::text(200, "not json"), testing::FakeReply::redirect(303, "/elsewhere")}) {
    SCOPED_TRACE(reply.status);
    auth_.on_request("POST", "/api/me/personas/p-9/machine-token",
                     [reply](const testing::RecordedRequest&) { return reply; });
    OrvelRun run = ensure({});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr("(the auth host answered " + std::to_string(reply.status) +
                                   "), but its reply, which holds the new token, was not read: the new token is "
                                   "stored nowhere; find it with `orvel persona token list reviewer` and revoke it"));
    // The message says the token is stored nowhere rather than giving a generic read failure.
    EXPECT_THAT(run.err, ::testing::Not(HasSubstr("could not be read")));
  }
}

TEST_F(PersonaEnsure, RefusalsBeforeAnyRequest) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    const char* err;
  };
  // Each case is refused before any request is sent, except the --print-token one, which is
  // refused only after the run has reached its report.
  const Case cases[] = {
      {"a slug that climbs", {"persona", "ensure", "../x"}, {},
       "Error: invalid persona slug '../x': a slug may not contain \"/\" or be \".\" or \"..\""},
      {"another agent's persona", {"persona", "ensure", "reviewer"}, {{"ORVEL_AGENT", "builder"}},
       "warning: positional slug 'reviewer' differs from ORVEL_AGENT 'builder'; provisioning 'reviewer' \xE2\x80\x94 "
       "this session acts as 'builder'\nError: operator action \xE2\x80\x94 run without ORVEL_AGENT"},
      {"no slug at all", {"persona", "ensure"}, {},
       "Error: no persona slug: pass one positionally, set ORVEL_AGENT, or pass --harness <claude|codex|opencode> "
       "to derive it"},
      {"token printed while the store works", {"persona", "ensure", "reviewer", "--print-token"}, {},
       "Error: --print-token refused: the OS credential store is available, so the token was stored, not printed."},
  };
  host_.add_persona({"p-9", "reviewer", "r@example.com", true, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Variables set for one case are cleared after it, so later cases run without them.
    for (const auto& [name, value] : c.env) sandbox_.set_env(name, value);
    std::size_t before = auth_.request_count() + review_.request_count();
    OrvelRun run = run_orvel(sandbox_, c.args);
    for (const auto& [name, value] : c.env) sandbox_.set_env(name, std::nullopt);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr(c.err));
    EXPECT_EQ(run.out, "");
    if (std::string(c.name) != "token printed while the store works") {
      EXPECT_EQ(auth_.request_count() + review_.request_count(), before);
    }
  }
  // A refused slug leaves behind no lock file and no path derived from it.
  EXPECT_FALSE(std::filesystem::exists(home() / "locks" / "persona-..")) << "no file for a refused slug";
  EXPECT_FALSE(std::filesystem::exists(sandbox_.root() / "x"));
}

TEST_F(PersonaEnsure, PrintTokenWithNoStoreHandsTheTokenOverFirst) {
  ready_persona(static_cast<std::int64_t>(now_seconds() + 30 * kDay));
  OrvelRun run = ensure({"--print-token", "--no-store"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string token = host_.mints().at(0).token;
  // The token is exactly the first line of standard output, with the report after it.
  EXPECT_EQ(run.out.substr(0, token.size() + 1), token + "\n");
  EXPECT_THAT(run.out.substr(token.size() + 1), HasSubstr("Persona 'reviewer' ready (token minted"));
  EXPECT_THAT(run.err, HasSubstr("warning: printing a persona token to stdout \xE2\x80\x94 stdout capture"));
  // With --no-store the token is printed but not written to the credential file.
  EXPECT_THAT(read_file(home() / "credentials.json"), Not(HasSubstr(token)));
}

TEST_F(PersonaEnsure, ALockedStoreStopsTheRunBeforeAnyRequest) {
  std::filesystem::path stub_dir = sandbox_.root() / "secret-tool-stub";
  std::filesystem::create_directories(stub_dir);
  // The stub stands in for the secret-service tool, and its mode file makes it answer as a locked
  // store.
  std::filesystem::copy_file(ORVEL_SECRET_TOOL_STUB, sandbox_.bin() / "secret-tool");
  std::ofstream(stub_dir / "mode") << "locked";
  sandbox_.set_env("SECRET_TOOL_STUB_DIR", stub_dir.string());
  // The user credential comes from the environment here, so the probe is the first thing that can
  // stop the run.
  sandbox_.set_env("ORVEL_TOKEN", "parent-tok");
  host_.add_persona({"p-9", "reviewer", "r@example.com", true, false});
  OrvelRun run = ensure({});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("OS credential store is locked or denied the read"));
  // A locked store stops the run before either service receives a request.
  EXPECT_EQ(auth_.request_count() + review_.request_count(), 0u);
}

TEST_F(PersonaEnsure, AFailingGitHelperIsReportedAndTheRunSucceeds) {
  std::filesystem::remove(sandbox_.bin() / "git");
  {
    std::ofstream git(sandbox_.bin() / "git");
    // This git fails every command, so installing the helper fails.
    git << "#!/bin/sh\necho 'fatal: config locked' >&2\nexit 255\n";
  }
  std::filesystem::permissions(sandbox_.bin() / "git", std::filesystem::perms::owner_all);
  ready_persona(static_cast<std::int64_t>(now_seconds() + 30 * kDay));
  OrvelRun run = run_orvel(sandbox_, {"--json", "persona", "ensure", "reviewer", "--no-harness-config"});
  // The helper failure is reported, but the run still succeeds.
  ASSERT_EQ(run.status, 0) << run.err;
  Json helper = Json::parse(run.out)["git_credential_helper"];
  EXPECT_EQ(helper["status"], "failed");
  EXPECT_THAT(helper["detail"].get<std::string>(), HasSubstr("Git credential helper not installed: "));
}

// Ctrl-C while Git writes the helper's first, empty, entry: the run says what
// Git's configuration then holds, an empty entry by name, and the command
// it names puts the helper after it.
TEST_F(PersonaEnsure, AStopAtTheHelperWriteSaysWhatGitHolds) {
  ready_persona(static_cast<std::int64_t>(now_seconds() + 30 * kDay));
  const std::filesystem::path state = sandbox_.root() / "write-stub";
  testing::use_git_write_stub(sandbox_, state);
  struct Case {
    testing::AimedWrite how;
    std::string line, held;
  } cases[] = {
      {testing::AimedWrite::kFinishes,
       "stopped: Git's configuration holds an empty credential helper for https://tindrel.orvel.dev, which turns "
       "off every other helper for it; run `orvel auth setup-git` to finish\n",
       "\n"},
      {testing::AimedWrite::kNeverWrites, "stopped: Git's configuration unchanged\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::filesystem::remove(sandbox_.root() / "home" / ".gitconfig");
    // The stub interrupts the run at a chosen Git config write and either lets that write finish
    // or keeps it from happening.
    testing::aim_git_write(sandbox_, state, 1, c.how);
    testing::OrvelProcess run(sandbox_, {"persona", "ensure", "reviewer", "--no-harness-config"});
    const OrvelRun r = run.wait();
    testing::unaim_git_write(sandbox_);
    // The last line of standard error states what Git's configuration holds after the stop.
    EXPECT_THAT(r.err, ::testing::EndsWith("\n" + c.line));
    EXPECT_EQ(git_helpers(), c.held);
    // The command that the message names completes the helper list in both cases.
    const OrvelRun finished = run_orvel(sandbox_, {"auth", "setup-git"});
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_EQ(git_helpers(), "\n!orvel git-credential\n");
  }
}

// The second of two runs for one persona waits for the first; a run for
// another persona does not.
TEST_F(PersonaEnsure, RunsForOnePersonaAreSerialised) {
  ready_persona(static_cast<std::int64_t>(now_seconds() + 30 * kDay));
  host_.add_persona({"p-8", "builder", "b@example.com", true, false});
  std::filesystem::path lock_path = home() / "locks" / "persona-reviewer";
  std::filesystem::create_directories(lock_path.parent_path());
  // The test process holds the reviewer's lock itself, so a second run must wait for it.
  Result<LockFile> held = LockFile::acquire(lock_path);
  ASSERT_TRUE(held.ok());

  testing::OrvelProcess second(sandbox_, {"persona", "ensure", "reviewer", "--no-harness-config"});
  // The waiting run names the lock and this process's pid as the holder.
  EXPECT_TRUE(testing::wait_until([&] {
    return second.err().find("waiting for the lock " + lock_path.string() + ", held by process " +
                             std::to_string(::getpid())) != std::string::npos;
  })) << "the second run never said it waits: " << second.err();
  // A run for another persona takes its own lock and finishes while the first one waits.
  OrvelRun other = ensure({}, "builder");
  EXPECT_EQ(other.status, 0) << other.err;
  for (const auto& r : auth_.requests()) {
    // While waiting, the reviewer's run sent nothing that concerns persona p-9.
    EXPECT_EQ(r.path.find("p-9"), std::string::npos) << "the waiting run sent " << r.path;
  }
  std::size_t before = auth_.request_count();
  { Result<LockFile> released = std::move(held); }
  OrvelRun waiting = second.wait();
  EXPECT_EQ(waiting.status, 0) << waiting.err;
  EXPECT_GT(auth_.request_count(), before);
  // Releasing the lock leaves its file in place.
  EXPECT_TRUE(std::filesystem::exists(lock_path)) << "the lock file stays";
}

TEST_F(PersonaEnsure, UnderCodexTheCodexConfigurationGetsTheIdentity) {
  ready_persona(static_cast<std::int64_t>(now_seconds() + 30 * kDay));
  ASSERT_TRUE(sandbox_.link_tool("ps"));
  // A copy of the shell under the harness's name becomes the parent process of the binary it
  // starts.
  std::filesystem::copy_file("/bin/sh", sandbox_.bin() / "codex");
  ProcessRequest request;
  // The shell stays the parent: the command is not its last, so it forks.
  request.argv = {(sandbox_.bin() / "codex").string(), "-c",
                  std::string("\"$0\" persona ensure reviewer; status=$?; exit $status"), ORVEL_BINARY};
  request.env = sandbox_.env();
  request.env.emplace_back("PATH", sandbox_.bin().string());
  // Clearing these variables means the harness can be recognised only through the parent process.
  for (const char* marker : {"CLAUDECODE", "CLAUDE_CODE_ENTRYPOINT", "CODEX_HOME"}) request.env.emplace_back(marker, std::nullopt);
  request.stdin_mode = StdinMode::Null;
  request.stdout_mode = OutputMode::Capture;
  request.stderr_mode = OutputMode::Capture;
  Result<ProcessOutput> ran = run_process(request);
  ASSERT_TRUE(ran.ok());
  ASSERT_EQ(ran->exit_code, 0) << ran->err;
  // With CODEX_HOME unset, the file goes under the sandbox home.
  EXPECT_THAT(read_file(sandbox_.root() / "home" / ".codex" / "config.toml"), HasSubstr("ORVEL_AGENT"));
  EXPECT_THAT(read_file(sandbox_.root() / "home" / ".codex" / "config.toml"), HasSubstr("reviewer"));
}

// A harness settings file that is no file (a FIFO nobody writes, a socket, a
// link to an endless device) or one past the bound is reported unwritten at
// once and left as it was. The run holds the persona's lock while it reads:
// a run that waited there would hold every later run of the persona too.
TEST_F(PersonaEnsure, HarnessSettingsThatAreNoFileAreReportedAtOnce) {
  ready_persona(static_cast<std::int64_t>(now_seconds() + 30 * kDay));
  const std::filesystem::path home = sandbox_.root() / "home";
  struct Kind {
    const char* what;
    std::function<void(const std::filesystem::path&)> plant;
  };
  const Kind kinds[] = {
      {"a FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a socket",
       [](const std::filesystem::path& p) {
         // Closed at once: the name stays a socket that nobody serves.
         const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         ASSERT_LT(p.native().size(), sizeof addr.sun_path);
         // Copying at most one byte fewer than sun_path holds keeps the zero-filled terminator.
         p.native().copy(addr.sun_path, sizeof addr.sun_path - 1);
         ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
         ::close(fd);
       }},
      {"a link to /dev/zero", [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); }},
      {"a file past 16 MiB",
       [](const std::filesystem::path& p) {
         std::ofstream(p) << "{}";
         // 16 << 20 is 16,777,216 bytes; one more puts the file just past that size.
         ASSERT_EQ(::truncate(p.c_str(), (off_t{16} << 20) + 1), 0);
       }},
  };
  for (const auto& [harness, settings] : {std::pair<std::string, std::filesystem::path>{"claude", home / ".claude/settings.json"},
                                          {"codex", home / ".codex/config.toml"}}) {
    std::filesystem::create_directories(settings.parent_path());
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(harness + ": " + kind.what);
      kind.plant(settings);
      struct stat before {};
      ASSERT_EQ(::lstat(settings.c_str(), &before), 0);
      // The second run is not held by anything the first left behind.
      for (int run = 0; run < 2; ++run) {
        testing::OrvelProcess process(sandbox_, {"persona", "ensure", "reviewer", "--harness", harness});
        // Each run must end within 20 seconds instead of blocking on the planted file.
        OrvelRun ended = process.wait(std::chrono::seconds(20));
        EXPECT_EQ(ended.status, 0) << ended.err;
        EXPECT_THAT(ended.out, HasSubstr("harness identity config not written (" + harness + "): "));
        EXPECT_THAT(ended.out, HasSubstr(settings.string()));
      }
      struct stat after {};
      ASSERT_EQ(::lstat(settings.c_str(), &after), 0);
      // The same inode and size show the planted file was neither replaced nor written.
      EXPECT_EQ(after.st_ino, before.st_ino) << "left as it was";
      EXPECT_EQ(after.st_size, before.st_size);
      std::filesystem::remove(settings);
    }
  }
}

TEST(PersonaTokenAction, TheWindowDecidesBetweenReuseAndSelfRenewal) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> expires_at;  // none: nothing stored
    const char* token;
    std::uint64_t renew_within_days;
    TokenAction action;
  };
  // A fixed clock makes every expiry exact; a 7-day window is 604,800 seconds.
  constexpr std::uint64_t now = 1'900'000'000;
  // Worked cases: 604,800 seconds left, equal to the window, is renewed, and one second more is
  // reused. An expiry at or before now is minted anew, 0 means unknown and is renewed, and a blank
  // token is minted. A window whose day count times 86,400 overflows is renewed, and a window of 0
  // reuses any unexpired token.
  const Case cases[] = {
      {"nothing stored", std::nullopt, "t", 7, TokenAction::kMint},
      {"blank token", now + 30 * kDay, " \t", 7, TokenAction::kMint},
      {"expired", now - 1, "t", 7, TokenAction::kMint},
      {"expiring now", now, "t", 7, TokenAction::kMint},
      {"remaining equals the window", now + 7 * kDay, "t", 7, TokenAction::kSelfRenew},
      {"one second more", now + 7 * kDay + 1, "t", 7, TokenAction::kReuse},
      {"expiry unknown", 0, "t", 7, TokenAction::kSelfRenew},
      {"window that overflows", now + 30 * kDay, "t", UINT64_MAX / kDay + 1, TokenAction::kSelfRenew},
      {"no window", now + 1, "t", 0, TokenAction::kReuse},
  };
  for (const Case& c : cases) {
    std::optional<Credential> stored;
    if (c.expires_at) {
      // Only cases with an expiry store a credential, so "nothing stored" passes an empty
      // optional.
      stored = Credential{};
      stored->access_token = c.token;
      stored->access_expires_at = *c.expires_at;
    }
    EXPECT_EQ(persona_token_action(stored, now, c.renew_within_days), c.action) << c.name;
  }
}

}  // namespace
}  // namespace orvel
