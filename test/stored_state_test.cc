// What the program stores agrees with what it says, through the real binary
// against the loopback fakes: a credential and its slot entry move as one
// step, a lock another process holds is waited for visibly and Ctrl-C ends
// the wait with nothing stored, a minted token is revoked only when it is
// stored nowhere, and many runs at once leave the credential file and the
// slot index agreeing. Two runs that change the user's credential at once,
// overlapped by an auth host that holds its answer, decide from what is
// stored once they hold the store's locks: a sign-out revokes the successor
// a renewal stored, and a second renewal takes the first's successor. A run
// that waited for a lock behind a renewal or a sign-out sends the token
// stored under it, against a host that refuses a token once it was renewed.

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/base/atomic_file.h"
#include "src/program/deployment.h"
#include "test/support/fake_persona_host.h"
#include "test/support/fake_service.h"
#include "test/support/held_answer.h"
#include "test/support/file_state.h"
#include "test/support/json_text.h"
#include "test/support/orvel_process.h"
#include "test/support/orvel_run.h"
#include "test/support/source_builders.h"
#include "test/support/wait_until.h"

namespace orvel::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The line that says a run waits for `lock`, held by this test's process.
std::string waiting_line(const fs::path& lock) {
  return "waiting for the lock " + lock.string() + ", held by process " + std::to_string(::getpid()) + " (";
}

class StoredState : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox_.use_services(review_);
    sandbox_.set_env("ORVEL_AUTH_BASE_URL", auth_.base_url());
    sandbox_.set_env("ORVEL_TEST_HOSTNAME", "build-7");
    ASSERT_TRUE(sandbox_.link_tool("git"));
    host_.add_persona({"p-9", "reviewer", "me+reviewer@example.com", true, false});
    host_.set_mint_expires_at(days_from_now(30));
    const OrvelRun set = run({"auth", "set", "parent-tok"});
    ASSERT_EQ(set.status, 0) << set.err;
  }

  OrvelRun run(const std::vector<std::string>& args) { return run_orvel(sandbox_, args); }
  std::vector<std::string> ensure_args(const std::string& slug = "reviewer") const {
    return {"persona", "ensure", slug, "--no-harness-config"};
  }

  fs::path home() const { return sandbox_.root() / "orvel-home"; }
  fs::path credentials() const { return home() / "credentials.json"; }
  fs::path slots() const { return home() / "slots.json"; }

  // The two files hold the same accounts, each slot entry describing its
  // credential; no token the host saw revoked is stored.
  void expect_agreeing() const {
    const Json stored = test_support::json_file(credentials());
    const Json index = test_support::json_file(slots()).value("slots", Json::object());
    std::set<std::string> accounts, entries;
    for (const auto& [account, credential] : stored.items()) {
      accounts.insert(account);
      if (!index.contains(account)) continue;
      const Json& entry = index[account];
      EXPECT_EQ(entry.value("token_id", Json()), credential.value("token_id", Json())) << account;
      EXPECT_EQ(entry.value("token_prefix", Json()), credential.value("token_prefix", Json())) << account;
      EXPECT_EQ(entry.value("access_expires_at", 0), credential.value("access_expires_at", 0)) << account;
    }
    for (const auto& [account, entry] : index.items()) entries.insert(account);
    EXPECT_EQ(accounts, entries);
    for (const auto& revocation : host_.revocations()) {
      for (const auto& [field, value] : revocation) {
        if (field != "token") continue;
        for (const auto& [account, credential] : stored.items())
          EXPECT_NE(credential.value("access_token", ""), value) << "a revoked token is stored for " << account;
      }
    }
  }

  // The auth host's side of the user token's renewal, as a host that
  // refuses a superseded token: only the live token renews, and its
  // successor ("user-tok-<n>") takes its place. The first renewal's answer
  // is held at `gate`.
  struct UserTokens {
    std::mutex mutex;
    std::string live = "parent-tok";
    std::vector<std::string> minted;
  };
  std::shared_ptr<UserTokens> serve_user_renewals(std::shared_ptr<HeldAnswer> gate) {
    auto tokens = std::make_shared<UserTokens>();
    auth_.on_request("POST", "/api/me/machine-token", [tokens, gate](const RecordedRequest& r) {
      bool first;
      {
        std::lock_guard lock(tokens->mutex);
        first = tokens->minted.empty();
      }
      if (first) gate->hold();
      std::lock_guard lock(tokens->mutex);
      if (r.header("authorization") != "Bearer " + tokens->live)
        return FakeReply::json(401, R"({"error":{"message":"superseded"}})");
      tokens->live = "user-tok-" + std::to_string(tokens->minted.size() + 2);
      tokens->minted.push_back(tokens->live);
      return FakeReply::json(200, Json{{"id", "ut-" + std::to_string(tokens->minted.size() + 1)},
                                       {"token", tokens->live},
                                       {"token_prefix", "ut"},
                                       {"expires_at", days_from_now(30)}}
                                      .dump());
    });
    return tokens;
  }

  // The line that says a run waits for `lock`, held by `holder`.
  static std::string waiting_behind(const fs::path& lock, const OrvelProcess& holder) {
    return "waiting for the lock " + lock.string() + ", held by process " + std::to_string(holder.pid()) + " (";
  }

  // The tokens the host revoked, in order.
  std::vector<std::string> revoked_tokens() const {
    std::vector<std::string> tokens;
    for (const auto& revocation : host_.revocations())
      for (const auto& [field, value] : revocation)
        if (field == "token") tokens.push_back(value);
    return tokens;
  }

  Sandbox sandbox_;
  FakeService auth_;
  FakeService review_;
  FakePersonaHost host_{auth_, review_, "me@example.com"};
};

