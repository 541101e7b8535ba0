// `orvel git-credential` as Git runs it: the request on standard input, the
// answer on standard output, the credential store in a sandboxed home and the
// auth host and code-review service played by a loopback fake.

#include <sys/stat.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/base/json/json.h"
#include "lib/base/subprocess.h"
#include "src/program/deployment.h"
#include "test/support/fake_service.h"
#include "test/support/held_answer.h"
#include "test/support/orvel_process.h"
#include "test/support/orvel_run.h"
#include "test/support/wait_until.h"

namespace orvel::testing {
namespace {

using Json = nlohmann::ordered_json;

// A std::string copy of the code-review host, so it can be joined with + into the request texts
// below.
const std::string kHost(kCodeReviewHost);
// A whole request as Git sends it for our host: protocol, host, path, then the blank line that
// ends the request. Many cases below append to it or expect it to be answered.
const std::string kOurs = "protocol=https\nhost=" + kHost + "\npath=owner/repo.git\n\n";
// Seven days in seconds (7 × 86,400). The window cases put an expiry 60 seconds inside or 120
// seconds outside it, which leaves slack for the clock to move between the test and orvel reading
// the time.
constexpr std::int64_t kWeek = 604'800;

// Whole seconds since the epoch. This is the same unit as the stored access_expires_at and the
// minted expires_at used below.
std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// The file store sits under the sandbox root. Tests write it before a run and read it back
// afterwards to see what orvel kept.
std::filesystem::path credentials_path(const Sandbox& sandbox) {
  return sandbox.root() / "orvel-home" / "credentials.json";
}

// One stored account in the file store's shape: the given token, expiry and auth host, with a
// fixed refresh token and token id. The renewal cases treat an expiry of 0 as "no expiry", and
// such a credential is renewed.
Json credential(const std::string& token, std::int64_t expires_at, const std::string& auth_base_url) {
  return Json{{"access_token", token},
              {"refresh_token", "old-refresh"},
              {"auth_base_url", auth_base_url},
              {"access_expires_at", expires_at},
              {"token_id", "old-id"}};
}

// Replaces the whole store with the given account map, keyed like "default" or "persona:rev". It
// then narrows the file to owner read and write.
void write_credentials(const Sandbox& sandbox, const Json& accounts) {
  const auto path = credentials_path(sandbox);
  std::ofstream(path) << accounts.dump(2);
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Reads the store back through the project's JSON parser. An unparsable file fails the current
// test and returns a null Json, so the comparisons that follow fail instead of reading garbage.
Json read_credentials(const Sandbox& sandbox) {
  std::ifstream in(credentials_path(sandbox));
  // Slurps the whole file into a string. A missing file gives an empty text, which the parse check
  // above then reports.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto parsed = json::parse_value(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed ? *parsed : Json();
}

// Standard error from the "Error: " line on: a run that stores into the file
// store says so first.
std::string error_part(const std::string& err) {
  // For "stored in the file store\nError: x" this returns "Error: x". Text with no "Error: " is
  // returned whole, so the comparison still shows all of it.
  std::size_t at = err.find("Error: ");
  return at == std::string::npos ? err : err.substr(at);
}

// A mint reply that carries every field a renewal reads. The "reply lacks a key" case leaves out
// token_prefix on purpose to reach the parse failure.
std::string minted_reply(const std::string& token, std::int64_t expires_at) {
  return Json{{"id", "new-id"}, {"token", token}, {"token_prefix", "new"}, {"expires_at", expires_at}}.dump();
}

// --- the protocol, with the token taken from the environment ---------------

TEST(GitCredential, AnswersOnlyHttpsForTheCodeReviewHost) {
  // Every case runs with ORVEL_TOKEN set, so the store is never consulted. Status and standard
  // output must match exactly, while standard error only has to contain the expected part.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out;
    std::string err;  // a part of standard error; empty: must be empty
  };
  // The answer carries the default username orvel and the environment token.
  const std::string answer = "username=orvel\npassword=env-token\n";
  // Git reads "quit=true" as an order to stop asking the helpers after this one.
  const std::string quit = "quit=true\n";
  const std::string line2 = "malformed credential request: line 2 carries no `=`";
  const Case cases[] = {
      {"ours", {"get"}, kOurs, 0, answer, ""},
      {"last line needs no line feed", {"get"}, "host=" + kHost + "\nprotocol=https", 0, answer, ""},
      {"CR LF lines", {"get"}, "protocol=https\r\nhost=" + kHost + "\r\n\r\n", 0, answer, ""},
      {"second host decides (ours)", {"get"}, "protocol=https\nhost=other.example\nhost=" + kHost + "\n", 0,
       answer, ""},
      {"second host decides (other)", {"get"}, "protocol=https\nhost=" + kHost + "\nhost=other.example\n", 0,
       "", ""},
      {"empty input", {"get"}, "", 0, "", ""},
      {"http", {"get"}, "protocol=http\nhost=" + kHost + "\n", 0, "", ""},
      {"HTTPS in capitals", {"get"}, "protocol=HTTPS\nhost=" + kHost + "\n", 0, "", ""},
      {"no protocol", {"get"}, "host=" + kHost + "\n", 0, "", ""},
      {"host in capitals", {"get"}, "protocol=https\nhost=TINDREL.ORVEL.DEV\n", 0, "", ""},
      {"host with port", {"get"}, "protocol=https\nhost=" + kHost + ":443\n", 0, "", ""},
      {"host with trailing dot", {"get"}, "protocol=https\nhost=" + kHost + ".\n", 0, "", ""},
      {"other host", {"get"}, "protocol=https\nhost=github.com\n", 0, "", ""},
      {"host after the end of the request", {"get"}, "protocol=https\n\nhost=" + kHost + "\n", 0, "", ""},
      {"host after a lone CR", {"get"}, "protocol=https\n\r\nhost=" + kHost + "\n", 0, "", ""},
      {"malformed line after the end", {"get"}, kOurs + "garbage\n", 0, answer, ""},
      {"malformed, other host", {"get"}, "protocol=https\ngarbage\nhost=github.com\n", 1, "", line2},
      {"malformed, ours", {"get"}, "protocol=https\ngarbage\nhost=" + kHost + "\n", 1, quit, line2},
      {"store", {"store"}, kOurs + "username=orvel\npassword=x\n", 0, "", ""},
      {"store malformed", {"store"}, "garbage\n", 0, "", ""},
      {"erase", {"erase"}, kOurs, 0, "", ""},
      {"erase malformed", {"erase"}, "protocol=https\ngarbage\nhost=" + kHost + "\n", 0, "", ""},
      {"input not UTF-8", {"get"}, "protocol=https\nhost=\xff\n", 1, "",
       "Error: read the credential request from Git on stdin"},
  };
  // One sandbox serves every case, and each case is a separate run of the binary with its own
  // standard input.
  Sandbox sandbox;
  sandbox.set_env("ORVEL_TOKEN", "env-token");
  for (const Case& c : cases) {
    std::vector<std::string> args = {"git-credential"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // c.input goes to standard input byte for byte, including a missing final line feed or CR LF
    // endings.
    OrvelRun run = run_orvel(sandbox, args, c.input);
    EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err;
    EXPECT_EQ(run.out, c.out) << c.name;
    if (c.err.empty()) {
      EXPECT_EQ(run.err, "") << c.name;
    } else {
      // Only containment is checked, because some errors carry a "Caused by" chain after the
      // expected part.
      EXPECT_NE(run.err.find(c.err), std::string::npos) << c.name << "\n" << run.err;
    }
  }
}

// The persona name is trimmed of surrounding blanks and tabs before it becomes the username. The
// token is passed exactly, with its leading and trailing spaces kept.
TEST(GitCredential, UsernameIsTheAgentPersonaAndTheTokenIsSentUnchanged) {
  Sandbox sandbox;
  sandbox.set_env("ORVEL_TOKEN", " spaced token ");
  sandbox.set_env("ORVEL_AGENT", "  reviewer \t");
  OrvelRun run = run_orvel(sandbox, {"git-credential", "get"}, kOurs);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "username=reviewer\npassword= spaced token \n");
}

// A newline in either value would add lines of its own to Git's key=value answer. Each such value
// is refused with quit=true and exit 1, and a lone CR is refused the same way.
TEST(GitCredential, RefusesAnswersThatWouldBreakGitsLineProtocol) {
  struct Case {
    const char* agent;
    const char* token;
    const char* error;
  };
  const Case cases[] = {
      {"rev\nhost=evil", "tok", "Error: username carries a newline or NUL and cannot be sent to Git\n"},
      {nullptr, "tok\npassword=x", "Error: password carries a newline or NUL and cannot be sent to Git\n"},
      {nullptr, "tok\r", "Error: password carries a newline or NUL and cannot be sent to Git\n"},
  };
  for (const Case& c : cases) {
    Sandbox sandbox;
    // A null agent leaves ORVEL_AGENT unset, so only the token is at fault in those cases.
    if (c.agent) sandbox.set_env("ORVEL_AGENT", c.agent);
    sandbox.set_env("ORVEL_TOKEN", c.token);
    OrvelRun run = run_orvel(sandbox, {"git-credential", "get"}, kOurs);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "quit=true\n");
    EXPECT_EQ(run.err, c.error);
  }
}

// The bound is 1 MiB (1 << 20 bytes). A request of exactly that size is read, and one byte more is
// refused.
TEST(GitCredential, AnEndlessRequestIsRefusedPastOneMebibyte) {
  Sandbox sandbox;
  sandbox.set_env("ORVEL_TOKEN", "tok");
  // A request padded to exactly the bound is still read and answered.
  std::string at_bound = "protocol=https\nhost=" + kHost + "\npath=";
  // The request is the head text, then 'p' padding, then the closing "\n\n" (2 bytes). The padding
  // length is the bound minus the head minus those 2 bytes, so the total is exactly 1,048,576
  // bytes, as the assert checks.
  at_bound += std::string((1 << 20) - at_bound.size() - 2, 'p') + "\n\n";
  ASSERT_EQ(at_bound.size(), std::size_t{1} << 20);
  OrvelRun fits = run_orvel(sandbox, {"git-credential", "get"}, at_bound);
  EXPECT_EQ(fits.status, 0) << fits.err;
  EXPECT_EQ(fits.out, "username=orvel\npassword=tok\n");

  const std::string refused =
      "Error: read the credential request from Git on stdin\n\nCaused by:\n    input is longer than 1048576 bytes\n";
  // One byte past the bound brings the read error and its cause. Nothing is written to standard
  // output here, not even quit=true, unlike a malformed request.
  OrvelRun over = run_orvel(sandbox, {"git-credential", "get"}, at_bound + "x");
  EXPECT_EQ(over.status, 1);
  EXPECT_EQ(over.out, "");
  EXPECT_EQ(over.err, refused);

  // Standard input that never ends.
  ProcessRequest proc;
  // /dev/zero never reaches end of file, so this run can only finish if orvel stops reading at the
  // bound by itself. The shell execs the binary, which is bound to $0, with /dev/zero as its
  // standard input.
  proc.argv = {"/bin/sh", "-c", "exec \"$0\" git-credential get </dev/zero", ORVEL_BINARY};
  proc.env = sandbox.env();
  proc.stdout_mode = OutputMode::Capture;
  proc.stderr_mode = OutputMode::Capture;
  Result<ProcessOutput> endless = run_process(proc);
  ASSERT_TRUE(endless) << endless.error().report();
  // The same refusal text as the oversized request shows that the endless input hit the same
  // bound.
  EXPECT_EQ(endless->exit_code, 1);
  EXPECT_EQ(endless->err, refused);
}

// With no token in the environment and no store, a user lookup points to `auth login`. Once
// ORVEL_AGENT is set, the lookup is for that persona's stored credential and points to `persona
// ensure`. Both answer quit=true.
TEST(GitCredential, NoCredentialStopsGitAskingOtherHelpers) {
  Sandbox sandbox;
  OrvelRun user = run_orvel(sandbox, {"git-credential", "get"}, kOurs);
  EXPECT_EQ(user.status, 1);
  EXPECT_EQ(user.out, "quit=true\n");
  EXPECT_EQ(user.err, "Error: not authenticated; run `orvel auth login`\n");

  sandbox.set_env("ORVEL_AGENT", "rev");
  OrvelRun persona = run_orvel(sandbox, {"git-credential", "get"}, kOurs);
  EXPECT_EQ(persona.out, "quit=true\n");
  EXPECT_EQ(persona.err, "Error: no stored credential for persona rev; run: orvel persona ensure\n");
}

// --- renewal of the user's credential --------------------------------------

struct UserRenewal : ::testing::Test {
  // Points the sandbox's service URLs at the fake and sets the user mint route to return a
  // successor that expires in 90 days. Cases that need another reply register their own.
  void SetUp() override {
    sandbox.use_services(fake);
    fake.on("POST", "/api/me/machine-token", FakeReply::json(200, minted_reply("new-token", later)));
  }
  OrvelRun get() { return run_orvel(sandbox, {"git-credential", "get"}, kOurs); }

  FakeService fake;
  Sandbox sandbox;
  // Ninety days ahead. It appears both in the fake's reply and as the access_expires_at the stored
  // successor must carry.
  const std::int64_t later = now() + 90 * 86'400;
};

TEST_F(UserRenewal, RenewsAtTheSevenDayBoundaryAndStoresTheSuccessor) {
  struct Case {
    const char* name;
    std::int64_t expires_at;
    bool renewed;
  };
  const Case cases[] = {
      {"no expiry", 0, true},
      {"just inside the window", now() + kWeek - 60, true},
      {"just outside the window", now() + kWeek + 120, false},
  };
  for (const Case& c : cases) {
    write_credentials(sandbox, Json{{"default", credential("old-token", c.expires_at, "https://auth.old")}});
    // The fake is shared by every loop pass, so each case counts only the requests made since it
    // began.
    const std::size_t before = fake.request_count();
    OrvelRun run = get();
    ASSERT_EQ(run.status, 0) << c.name << "\n" << run.err;
    // Read after the run, so it shows what the run left in the store.
    Json stored = read_credentials(sandbox)["default"];
    // Outside the window the old token is answered unchanged, the host is never contacted, and the
    // store keeps the old token.
    if (!c.renewed) {
      EXPECT_EQ(run.out, "username=orvel\npassword=old-token\n") << c.name;
      EXPECT_EQ(fake.request_count(), before) << c.name;
      EXPECT_EQ(stored["access_token"], "old-token") << c.name;
      continue;
    }
    EXPECT_EQ(run.out, "username=orvel\npassword=new-token\n") << c.name;
    ASSERT_EQ(fake.request_count(), before + 1) << c.name;
    RecordedRequest request = fake.last_request();
    EXPECT_EQ(request.path, "/api/me/machine-token");
    // The renewal authenticates with the old token as its bearer and sends an empty JSON object as
    // its body.
    EXPECT_EQ(request.header("authorization"), "Bearer old-token");
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.body, "{}");
    // The successor replaces the credential whole: no refresh token survives,
    // and the auth host is the one that minted it.
    EXPECT_EQ(stored, (Json{{"access_token", "new-token"},
                            {"auth_base_url", fake.base_url()},
                            {"access_expires_at", later},
                            {"token_id", "new-id"},
                            {"token_prefix", "new"}}))
        << c.name;
  }
}