// `auth logout --revoke` started while `auth renew` waits for its answer:
// the sign-out waits for the store's locks, then revokes what it finds
// stored under them (the successor), not the token it read before; every
// token minted is revoked, and nothing of the user's is stored.
TEST_F(StoredState, ASignOutBehindARenewalRevokesTheSuccessorItFindsStored) {
  auto gate = std::make_shared<HeldAnswer>();
  const std::shared_ptr<UserTokens> tokens = serve_user_renewals(gate);
  OrvelProcess renew(sandbox_, {"auth", "renew"});
  ASSERT_TRUE(gate->wait_arrived());
  OrvelProcess logout(sandbox_, {"auth", "logout", "--revoke"});
  const fs::path lock = home() / "credentials.json.lock";
  ASSERT_TRUE(wait_until([&] { return logout.err().find(waiting_behind(lock, renew)) != std::string::npos; }))
      << logout.err();
  gate->open();
  const OrvelRun renewed = renew.wait();
  const OrvelRun out = logout.wait();
  ASSERT_EQ(renewed.status, 0) << renewed.err;
  EXPECT_EQ(renewed.out, "renewed; user token stored in file credential store " + credentials().string() + " (0600)\n");
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, "logged out\n");
  ASSERT_EQ(tokens->minted, std::vector<std::string>{"user-tok-2"});
  EXPECT_EQ(revoked_tokens(), std::vector<std::string>{"user-tok-2"});
  EXPECT_FALSE(test_support::json_file(credentials()).contains("default"));
  expect_agreeing();
}

// The other order: `auth renew` started while `auth logout --revoke` waits
// for its revocation's answer. The renewal, once it holds the store's
// locks, finds nothing stored and says so; nothing is minted.
TEST_F(StoredState, ARenewalBehindASignOutRenewsNothing) {
  auto gate = std::make_shared<HeldAnswer>();
  auth_.on_request("POST", "/oauth/revoke", [gate](const RecordedRequest&) {
    gate->hold();
    return FakeReply::json(200, "{}");
  });
  const std::shared_ptr<UserTokens> tokens = serve_user_renewals(std::make_shared<HeldAnswer>());
  OrvelProcess logout(sandbox_, {"auth", "logout", "--revoke"});
  ASSERT_TRUE(gate->wait_arrived());
  OrvelProcess renew(sandbox_, {"auth", "renew"});
  const fs::path lock = home() / "credentials.json.lock";
  ASSERT_TRUE(wait_until([&] { return renew.err().find(waiting_behind(lock, logout)) != std::string::npos; }))
      << renew.err();
  gate->open();
  const OrvelRun out = logout.wait();
  const OrvelRun renewed = renew.wait();
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(renewed.status, 1);
  EXPECT_TRUE(renewed.err.ends_with("Error: not authenticated; run `orvel auth login`\n")) << renewed.err;
  EXPECT_TRUE(tokens->minted.empty());
  EXPECT_FALSE(test_support::json_file(credentials()).contains("default"));
  expect_agreeing();
}