// An expiry one second in the past is not renewed. It is refused at once, so an expired token is
// never sent to the host.
TEST_F(UserRenewal, ExpiredCredentialIsRefusedWithoutAsking) {
  write_credentials(sandbox, Json{{"default", credential("old-token", now() - 1, "x")}});
  OrvelRun run = get();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "quit=true\n");
  EXPECT_EQ(run.err, "Error: the stored credential has expired; run `orvel auth login`\n");
  EXPECT_EQ(fake.request_count(), 0u);
}

// Every failure answers quit=true with exit 1 and leaves the store equal to what was written. Each
// expected text is compared as a prefix of the error, so a chain may go on after it.
TEST_F(UserRenewal, FailuresLeaveTheStoredCredentialAlone) {
  struct Case {
    const char* name;
    FakeReply reply;
    std::string err;
  };
  // The shared head of the errors where the request itself failed: the renewal step, the fake's
  // URL, then the cause.
  const std::string at = "Error: renew the stored credential at " + fake.base_url() + "\n\nCaused by:\n    ";
  const Case cases[] = {
      {"blank token", FakeReply::json(200, minted_reply(" \t ", later)),
       "Error: " + fake.base_url() + " returned a blank credential; nothing was answered\n"},
      {"refused", FakeReply::json(401, R"({"error":{"message":"token revoked"}})"),
       at + "the auth host refused the stored credential (HTTP 401): token revoked; run `orvel auth login`\n"},
      {"chain expired", FakeReply::json(400, R"({"error":{"message":"token_chain_expired"}})"),
       at + "user-token chain expired (90-day ceiling); the operator must run `orvel auth login` to start a "
            "new chain\n"},
      {"reply lacks a key", FakeReply::json(200, R"({"id":"i","token":"t","expires_at":1})"),
       "Error: the auth host at " + fake.base_url() +
           " accepted the user-token renewal (the auth host answered 200), but its reply, which holds the new token, "
           "could not be read: the stored token may no longer work; if `orvel auth status` then fails, sign in again "
           "with `orvel auth login`\n\nCaused by:\n    0: parse mint response\n    1: missing field `token_prefix`"},

      // Taken, with the successor in a reply that is not read: said first.
      {"answered 303", FakeReply::redirect(303, "/done"),
       "Error: the auth host at " + fake.base_url() +
           " accepted the user-token renewal (the auth host answered 303), but its reply, which holds the new token, "
           "was not read: the stored token may no longer work; if `orvel auth status` then fails, sign in again "
           "with `orvel auth login`\n\nCaused by:\n    it pointed to its result at " + fake.base_url() +
           "/done, which was not read\n"},
  };
  // Expiry 0, so every case is inside the window and reaches the mint.
  const Json old = Json{{"default", credential("old-token", 0, "https://auth.old")}};
  for (const Case& c : cases) {
    write_credentials(sandbox, old);
    // Each case registers its own reply for the mint route before its run.
    fake.on("POST", "/api/me/machine-token", c.reply);
    OrvelRun run = get();
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.out, "quit=true\n") << c.name;
    // Only the first c.err.size() characters are compared. That is why "reply lacks a key" can
    // stop mid-chain, with no final line feed.
    EXPECT_EQ(error_part(run.err).substr(0, c.err.size()), c.err) << c.name << "\n" << run.err;
    EXPECT_EQ(read_credentials(sandbox), old) << c.name;
  }
}