// Two renewals at once, of either kind (`auth renew`, and a Git credential
// lookup that renews a token without expiry): the second, once it holds
// the store's locks, finds the first's successor and uses it. One token is
// minted, it is the one stored, and both runs hand out or say that one; the
// host refuses the superseded token, so a second renewal would have failed.
TEST_F(StoredState, TwoRenewalsAtOnceMintOneSuccessorAndBothUseIt) {
  const std::string lookup = "protocol=https\nhost=" + std::string(kCodeReviewHost) + "\n\n";
  const std::string stored_in = "file credential store " + credentials().string() + " (0600)";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string first_out, second_out;
  } cases[] = {
      {"auth renew", {"auth", "renew"}, "renewed; user token stored in " + stored_in + "\n",
       "renewed by another run meanwhile; its user token stays stored in " + stored_in + "\n"},
      {"git-credential get", {"git-credential", "get"}, "username=orvel\npassword=user-tok-2\n",
       "username=orvel\npassword=user-tok-2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(run({"auth", "set", "parent-tok"}).status, 0);
    auto gate = std::make_shared<HeldAnswer>();
    const std::shared_ptr<UserTokens> tokens = serve_user_renewals(gate);
    OrvelProcess first(sandbox_, c.args, lookup);
    ASSERT_TRUE(gate->wait_arrived());
    OrvelProcess second(sandbox_, c.args, lookup);
    const fs::path lock = home() / "credentials.json.lock";
    ASSERT_TRUE(wait_until([&] { return second.err().find(waiting_behind(lock, first)) != std::string::npos; }))
        << second.err();
    gate->open();
    const OrvelRun one = first.wait();
    const OrvelRun two = second.wait();
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, c.first_out);
    ASSERT_EQ(two.status, 0) << two.err;
    EXPECT_EQ(two.out, c.second_out);
    EXPECT_EQ(tokens->minted, std::vector<std::string>{"user-tok-2"});
    EXPECT_EQ(test_support::json_file(credentials())["default"]["access_token"], "user-tok-2");
    expect_agreeing();
  }
}

// A slot index that cannot be read stops `auth set` before the credential
// moves: the previous one stays, byte for byte, and the error says why.
TEST_F(StoredState, AnUnreadableSlotIndexStopsAuthSetBeforeAnythingIsStored) {
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string error;
  } cases[] = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(slots().c_str(), 0600), 0); }, "Error: read slot index " + slots().string()},
      {"corrupt", [&] { put_file(slots(), "{\"slots\": ", fs::perms(0644)); }, "Error: parse slot index " + slots().string()},
      {"directory", [&] { fs::create_directories(slots()); }, "Error: read slot index " + slots().string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = slurp(credentials());
    fs::remove_all(slots());
    c.make();
    const OrvelRun r = run({"auth", "set", "new-tok"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(c.error + "\n", 0), 0u) << r.err;
    EXPECT_EQ(slurp(credentials()), before);
    fs::remove_all(slots());
  }
}

// The user's credential goes; a persona's stays, and the output names it.
TEST_F(StoredState, LogoutNamesThePersonaCredentialsItKeeps) {
  ASSERT_EQ(run(ensure_args()).status, 0);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const OrvelRun r = run({"auth", "logout"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "logged out\nkept the stored credential of persona reviewer: it acts only as that persona\n");
    Json stored = test_support::json_file(credentials());
    EXPECT_FALSE(stored.contains("default"));
    EXPECT_TRUE(stored.contains("persona:reviewer"));
    expect_agreeing();
  }
}

// A store that fails after the mint (the index corrupted between the two)
// stores nothing: the previous persona credential stays, the new token is
// revoked at the auth host in force (not the one the old credential
// names), and the message says both. (The store's locks are held from
// before the mint, so no wait for them comes between.)
TEST_F(StoredState, AMintedTokenIsRevokedOnlyWhenItIsStoredNowhere) {
  Json previous = test_support::json_file(credentials());
  previous["persona:reviewer"] = {{"access_token", "old-persona-tok"},
                                  {"auth_base_url", "http://127.0.0.1:9"},
                                  {"access_expires_at", 1}};
  put_file(credentials(), previous.dump());
  fs::remove_all(slots());
  host_.on_mint([&] { put_file(slots(), "{", fs::perms(0644)); });
  const std::size_t revocations = host_.revocations().size();
  const OrvelRun r = run(ensure_args());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("store minted persona token (nothing was stored and the previous credential stays; "
                       "the new token was revoked at " +
                       auth_.base_url() + ")"),
            std::string::npos)
      << r.err;
  ASSERT_EQ(host_.revocations().size(), revocations + 1);
  const std::string minted = host_.mints().back().token;
  EXPECT_FALSE(host_.live(minted));
  EXPECT_EQ(test_support::json_file(credentials()), previous);
  fs::remove_all(slots());
  host_.on_mint(nullptr);
  // With nothing in the way, the same run stores the new token.
  const OrvelRun ready = run(ensure_args());
  ASSERT_EQ(ready.status, 0) << ready.err;
  EXPECT_EQ(test_support::json_file(credentials())["persona:reviewer"]["access_token"], host_.mints().back().token);
  EXPECT_TRUE(host_.live(host_.mints().back().token));
}