// A CR LF in the stored token would start a new header line in the renewal request. The run fails
// at sending ("send user-token renewal request"), and the fake records no request at all.
TEST_F(UserRenewal, ATokenThatWouldForgeAHeaderIsNeverSent) {
  write_credentials(sandbox, Json{{"default", credential("old\r\nx-evil: 1", 0, "x")}});
  OrvelRun run = get();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "quit=true\n");
  EXPECT_NE(run.err.find("send user-token renewal request"), std::string::npos) << run.err;
  EXPECT_EQ(fake.request_count(), 0u);
}

// --- renewal of a persona's credential -------------------------------------

struct PersonaRenewal : ::testing::Test {
  // ORVEL_AGENT=rev selects the "persona:rev" account. The whoami reply pads every field with
  // spaces, so a passing run shows orvel trims them before comparing the slug with "rev" and
  // putting "p-1" into the mint path.
  void SetUp() override {
    sandbox.use_services(fake);
    sandbox.set_env("ORVEL_AGENT", "rev");
    fake.on("GET", "/internal/whoami",
            FakeReply::json(200, R"({"actor_kind":" persona ","persona_slug":"rev ","persona_id":" p-1 "})"));
    fake.on("POST", "/api/me/personas/p-1/machine-token", FakeReply::json(200, minted_reply("new-p", later)));
    // Expiry 0 makes every get renew. The credential's auth host differs from the fake's URL,
    // which lets the test check which host the successor keeps.
    write_credentials(sandbox, Json{{"persona:rev", credential("old-p", 0, "https://auth.first")}});
  }
  OrvelRun get() { return run_orvel(sandbox, {"git-credential", "get"}, kOurs); }