// Every lock a storing command takes, held by another process (this test):
// the command says which lock it waits for and who holds it, and Ctrl-C
// ends it with both files as they were and nothing minted or revoked.
TEST_F(StoredState, EachHeldLockIsWaitedForVisiblyAndCtrlCStoresNothing) {
  ASSERT_EQ(run(ensure_args()).status, 0);
  host_.set_mint_expires_at(days_from_now(1));
  // Due for renewal: every ensure below would mint.
  ASSERT_EQ(run(ensure_args()).status, 0);
  struct Case {
    fs::path lock;
    std::vector<std::string> args;
  } cases[] = {
      {home() / "credentials.json.lock", {"auth", "set", "new-tok"}},
      {home() / "slots.json.lock", {"auth", "set", "new-tok"}},
      {home() / "credentials.json.lock", {"auth", "logout"}},
      {home() / "slots.json.lock", {"auth", "logout"}},
      {home() / "credentials.json.lock", {"auth", "logout", "--revoke"}},
      {home() / "credentials.json.lock", {"auth", "renew"}},
      {home() / "slots.json.lock", {"auth", "renew"}},
      {home() / "locks" / "persona-reviewer", ensure_args()},
      {home() / "credentials.json.lock", ensure_args()},
      {home() / "slots.json.lock", ensure_args()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lock.filename().string() + " " + c.args[0] + " " + c.args[1]);
    const std::string stored = slurp(credentials()), index = slurp(slots());
    const std::size_t mints = host_.mints().size(), revocations = host_.revocations().size();
    Result<LockFile> held = LockFile::acquire(c.lock);
    ASSERT_TRUE(held);
    OrvelProcess waiting(sandbox_, c.args);
    EXPECT_TRUE(wait_until([&] { return waiting.err().find(waiting_line(c.lock)) != std::string::npos; }))
        << waiting.err();
    waiting.interrupt();
    const OrvelRun r = waiting.wait();
    // Ends as a command that Ctrl-C ends; the error names the lock once.
    EXPECT_EQ(r.signal, SIGINT);
    const std::string error = r.err.substr(std::min(r.err.find("Error: "), r.err.size()));
    EXPECT_NE(error.find(c.lock.string()), std::string::npos) << r.err;
    EXPECT_EQ(error.find(c.lock.string()), error.rfind(c.lock.string())) << r.err;
    EXPECT_NE(error.find("stopped waiting at Ctrl-C; nothing was stored"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(credentials()), stored);
    EXPECT_EQ(slurp(slots()), index);
    EXPECT_EQ(host_.mints().size(), mints);
    EXPECT_EQ(host_.revocations().size(), revocations);
  }
}

// `persona ensure` waits for the store's lock to renew the user's token
// after the persona's token was minted (kept out of the store here, and the
// lock taken by this test while the mint's answer is held, so that this is
// the run's only wait for it): Ctrl-C there ends the run with 130, never a
// warning and a run that carries on; the error names the lock once and says
// where the minted token is and how to revoke it.
TEST_F(StoredState, CtrlCAtTheUserTokensLockEndsPersonaEnsure) {
  const fs::path lock = home() / "credentials.json.lock";
  const std::string stored = slurp(credentials());
  auto gate = std::make_shared<HeldAnswer>();
  host_.on_mint([gate] { gate->hold(); });
  std::vector<std::string> args = ensure_args();
  args.push_back("--no-store");
  OrvelProcess ensure(sandbox_, args);
  ASSERT_TRUE(gate->wait_arrived());
  Result<LockFile> held = LockFile::acquire(lock);
  ASSERT_TRUE(held);
  gate->open();
  ASSERT_TRUE(wait_until([&] { return ensure.err().find(waiting_line(lock)) != std::string::npos; }))
      << ensure.err();
  ensure.interrupt();
  const OrvelRun r = ensure.wait();
  EXPECT_EQ(r.signal, SIGINT) << r.err;
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(host_.mints().size(), 1u);
  const std::string error = r.err.substr(std::min(r.err.find("Error: "), r.err.size()));
  EXPECT_EQ(error.rfind("Error: a token was minted for persona reviewer and, as --no-store asked, stored nowhere; "
                        "revoke it with `orvel persona token revoke mt-1`; the user token was not renewed\n",
                        0),
            0u)
      << r.err;
  EXPECT_NE(error.find(lock.string()), std::string::npos) << r.err;
  EXPECT_EQ(error.find(lock.string()), error.rfind(lock.string())) << r.err;
  EXPECT_NE(error.find("stopped waiting at Ctrl-C"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("deferred"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(credentials()), stored);
  EXPECT_TRUE(host_.revocations().empty());
}

// --- after a wait for a lock, the credential stored under it ---------------
// The host ends a token once it was renewed or revoked: a run that sent the
// token it read before another run renewed or removed it would be refused.

// Two `persona ensure` runs for one persona, both started while this test
// holds the persona's lock: the one that goes second waits while the first
// mints and renews the user's token, then sends the successor stored under
// the lock, never the token it read at its start.
TEST_F(StoredState, TwoEnsuresForOnePersonaBothSendTheUserTokenStoredNow) {
  host_.end_renewed_tokens("parent-tok");
  const fs::path lock = home() / "locks" / "persona-reviewer";
  fs::create_directories(lock.parent_path());
  Result<LockFile> held = LockFile::acquire(lock);
  ASSERT_TRUE(held);
  OrvelProcess one(sandbox_, ensure_args());
  OrvelProcess two(sandbox_, ensure_args());
  for (const OrvelProcess* waiting : {&one, &two})
    ASSERT_TRUE(wait_until([&] { return waiting->err().find(waiting_line(lock)) != std::string::npos; }))
        << waiting->err();
  { Result<LockFile> released = std::move(held); }
  for (OrvelProcess* ensure : {&one, &two}) {
    const OrvelRun r = ensure->wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("deferred"), std::string::npos) << r.err;
  }
  EXPECT_EQ(host_.refused(), std::vector<std::string>{});
  EXPECT_EQ(host_.live_user_token(), "user-tok-2");
  ASSERT_EQ(host_.mints().size(), 1u);
  const Json stored = test_support::json_file(credentials());
  EXPECT_EQ(stored["default"]["access_token"], "user-tok-2");
  EXPECT_EQ(stored["persona:reviewer"]["access_token"], host_.mints()[0].token);
  expect_agreeing();
}

// Two `persona ensure` runs for two personas: the builder's waits for the
// store's locks to mint while the reviewer's holds them renewing the user's
// token (each held at the host in turn); the builder mints with the
// successor, read under the locks.
TEST_F(StoredState, AnEnsureThatWaitedBehindARenewalMintsWithTheSuccessor) {
  host_.add_persona({"p-8", "builder", "me+builder@example.com", true, false});
  host_.end_renewed_tokens("parent-tok");
  auto lookup = std::make_shared<HeldAnswer>();
  auto renewal = std::make_shared<HeldAnswer>();
  auth_.on_head("GET", "/api/me/personas", [lookup, n = std::make_shared<std::atomic<int>>(0)](const RecordedRequest&) {
    if (++*n == 1) lookup->hold();
  });
  auth_.on_head("POST", "/api/me/machine-token", [renewal](const RecordedRequest&) { renewal->hold(); });
  OrvelProcess builder(sandbox_, ensure_args("builder"));
  ASSERT_TRUE(lookup->wait_arrived());
  OrvelProcess reviewer(sandbox_, ensure_args());
  ASSERT_TRUE(renewal->wait_arrived());
  lookup->open();
  const fs::path lock = home() / "credentials.json.lock";
  ASSERT_TRUE(wait_until([&] { return builder.err().find(waiting_behind(lock, reviewer)) != std::string::npos; }))
      << builder.err();
  renewal->open();
  const OrvelRun second = builder.wait();
  const OrvelRun first = reviewer.wait();
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(host_.refused(), std::vector<std::string>{});
  const std::vector<FakePersonaHost::Mint> mints = host_.mints();
  ASSERT_EQ(mints.size(), 2u);
  EXPECT_EQ(mints[0].persona_id, "p-9");
  EXPECT_EQ(mints[0].bearer, "parent-tok");
  EXPECT_EQ(mints[1].persona_id, "p-8");
  EXPECT_EQ(mints[1].bearer, "user-tok-2");
  const Json stored = test_support::json_file(credentials());
  EXPECT_EQ(stored["default"]["access_token"], "user-tok-2");
  EXPECT_EQ(stored["persona:builder"]["access_token"], mints[1].token);
  expect_agreeing();
}

// `persona ensure` started while another command holds the store's locks
// to change the user's token (its request held at the host): behind a
// renewal it sends only the successor; behind a sign-out that revokes, it
// says the user is not signed in and sends nothing at all.
TEST_F(StoredState, AnEnsureBehindAChangeOfTheUserTokenSendsWhatIsStoredThen) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* held_path;
    bool signed_out;
  } cases[] = {
      {"auth renew", {"auth", "renew"}, "/api/me/machine-token", false},
      {"auth logout --revoke", {"auth", "logout", "--revoke"}, "/oauth/revoke", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(run({"auth", "set", "parent-tok"}).status, 0);
    host_.end_renewed_tokens("parent-tok");
    auto gate = std::make_shared<HeldAnswer>();
    auth_.on_head("POST", c.held_path, [gate](const RecordedRequest&) { gate->hold(); });
    OrvelProcess change(sandbox_, c.args);
    ASSERT_TRUE(gate->wait_arrived());
    const std::size_t auth_before = auth_.request_count(), review_before = review_.request_count();
    OrvelProcess ensure(sandbox_, ensure_args());
    const fs::path lock = home() / "credentials.json.lock";
    ASSERT_TRUE(wait_until([&] { return ensure.err().find(waiting_behind(lock, change)) != std::string::npos; }))
        << ensure.err();
    gate->open();
    const OrvelRun changed = change.wait();
    ASSERT_EQ(changed.status, 0) << changed.err;
    const OrvelRun r = ensure.wait();
    // What the ensure sent: every request since it started but the held one.
    std::vector<RecordedRequest> sent;
    const std::vector<RecordedRequest> all = auth_.requests();
    for (std::size_t i = auth_before; i < all.size(); ++i)
      if (all[i].path != c.held_path) sent.push_back(all[i]);
    EXPECT_EQ(host_.refused(), std::vector<std::string>{});
    if (c.signed_out) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(r.err.ends_with("Error: not authenticated; run `orvel auth login`\n")) << r.err;
      for (const RecordedRequest& request : sent) ADD_FAILURE() << "sent " << request.method << " " << request.path;
      EXPECT_EQ(review_.request_count(), review_before);
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(sent.empty());
    for (const RecordedRequest& request : sent)
      EXPECT_EQ(request.header("authorization"), "Bearer user-tok-2") << request.method << " " << request.path;
  }
}

// Sixteen Git credential lookups at once as a persona whose token is due
// for renewal: the first holds the store's locks while its self-renewal is
// held at the host, the others wait for them, then each answers the one
// successor it finds stored. One token is minted; none is refused.
TEST_F(StoredState, SixteenGitLookupsAsAPersonaAtOnceAllAnswerTheOneSuccessor) {
  host_.end_renewed_tokens("parent-tok");
  host_.set_mint_expires_at(days_from_now(3));
  ASSERT_EQ(run(ensure_args()).status, 0);
  host_.set_mint_expires_at(days_from_now(30));
  const std::size_t mints_before = host_.mints().size();
  sandbox_.set_env("ORVEL_AGENT", "reviewer");
  auto gate = std::make_shared<HeldAnswer>();
  host_.on_mint([gate] { gate->hold(); });
  const std::string request = "protocol=https\nhost=" + std::string(kCodeReviewHost) + "\n\n";
  std::vector<std::unique_ptr<OrvelProcess>> lookups;
  lookups.push_back(std::make_unique<OrvelProcess>(sandbox_, std::vector<std::string>{"git-credential", "get"}, request));
  ASSERT_TRUE(gate->wait_arrived());
  for (int i = 1; i < 16; ++i)
    lookups.push_back(std::make_unique<OrvelProcess>(sandbox_, std::vector<std::string>{"git-credential", "get"}, request));
  const fs::path lock = home() / "credentials.json.lock";
  for (std::size_t i = 1; i < lookups.size(); ++i)
    ASSERT_TRUE(wait_until([&] { return lookups[i]->err().find(waiting_behind(lock, *lookups[0])) != std::string::npos; }))
        << i << ": " << lookups[i]->err();
  gate->open();
  std::vector<OrvelRun> answers;
  for (auto& lookup : lookups) answers.push_back(lookup->wait());
  ASSERT_EQ(host_.mints().size(), mints_before + 1);
  const std::string successor = host_.mints().back().token;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i].status, 0) << i << ": " << answers[i].err;
    EXPECT_EQ(answers[i].out, "username=reviewer\npassword=" + successor + "\n") << i << ": " << answers[i].err;
  }
  EXPECT_EQ(host_.refused(), std::vector<std::string>{});
  EXPECT_EQ(test_support::json_file(credentials())["persona:reviewer"]["access_token"], successor);
  expect_agreeing();
}