  FakeService fake;
  Sandbox sandbox;
  // Thirty days ahead, which is outside the seven-day window, so a successor with this expiry is
  // answered as it is.
  const std::int64_t later = now() + 30 * 86'400;
};

TEST_F(PersonaRenewal, AsksWhoItIsThenMintsItsOwnSuccessor) {
  OrvelRun run = get();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "username=rev\npassword=new-p\n");
  // Exactly two requests, in this order: the identity question, then the mint. Both carry the old
  // persona token as bearer.
  std::vector<RecordedRequest> requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/internal/whoami");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer old-p");
  EXPECT_EQ(requests[1].path, "/api/me/personas/p-1/machine-token");
  EXPECT_EQ(requests[1].header("authorization"), "Bearer old-p");
  EXPECT_EQ(requests[1].body, "{}");
  // The persona keeps the auth host its credential came from.
  EXPECT_EQ(read_credentials(sandbox)["persona:rev"], (Json{{"access_token", "new-p"},
                                                             {"auth_base_url", "https://auth.first"},
                                                             {"access_expires_at", later},
                                                             {"token_id", "new-id"},
                                                             {"token_prefix", "new"}}));
}

// Two Git commands renew the persona's credential at once (the first's
// mint held at the host): the second, once it holds the store's locks,
// finds the first's successor and answers with it. One token is minted, and
// it is the one stored.
TEST_F(PersonaRenewal, TwoLookupsAtOnceMintOneSuccessorAndBothAnswerIt) {
  // gate parks the first mint inside the fake until the test opens it. mints counts mint calls
  // across the fake's handlers, and both are shared_ptrs because the handler keeps its own copies.
  auto gate = std::make_shared<HeldAnswer>();
  auto mints = std::make_shared<std::atomic<int>>(0);
  // Only the first mint blocks. Any later one would answer new-p-2, so both runs answering new-p-1
  // shows the second run never minted.
  fake.on_request("POST", "/api/me/personas/p-1/machine-token", [gate, mints, later = later](const RecordedRequest&) {
    const int n = ++*mints;
    if (n == 1) gate->hold();
    return FakeReply::json(200, minted_reply("new-p-" + std::to_string(n), later));
  });
  OrvelProcess first(sandbox, {"git-credential", "get"}, kOurs);
  // Once the first mint has arrived, the first process is inside its renewal, holding the store's
  // locks.
  ASSERT_TRUE(gate->wait_arrived());
  OrvelProcess second(sandbox, {"git-credential", "get"}, kOurs);
  // The second run says on standard error that it is waiting for the store's .lock file and names
  // the first's pid. The text up to "(" is enough to match.
  const std::string waiting = "waiting for the lock " + credentials_path(sandbox).string() + ".lock, held by process " +
                              std::to_string(first.pid()) + " (";
  // Waiting for that line makes sure the second run is queued behind the lock before the gate
  // opens, so the race is forced and not left to timing.
  ASSERT_TRUE(wait_until([&] { return second.err().find(waiting) != std::string::npos; })) << second.err();
  // The first run now stores new-p-1, which expires in 30 days and so is outside the window, and
  // then releases the lock. The second finds that successor and answers it without renewing.
  gate->open();
  const OrvelRun one = first.wait();
  const OrvelRun two = second.wait();
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(two.status, 0) << two.err;
  EXPECT_EQ(one.out, "username=rev\npassword=new-p-1\n");
  EXPECT_EQ(two.out, "username=rev\npassword=new-p-1\n");
  EXPECT_EQ(mints->load(), 1);
  EXPECT_EQ(read_credentials(sandbox)["persona:rev"]["access_token"], "new-p-1");
}