// A signal while a store waits for the keyring (its helper slow to
// answer): the run ends as that signal ends it, and the replacement of the
// slot index it staged for the store goes with it; the index stays whole.
TEST_F(StoredState, ASignalDuringAStoreTakesTheStagedIndexWithIt) {
  // Signed out, the index has no entry for the user: a store stages one.
  ASSERT_EQ(run({"auth", "logout"}).status, 0);
  const fs::path keyring = sandbox_.root() / "keyring";
  fs::create_directories(keyring);
  ASSERT_EQ(::mkfifo((keyring / "release").c_str(), 0600), 0);
  // A usable Secret Service whose store waits until the test lets it go.
  put_file(sandbox_.bin() / "secret-tool",
           "#!/bin/sh\nPATH=/usr/bin:/bin\ncase \"$1\" in\n"
           "  -h) exit 2 ;;\n  lookup) exit 1 ;;\n"
           "  store) cat >/dev/null; touch '" + (keyring / "storing").string() + "'; read x < '" +
               (keyring / "release").string() + "' ;;\n"
           "esac\nexit 0\n",
           fs::perms(0755));
  const std::string index = slurp(slots());
  auto staged = [&] {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(home()))
      if (entry.path().filename().string().find(".tmp-") != std::string::npos)
        names.push_back(entry.path().filename().string());
    return names;
  };
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    OrvelProcess set(sandbox_, {"auth", "set", "new-tok"});
    ASSERT_TRUE(wait_until([&] { return fs::exists(keyring / "storing"); })) << set.err();
    EXPECT_EQ(staged().size(), 1u) << "the index is staged while the keyring stores";
    ::kill(set.pid(), signal);
    const OrvelRun r = set.wait();
    EXPECT_EQ(r.status, -1) << r.err;
    // The signal that ended the run ended its helper's group too: the
    // helper may be gone, and nothing left to read the release.
    if (const int fd = ::open((keyring / "release").c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) {
      [[maybe_unused]] const ssize_t n = ::write(fd, "go\n", 3);
      ::close(fd);
    }
    fs::remove(keyring / "storing");
    EXPECT_EQ(staged(), std::vector<std::string>{});
    EXPECT_EQ(slurp(slots()), index);
  }
}