// Three expiries against one fixture, each written afresh: 120 s past the week, 60 s inside it,
// and 5 s already expired.
TEST_F(PersonaRenewal, RenewsOnlyInsideTheWindow) {
  write_credentials(sandbox, Json{{"persona:rev", credential("old-p", now() + kWeek + 120, "a")}});
  OrvelRun outside = get();
  EXPECT_EQ(outside.out, "username=rev\npassword=old-p\n");
  EXPECT_EQ(fake.request_count(), 0u);

  write_credentials(sandbox, Json{{"persona:rev", credential("old-p", now() + kWeek - 60, "a")}});
  OrvelRun inside = get();
  EXPECT_EQ(inside.out, "username=rev\npassword=new-p\n") << inside.err;
  // The count is cumulative for the fixture's fake. The outside run made none, so 2 is this run's
  // identity request plus its mint.
  EXPECT_EQ(fake.request_count(), 2u);

  write_credentials(sandbox, Json{{"persona:rev", credential("old-p", now() - 5, "a")}});
  OrvelRun expired = get();
  EXPECT_EQ(expired.out, "quit=true\n");
  // An expired persona credential is refused with a persona-specific message rather than being
  // renewed.
  EXPECT_EQ(expired.err, "Error: no live credential for persona rev; run: orvel persona ensure\n");
}

// The slug must match after trimming, and the match is case-sensitive, so "Rev" is refused. A
// missing persona id, a null body, or a user identity is refused too, and a 401 is wrapped under
// the "ask" step.
TEST_F(PersonaRenewal, AnotherIdentityIsRefusedBeforeAnythingIsMinted) {
  struct Case {
    const char* name;
    FakeReply reply;
    std::string err;
  };
  const std::string base = fake.base_url();
  const std::string ask = "Error: ask " + base + " which persona rev is, to renew its credential\n\nCaused by:\n    ";
  const Case cases[] = {
      {"a user token", FakeReply::json(200, R"({"actor_kind":"user","username":"ann"})"),
       "Error: the credential stored for persona rev acts as user at " + base +
           ", not as that persona; run: orvel persona ensure\n"},
      {"another persona", FakeReply::json(200, R"({"actor_kind":"persona","persona_slug":"Rev","persona_id":"p"})"),
       "Error: the credential stored for persona rev acts as persona Rev at " + base +
           "; run: orvel persona ensure\n"},
      {"no persona id", FakeReply::json(200, R"({"actor_kind":"persona","persona_slug":"rev"})"),
       "Error: " + base + " did not name a persona id for rev; run: orvel persona ensure\n"},
      {"null reply", FakeReply::json(200, "null"),
       "Error: " + base + " did not name a persona id for rev; run: orvel persona ensure\n"},
      {"rejected token", FakeReply::json(401, R"({"message":"bad token"})"),
       ask + "Tindrel API returned 401: bad token\n"},
  };
  // A snapshot of the store as SetUp wrote it, which every case must leave unchanged.
  const Json old = read_credentials(sandbox);
  for (const Case& c : cases) {
    fake.on("GET", "/internal/whoami", c.reply);
    const std::size_t before = fake.request_count();
    OrvelRun run = get();
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.out, "quit=true\n") << c.name;
    EXPECT_EQ(error_part(run.err), c.err) << c.name;
    // The one new request is the identity question. No mint follows any refusal.
    EXPECT_EQ(fake.request_count(), before + 1) << c.name << ": only the identity was asked";
    EXPECT_EQ(read_credentials(sandbox), old) << c.name;
  }
}

// Taken, with the successor in a reply that is not read: never "failed".
TEST_F(PersonaRenewal, SelfRenewalAnsweredSeeOtherSaysTheAuthHostTookIt) {
  // A 303 from the mint means the host took it, but its reply was not followed. The error warns
  // that the old token may be dead and that an unstored new one exists, and says how to find and
  // revoke it.
  fake.on("POST", "/api/me/personas/p-1/machine-token", FakeReply::redirect(303, "/done"));
  const Json old = read_credentials(sandbox);
  OrvelRun run = get();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "quit=true\n");
  EXPECT_EQ(error_part(run.err), "Error: renew the credential for persona rev at " + fake.base_url() +
                                     "\n\nCaused by:\n    0: the auth host accepted POST " + fake.base_url() +
                                     "/api/me/personas/p-1/machine-token (the auth host answered 303), but its "
                                     "reply, which holds the new token, was not read: the stored token of rev may no "
                                     "longer work, and the new one is stored nowhere; find it with `orvel persona "
                                     "token list rev` and revoke it\n    1: it pointed to its result at " +
                                     fake.base_url() + "/done, which was not read\n");
  // Two requests, the identity and then the mint. The redirect target /done is never fetched.
  EXPECT_EQ(fake.request_count(), 2u) << "the identity, then the mint alone";
  EXPECT_EQ(read_credentials(sandbox), old);
}

TEST_F(PersonaRenewal, SelfRenewalRefusedNamesThePersonaAndTheAuthHost) {
  // The host's 403 text, "persona archived", appears in the chain under "persona self-renew
  // failed".
  fake.on("POST", "/api/me/personas/p-1/machine-token", FakeReply::json(403, R"({"error":"persona archived"})"));
  OrvelRun run = get();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "quit=true\n");
  EXPECT_EQ(error_part(run.err), "Error: renew the credential for persona rev at " + fake.base_url() +
                         "\n\nCaused by:\n    0: persona self-renew failed\n    1: the auth host returned 403: "
                         "persona archived\n");
}

// A Secret Service that takes the writability probe but then refuses the
// persona's new token: the minted token must not be left live and unknown.
struct UnstorableRenewal : PersonaRenewal {
  // Puts a secret-tool script on PATH in place of the keyring. -h exits 0; lookup prints the saved
  // credential, and only for account persona:rev. store drains its input and accepts only accounts
  // ending in #probe. clear exits 0, and anything else exits 2.
  void SetUp() override {
    PersonaRenewal::SetUp();
    const auto bin = sandbox.bin();
    const auto items = sandbox.root() / "keyring";
    std::filesystem::create_directories(items);
    // The keyring's copy of the credential names the fake as its auth host and has expiry 0, so
    // the renewal, and so the revocation, go to the fake.
    std::ofstream(items / "persona") << credential("old-p", 0, fake.base_url()).dump();
    // The script's loop picks out the argument that follows "account" and holds it in $account.
    std::ofstream(bin / "secret-tool") << "#!/bin/sh\n"
                                          "account=; prev=\n"
                                          "for a in \"$@\"; do [ \"$prev\" = account ] && account=$a; prev=$a; done\n"
                                          "case \"$1\" in\n"
                                          "  -h) exit 0 ;;\n"
                                          "  lookup) [ \"$account\" = persona:rev ] || exit 1; cat '"
                                       << (items / "persona").string()
                                       << "'; exit 0 ;;\n"
                                          "  store) cat >/dev/null\n"
                                          "    case \"$account\" in *'#probe') exit 0 ;; esac\n"
                                          "    echo 'secret-tool: write refused' >&2; exit 1 ;;\n"
                                          "  clear) exit 0 ;;\n"
                                          "esac\n"
                                          "exit 2\n";
    std::filesystem::permissions(bin / "secret-tool", std::filesystem::perms::owner_all);
    // cat is linked in because the script uses it both to print the lookup and to drain standard
    // input on store.
    ASSERT_TRUE(sandbox.link_tool("cat"));
  }
};

TEST_F(UnstorableRenewal, RevokesTheMintedTokenItCouldNotStore) {
  // The revoke route answers 200, so the error can say the unstorable token was revoked.
  fake.on("POST", "/oauth/revoke", FakeReply::json(200, "{}"));
  OrvelRun run = get();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "quit=true\n");
  EXPECT_NE(run.err.find("store minted persona token (nothing was stored and the previous credential stays; the new "
                         "token was revoked at " + fake.base_url() + ")"),
            std::string::npos)
      << run.err;
  // The revocation is the last request, and it comes after the mint whose token could not be
  // stored.
  RecordedRequest revoke = fake.last_request();
  EXPECT_EQ(revoke.path, "/oauth/revoke");
  // A form body that names the minted token new-p, its type and the client id. No authorization
  // header is sent.
  EXPECT_EQ(revoke.body, "token=new-p&token_type_hint=access_token&client_id=orvel-cli");
  EXPECT_EQ(revoke.header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(revoke.header("authorization"), std::nullopt);
}

// A 303 is the auth host's word that it took the revocation.
TEST_F(UnstorableRenewal, ARevocationAnsweredSeeOtherIsTaken) {
  // A 303 from the revoke route is answered without following /done.
  fake.on("POST", "/oauth/revoke", FakeReply::redirect(303, "/done"));
  OrvelRun run = get();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "quit=true\n");
  EXPECT_NE(run.err.find("warning: the auth host at " + fake.base_url() +
                         " accepted the revocation of the minted token (the auth host answered 303), but its reply "
                         "could not be read, so what it recorded is not shown: it pointed to its result at " +
                         fake.base_url() + "/done, which was not read\n"),
            std::string::npos)
      << run.err;
  // A separate warning says the reply was not read, yet the final message still counts the token
  // as revoked.
  EXPECT_NE(run.err.find("the new token was revoked at " + fake.base_url() + ")"), std::string::npos) << run.err;
  EXPECT_EQ(fake.last_request().path, "/oauth/revoke");
}