// Many storing runs at once (sign-ins, sign-outs, persona ensures, source
// additions and removals, in a pool of a few at a time): afterwards the
// credential file and the slot index agree, no revoked token is stored,
// the source map is readable and holds what each run said.
TEST_F(StoredState, ManyMixedRunsAtOnceLeaveTheFilesAgreeing) {
  constexpr int kRuns = 600;
  constexpr int kAtOnce = 8;
  constexpr int kRemovable = kRuns / 5;
  const std::vector<std::string> personas = {"reviewer", "builder", "scribe"};
  host_.add_persona({"p-8", "builder", "me+builder@example.com", true, false});
  host_.add_persona({"p-7", "scribe", "me+scribe@example.com", true, false});

  // The source commands sign in with a token of their own, so that a
  // sign-out running beside them does not decide their outcome.
  Sandbox sources;
  sources.use_services(review_);
  sources.set_env("ORVEL_HOME", home().string());
  sources.set_env("ORVEL_TOKEN", "tok");
  review_.on_request("POST", "/v1/tamsy/sources", [](const RecordedRequest& r) {
    SourceJson s;
    s.display_name = Json::parse(r.body)["display_name"];
    s.id = "src-" + s.display_name;
    return FakeReply::json(200, s.dump());
  });
  Json map = {{"schema", 1}, {"sources", Json::object()}};
  for (int k = 0; k < kRemovable; ++k) {
    SourceJson s;
    s.id = "rm-" + std::to_string(k);
    review_.on("GET", "/v1/tamsy/sources/" + s.id, FakeReply::json(200, s.dump()));
    review_.on("DELETE", "/v1/tamsy/sources/" + s.id, FakeReply::text(204, ""));
    map["sources"][s.id] = {{"root", (sandbox_.root() / "gone").string()}, {"kind", "directory"}};
  }
  put_file(home() / "source-path-map.json", map.dump(), fs::perms(0644));
  for (int f = 0; f < 8; ++f) fs::create_directories(sandbox_.root() / ("folder-" + std::to_string(f)));

  std::vector<OrvelRun> results(kRuns);
  std::atomic<int> next{0};
  auto work = [&] {
    for (int i = next++; i < kRuns; i = next++) {
      switch (i % 5) {
        case 0: results[i] = run_orvel(sandbox_, {"auth", "set", "tok-" + std::to_string(i)}); break;
        case 1: results[i] = run_orvel(sandbox_, {"auth", "logout"}); break;
        case 2: results[i] = run_orvel(sandbox_, ensure_args(personas[i % personas.size()])); break;
        case 3:
          results[i] = run_orvel(sources, {"tamsy", "source", "add",
                                           (sandbox_.root() / ("folder-" + std::to_string(i % 8))).string(),
                                           "--name", "n" + std::to_string(i)});
          break;
        default:
          results[i] = run_orvel(sources, {"tamsy", "source", "remove", "rm-" + std::to_string(i / 5), "--yes"});
      }
    }
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < kAtOnce; ++t) pool.emplace_back(work);
  for (std::thread& t : pool) t.join();

  expect_agreeing();
  const Json after = test_support::json_file(home() / "source-path-map.json");
  for (int i = 0; i < kRuns; ++i) {
    const OrvelRun& r = results[i];
    ASSERT_TRUE(r.status == 0 || r.status == 1) << i << ": " << r.err;
    // Only an ensure may fail: a sign-out beside it leaves it no parent.
    if (i % 5 != 2) {
      EXPECT_EQ(r.status, 0) << i << ": " << r.err;
    }
    if (i % 5 == 3) {
      EXPECT_TRUE(after["sources"].contains("src-n" + std::to_string(i))) << i;
    }
    if (i % 5 == 4) {
      EXPECT_FALSE(after["sources"].contains("rm-" + std::to_string(i / 5))) << i;
    }
  }
}

}  // namespace
}  // namespace orvel::testing