TEST_F(UnstorableRenewal, SaysWhereTheTokenIsStillLiveWhenRevocationFails) {
  // A 400 leaves the minted token in force. The message says in capitals that it is still live and
  // names the host.
  fake.on("POST", "/oauth/revoke", FakeReply::json(400, R"({"error":"invalid_request"})"));
  OrvelRun run = get();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "quit=true\n");
  EXPECT_NE(run.err.find("store minted persona token (nothing was stored and the previous credential stays; the new "
                         "token is STILL LIVE at " + fake.base_url() + " and could not be revoked: server revocation "
                         "failed)"),
            std::string::npos)
      << run.err;
}

// --- through Git itself ----------------------------------------------------

struct WithGit : ::testing::Test {
  // Links orvel onto PATH so Git's "!orvel git-credential" helper resolves. It points Git's global
  // config at a file in the sandbox, and disables prompting and askpass so a failed fill exits
  // instead of asking.
  void SetUp() override {
    std::filesystem::create_symlink(ORVEL_BINARY, sandbox.bin() / "orvel");
    ASSERT_TRUE(sandbox.link_tool("git"));
    sandbox.set_env("GIT_CONFIG_GLOBAL", (sandbox.root() / "gitconfig").string());
    sandbox.set_env("GIT_TERMINAL_PROMPT", "0");
    sandbox.set_env("GIT_ASKPASS", std::nullopt);
    sandbox.set_env("SSH_ASKPASS", std::nullopt);
    sandbox.use_services(fake);
  }

  void git_config(const std::string& text) { std::ofstream(sandbox.root() / "gitconfig") << text; }

  // Runs `git credential fill` in the sandbox with a request for the given host. If the process
  // cannot start, only err is filled, with the report; an exit with no code is recorded as -1.
  OrvelRun fill(const std::string& host) {
    ProcessRequest process;
    process.argv = {"git", "credential", "fill"};
    process.env = sandbox.env();
    process.cwd = sandbox.root().string();
    process.stdin_mode = StdinMode::Bytes;
    process.stdin_bytes = "protocol=https\nhost=" + host + "\n\n";
    process.stdout_mode = OutputMode::Capture;
    process.stderr_mode = OutputMode::Capture;
    OrvelRun run;
    auto result = run_process(process);
    if (!result) {
      run.err = result.error().report();
      return run;
    }
    run.status = result->exit_code.value_or(-1);
    run.out = result->out;
    run.err = result->err;
    return run;
  }

  FakeService fake;
  Sandbox sandbox;
};

TEST_F(WithGit, FillGetsTheStoredTokenForTheCodeReviewHostOnly) {
  // As `auth setup-git` writes it: an empty value clears helpers from other
  // files first.
  git_config("[credential \"https://" + kHost + "\"]\n\thelper =\n\thelper = !orvel git-credential\n");
  write_credentials(sandbox, Json{{"default", credential("stored-token", now() + 30 * 86'400, "x")}});

  OrvelRun ours = fill(kHost);
  EXPECT_EQ(ours.status, 0) << ours.err;
  EXPECT_EQ(ours.out, "protocol=https\nhost=" + kHost + "\nusername=orvel\npassword=stored-token\n");

  // The foreign host has no helper and prompting is off, so fill fails and the stored token never
  // appears in its output.
  OrvelRun other = fill("github.com");
  EXPECT_NE(other.status, 0);
  EXPECT_EQ(other.out.find("stored-token"), std::string::npos) << other.out;
  // The stored credential expires in 30 days, outside the window, so neither fill contacts the
  // auth host.
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(WithGit, OtherHelpersKeepTheirHostsAndOursRenewsBeforeAnswering) {
  // Our helper asked for every host, another one after it: for a foreign
  // host Git must fall through to the other helper.
  git_config(
      "[credential]\n\thelper = !orvel git-credential\n"
      "\thelper = \"!f() { echo username=someone; echo password=from-next-helper; }; f\"\n");
  // Expiry 0, so the lookup for our host renews before it answers.
  write_credentials(sandbox, Json{{"default", credential("old-token", 0, "x")}});
  fake.on("POST", "/api/me/machine-token", FakeReply::json(200, minted_reply("renewed", now() + 86'400 * 60)));

  // For the foreign host our helper answers nothing and exits 0, so Git asks the next helper. No
  // renewal request is made for a host that is not ours.
  OrvelRun other = fill("github.com");
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(other.out, "protocol=https\nhost=github.com\nusername=someone\npassword=from-next-helper\n");
  EXPECT_EQ(fake.request_count(), 0u);

  OrvelRun ours = fill(kHost);
  EXPECT_EQ(ours.status, 0) << ours.err;
  EXPECT_EQ(ours.out, "protocol=https\nhost=" + kHost + "\nusername=orvel\npassword=renewed\n");
  // The renewed token is the one answered, and it is also the one now kept in the store.
  EXPECT_EQ(read_credentials(sandbox)["default"]["access_token"], "renewed");
}

}  // namespace
}  // namespace orvel::testing
