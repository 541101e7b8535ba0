// A run stopped between the service acting and the record of it, through
// the real binary against loopback fakes that hold their answers: a first
// Ctrl-C, TERM, HUP or QUIT lets the step finish and the run says what the
// service did and where its record is, then ends by the signal; a
// second Ctrl-C ends the wait at once saying what may have happened. The
// persona token's mint and its store, the user token's renewal and its
// store, a revocation and the removal of what it revoked, a source's
// registration or removal and its map entry, an import and its ticket id.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/base/atomic_file.h"
#include "test/support/fake_persona_host.h"
#include "test/support/fake_service.h"
#include "test/support/held_answer.h"
#include "test/support/file_state.h"
#include "test/support/json_text.h"
#include "test/support/orvel_process.h"
#include "test/support/orvel_run.h"
#include "test/support/pty.h"
#include "test/support/secret_tool_stub.h"
#include "test/support/signal_witness.h"
#include "test/support/source_builders.h"
#include "test/support/wait_until.h"

namespace orvel::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Ctrl-C goes to the whole job, as a terminal sends it; the others to the
// program alone, as another process sends them.
void send(OrvelProcess& process, int signal) {
  if (signal == SIGINT) {
    process.interrupt_group();
  } else {
    process.signal(signal);
  }
}

bool says(const OrvelProcess& process, const std::string& text) {
  return wait_until([&] { return process.err().find(text) != std::string::npos; });
}

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

class StoppedStep : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox_.use_services(review_);
    sandbox_.set_env("ORVEL_AUTH_BASE_URL", auth_.base_url());
    sandbox_.set_env("ORVEL_TEST_HOSTNAME", "build-7");
    ASSERT_TRUE(sandbox_.link_tool("git"));
    host_.add_persona({"p-9", "reviewer", "me+reviewer@example.com", true, false});
    host_.set_mint_expires_at(days_from_now(30));
    const OrvelRun set = run_orvel(sandbox_, {"auth", "set", "parent-tok"});
    ASSERT_EQ(set.status, 0) << set.err;
  }

  fs::path home() const { return sandbox_.root() / "orvel-home"; }
  fs::path credentials() const { return home() / "credentials.json"; }
  fs::path slots() const { return home() / "slots.json"; }

  Sandbox sandbox_;
  FakeService auth_;
  FakeService review_;
  FakePersonaHost host_{auth_, review_, "me@example.com"};
};

constexpr std::string_view kFinishingMint =
    "finishing minting a token for persona reviewer and storing it (at most 30 s); Ctrl-C again to stop now\n";

// Each signal while the mint's answer is on its way: the run says it
// finishes, stores the token it is then given, says so, and ends with the
// signal; the token is live and stored, its slot entry with it.
TEST_F(StoppedStep, AMintInFlightIsStoredAndSaidWhateverSignalStopsIt) {
  for (int signal : kStopSignals) {
    SCOPED_TRACE(strsignal(signal));
    auto gate = std::make_shared<HeldAnswer>();
    host_.on_mint([gate] { gate->hold(); });
    OrvelProcess ensure(sandbox_, {"persona", "ensure", "reviewer", "--no-harness-config"});
    ASSERT_TRUE(gate->wait_arrived());
    send(ensure, signal);
    EXPECT_TRUE(says(ensure, std::string(kFinishingMint))) << ensure.err();
    gate->open();
    const OrvelRun r = ensure.wait();
    host_.on_mint(nullptr);
    EXPECT_EQ(r.signal, signal) << r.err;
    const FakePersonaHost::Mint minted = host_.mints().back();
    const std::string id = "mt-" + std::to_string(host_.mints().size());
    EXPECT_NE(r.err.find(std::string(kFinishingMint) + "stopped: token " + id +
                         " was minted for persona reviewer and stored; nothing else was done\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "") << "the run stopped after the store";
    const Json stored = test_support::json_file(credentials());
    EXPECT_EQ(stored["persona:reviewer"]["access_token"], minted.token);
    EXPECT_EQ(test_support::json_file(slots())["slots"]["persona:reviewer"]["token_id"], id);
    EXPECT_TRUE(host_.live(minted.token));
    fs::remove(credentials());
    fs::remove(slots());
    ASSERT_EQ(run_orvel(sandbox_, {"auth", "set", "parent-tok"}).status, 0);
  }
}

// A second Ctrl-C while the answer is still held ends the run at once,
// saying what may be live and how to find and revoke it; nothing is stored.
TEST_F(StoppedStep, ASecondCtrlCEndsTheMintsWaitAndSaysWhatMayBeLive) {
  const std::string before = slurp(credentials());
  auto gate = std::make_shared<HeldAnswer>();
  host_.on_mint([gate] { gate->hold(); });
  OrvelProcess ensure(sandbox_, {"persona", "ensure", "reviewer", "--no-harness-config"});
  ASSERT_TRUE(gate->wait_arrived());
  ensure.interrupt_group();
  ASSERT_TRUE(says(ensure, std::string(kFinishingMint))) << ensure.err();
  ensure.interrupt_group();
  const OrvelRun r = ensure.wait();
  EXPECT_EQ(r.signal, SIGINT);
  EXPECT_NE(r.err.find(std::string(kFinishingMint) +
                       "stopped: a token for persona reviewer may have been minted and stored nowhere; list its "
                       "tokens with `orvel persona token list reviewer` and revoke one this machine does not hold "
                       "with `orvel persona token revoke <token-id>`\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(slurp(credentials()), before);
  // The mint the fake then answers, to nobody, is the live token the line
  // warns of.
  gate->open();
  EXPECT_TRUE(wait_until([&] { return !host_.mints().empty(); }));
  host_.on_mint(nullptr);
}

// The store's locks are taken before the mint is sent: a run holding them
// while the mint is answered keeps them from any other process.
TEST_F(StoppedStep, TheStoresLocksAreHeldFromBeforeTheMint) {
  std::atomic<bool> credentials_free = true, slots_free = true;
  auto free_now = [](const fs::path& lock) {
    return bool(LockFile::open(lock)->lock({.give_up_after = std::chrono::milliseconds(1), .tell = {}}));
  };
  host_.on_mint([&] {
    credentials_free = free_now(home() / "credentials.json.lock");
    slots_free = free_now(home() / "slots.json.lock");
  });
  const OrvelRun r = run_orvel(sandbox_, {"persona", "ensure", "reviewer", "--no-harness-config"});
  host_.on_mint(nullptr);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(credentials_free);
  EXPECT_FALSE(slots_free);
  EXPECT_EQ(test_support::json_file(credentials())["persona:reviewer"]["access_token"], host_.mints().back().token);
}

// The user token's renewal stopped while its answer is held: the successor
// is stored once it comes, and said; the old one may be gone at the host.
TEST_F(StoppedStep, ARenewalInFlightStoresTheSuccessorAndSaysWhere) {
  auto gate = std::make_shared<HeldAnswer>();
  auth_.on_request("POST", "/api/me/machine-token", [gate](const RecordedRequest&) {
    gate->hold();
    return FakeReply::json(200, R"({"id":"ut-2","token":"user-tok-2","token_prefix":"ut","expires_at":0})");
  });
  OrvelProcess renew(sandbox_, {"auth", "renew"});
  ASSERT_TRUE(gate->wait_arrived());
  send(renew, SIGHUP);
  ASSERT_TRUE(says(renew, "finishing renewing the user token and storing its successor (at most 30 s); Ctrl-C "
                          "again to stop now\n"))
      << renew.err();
  gate->open();
  const OrvelRun r = renew.wait();
  EXPECT_EQ(r.signal, SIGHUP);
  EXPECT_NE(r.err.find("stopped: the user token was renewed and its successor stored in file credential store " +
                       credentials().string() + " (0600); nothing else was done\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(test_support::json_file(credentials())["default"]["access_token"], "user-tok-2");
  EXPECT_EQ(test_support::json_file(slots())["slots"]["default"]["token_id"], "ut-2");
}

// A sign-out stopped while its revocation is answered: the revoked token
// is removed from this machine, and the run says so.
TEST_F(StoppedStep, ARevocationInFlightRemovesWhatItRevoked) {
  auto gate = std::make_shared<HeldAnswer>();
  auth_.on_request("POST", "/oauth/revoke", [gate](const RecordedRequest&) {
    gate->hold();
    return FakeReply::json(200, "{}");
  });
  OrvelProcess logout(sandbox_, {"auth", "logout", "--revoke"});
  ASSERT_TRUE(gate->wait_arrived());
  send(logout, SIGTERM);
  ASSERT_TRUE(says(logout, "finishing revoking the user token and removing it from this machine (at most 30 s); "
                           "Ctrl-C again to stop now\n"))
      << logout.err();
  gate->open();
  const OrvelRun r = logout.wait();
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_NE(r.err.find("stopped: the user token was revoked and removed from this machine; nothing else was done\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(test_support::json_file(credentials()).contains("default"));
  EXPECT_FALSE(test_support::json_file(slots()).value("slots", Json::object()).contains("default"));
}

// The same steps with the keyring as the store, through a `secret-tool`
// that is slow to exit: the terminal's Ctrl-C, sent to the whole job, must
// not reach the helpers the step runs, which finish with it.
class StoppedKeyringStep : public StoppedStep {
 protected:
  void SetUp() override {
    sandbox_.set_env("SECRET_TOOL_STUB_DIR", keyring_.dir().string());
    StoppedStep::SetUp();
  }

  SecretToolStub keyring_{sandbox_.root(), sandbox_.bin(), SecretToolStub::Mode::Usable};
};

// Ctrl-C while the store's helper, or the store's probe of the keyring,
// has done its work and is yet to exit, after the mint: the helper gets no
// signal, the minted token is stored in the keyring and said so, and it
// stays live.
TEST_F(StoppedKeyringStep, ACtrlCWhileAHelperFinishesLeavesTheMintStoredAndSaid) {
  const std::pair<const char*, const char*> helpers[] = {{"store", ""}, {"lookup", "__probe__"}};
  for (const auto& [verb, account] : helpers) {
    SCOPED_TRACE(verb);
    auto gate = std::make_shared<HeldAnswer>();
    host_.on_mint([gate] { gate->hold(); });
    OrvelProcess ensure(sandbox_, {"persona", "ensure", "reviewer", "--no-harness-config"});
    ASSERT_TRUE(gate->wait_arrived());
    keyring_.linger_next(verb, account);
    gate->open();
    const pid_t helper = keyring_.wait_lingering();
    ASSERT_GT(helper, 0) << ensure.err();
    SignalWitness helpers_group(helper);
    ASSERT_TRUE(helpers_group.joined());
    ensure.interrupt_group();
    const OrvelRun r = ensure.wait();
    host_.on_mint(nullptr);
    EXPECT_EQ(r.signal, SIGINT) << r.err;
    const FakePersonaHost::Mint minted = host_.mints().back();
    EXPECT_NE(r.err.find(std::string(kFinishingMint) + "stopped: token mt-" + std::to_string(host_.mints().size()) +
                         " was minted for persona reviewer and stored; nothing else was done\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(helpers_group.first_signal(), std::nullopt);
    EXPECT_TRUE(keyring_.holds(minted.token));
    EXPECT_TRUE(host_.live(minted.token));
    EXPECT_FALSE(fs::exists(credentials()));
    fs::remove_all(keyring_.dir() / "items");
    fs::remove(slots());
    ASSERT_EQ(run_orvel(sandbox_, {"auth", "set", "parent-tok"}).status, 0);
  }
}

// Whether the stub helper `pid` still runs: nothing is signalled, and an id
// another program has taken since counts as gone.
bool helper_runs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string id, name, state;
  return in >> id >> name >> state && name == "(secret-tool)" && state != "Z";
}

// The program that started the helper `pid`.
pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string id, name, state;
  pid_t parent = 0;
  in >> id >> name >> state >> parent;
  return parent;
}

// Signals while the keyring's helper removes the revoked token: a run let
// finish, and a cut that ends the helper wherever it is, say what the
// keyring holds, looked up again once the helper has ended.
TEST_F(StoppedKeyringStep, ARevocationsLineSaysWhatTheKeyringHoldsOnceItsHelperEnded) {
  auth_.on("POST", "/oauth/revoke", FakeReply::json(200, "{}"));
  constexpr char kFinishing[] =
      "finishing revoking the user token and removing it from this machine (at most 30 s); Ctrl-C again to stop now\n";
  constexpr char kStored[] =
      "stopped: the user token was revoked, but this machine still stores it; run `orvel auth logout` to remove it\n";
  constexpr char kRemoved[] =
      "stopped: the user token was revoked and removed from this machine; nothing else was done\n";
  enum class Helper { kRemovedAndLingers, kHeldBeforeItsWork };
  struct Case {
    const char* what;
    Helper helper;
    std::vector<int> signals;
    const char* line;
    bool stored;
  } cases[] = {
      {"removed, then let finish", Helper::kRemovedAndLingers, {SIGTERM}, kRemoved, false},
      {"removed, then cut", Helper::kRemovedAndLingers, {SIGTERM, SIGTERM}, kRemoved, false},
      {"cut before it removed", Helper::kHeldBeforeItsWork, {SIGINT, SIGINT}, kStored, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.helper == Helper::kRemovedAndLingers)
      keyring_.linger_next("clear", "default", c.signals.size() == 1 ? 1 : 60);
    else
      keyring_.hold_next("clear", "default");
    OrvelProcess logout(sandbox_, {"auth", "logout", "--revoke"});
    if (c.helper == Helper::kRemovedAndLingers)
      ASSERT_TRUE(keyring_.wait_lingering()) << logout.err();
    else
      ASSERT_GT(keyring_.held(), 0) << logout.err();
    for (int signal : c.signals) {
      send(logout, signal);
      ASSERT_TRUE(says(logout, kFinishing)) << logout.err();
      ASSERT_TRUE(logout.wait_until_settled());
    }
    const OrvelRun r = logout.wait();
    EXPECT_EQ(r.err, std::string(kFinishing) + c.line);
    EXPECT_EQ(keyring_.holds("parent-tok"), c.stored);
    const OrvelRun status = run_orvel(sandbox_, {"auth", "status"});
    EXPECT_EQ(status.out.rfind("authenticated", 0) == 0, c.stored) << status.out << status.err;
    if (!c.stored) {
      ASSERT_EQ(run_orvel(sandbox_, {"auth", "set", "parent-tok"}).status, 0);
    }
  }
}

// SIGKILL cannot be caught: the kernel ends the keyring's helper with the
// program, whether the kill reaches the program alone or its whole job (a
// helper runs in a group of its own), and the token it was given is stored
// nowhere, as nothing was said.
TEST_F(StoppedKeyringStep, NoHelperStoresAfterASigkill) {
  struct Case {
    const char* name;
    bool group;
  } cases[] = {{"the program alone", false}, {"its whole group", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keyring_.hold_next("store", "default");
    OrvelProcess set(sandbox_, {"auth", "set", "--stdin"}, "killed-tok\n");
    const pid_t helper = keyring_.held();
    ASSERT_GT(helper, 0) << set.err();
    if (c.group) {
      set.signal_group(SIGKILL);
    } else {
      set.signal(SIGKILL);
    }
    set.wait();
    EXPECT_TRUE(wait_until([&] { return !helper_runs(helper); }));
    EXPECT_FALSE(keyring_.release()) << "the helper still waits to store";
    EXPECT_FALSE(keyring_.holds("killed-tok"));
  }
}

// Signals while the minted token's helper stores it: a hang-up is one
// signal however often it comes, so the store finishes and is said; a
// second Ctrl-C (or one after a hang-up) cuts the step, and the helper,
// even one deaf to the signal, is gone before the cut line says the token
// may be stored nowhere.
TEST_F(StoppedKeyringStep, HangUpsLetTheStoreFinishAndACutEndsItsHelper) {
  struct Case {
    const char* name;
    SecretToolStub::Hold hold;
    std::vector<int> signals;
    bool stored;
  } cases[] = {
      {"two hang-ups", SecretToolStub::Hold::Plain, {SIGHUP, SIGHUP}, true},
      {"Ctrl-C, then a hang-up", SecretToolStub::Hold::Plain, {SIGINT, SIGHUP}, true},
      {"Ctrl-C twice, the helper deaf to it", SecretToolStub::Hold::Deaf, {SIGINT, SIGINT}, false},
      {"a hang-up, then Ctrl-C", SecretToolStub::Hold::Plain, {SIGHUP, SIGINT}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keyring_.hold_next("store", "persona:reviewer", c.hold);
    OrvelProcess ensure(sandbox_, {"persona", "ensure", "reviewer", "--no-harness-config"});
    const pid_t helper = keyring_.held();
    ASSERT_GT(helper, 0) << ensure.err();
    for (int signal : c.signals) {
      send(ensure, signal);
      ASSERT_TRUE(says(ensure, std::string(kFinishingMint))) << ensure.err();
      ASSERT_TRUE(ensure.wait_until_settled());
    }
    if (c.stored) {
      EXPECT_TRUE(keyring_.release());
    }
    const OrvelRun r = ensure.wait();
    const int first = c.signals.front();
    EXPECT_EQ(r.signal, first) << r.err;
    const FakePersonaHost::Mint minted = host_.mints().back();
    const std::string outcome = c.stored ? "and stored; nothing else was done\n" : "and may be stored nowhere; ";
    EXPECT_NE(r.err.find(std::string(kFinishingMint) + "stopped: token mt-" + std::to_string(host_.mints().size()) +
                         " was minted for persona reviewer " + outcome),
              std::string::npos)
        << r.err;
    EXPECT_EQ(keyring_.holds(minted.token), c.stored);
    if (!c.stored) {
      EXPECT_FALSE(helper_runs(helper)) << "still running when the cut was said";
      EXPECT_FALSE(keyring_.release());
    }
    fs::remove_all(keyring_.dir() / "items");
    fs::remove(slots());
    ASSERT_EQ(run_orvel(sandbox_, {"auth", "set", "parent-tok"}).status, 0);
  }
}

// The terminal closed while the minted token is stored, from an
// interactive bash: the shell hangs up its job, then the kernel hangs up
// the job again as the shell ends. The store finishes all the same.
TEST_F(StoppedKeyringStep, ClosingTheTerminalLetsTheStoreFinish) {
  if (::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "needs bash";
  keyring_.hold_next("store", "persona:reviewer");
  InteractiveShell shell(sandbox_.env());
  ASSERT_TRUE(shell.wait_for("$ ")) << shell.screen();
  shell.type(sandbox_.binary() + " persona ensure reviewer --no-harness-config\r");
  const pid_t helper = keyring_.held();
  ASSERT_GT(helper, 0) << shell.screen();
  const pid_t program = parent_of(helper);
  shell.hang_up();
  ASSERT_TRUE(wait_until_settled(program));
  EXPECT_TRUE(keyring_.release()) << "the hang-ups cut the store";
  EXPECT_TRUE(wait_until([&] { return !host_.mints().empty() && keyring_.holds(host_.mints().back().token); }));
}

// A helper that reads the terminal from its group of its own is stopped by
// it, where nobody can answer: the program sees the stop, ends the helper
// and names what happened, instead of waiting for ever.
TEST_F(StoppedKeyringStep, AHelperTheTerminalStopsIsEndedAndNamed) {
  keyring_.hold_next("store", "default", SecretToolStub::Hold::Tty);
  TerminalSession session;
  session.argv = {sandbox_.binary(), "auth", "set", "tty-tok"};
  session.env = sandbox_.env();
  const TerminalRun r = run_on_terminal(session);
  EXPECT_EQ(r.status, 1) << r.screen;
  EXPECT_NE(r.screen.find("secret-tool store was ended by signal SIGKILL after the terminal stopped it with SIGTTIN"),
            std::string::npos)
      << r.screen;
  EXPECT_FALSE(keyring_.release());
  EXPECT_FALSE(keyring_.holds("tty-tok"));
}

class StoppedSourceChange : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox_.use_services(review_);
    sandbox_.set_env("ORVEL_TOKEN", "tok");
    fs::create_directories(folder_);
  }

  // The registration's answer waits for `gate`.
  void hold_registration(std::shared_ptr<HeldAnswer> gate) {
    review_.on_request("POST", "/v1/tamsy/sources", [gate](const RecordedRequest& r) {
      gate->hold();
      SourceJson s;
      s.display_name = Json::parse(r.body)["display_name"];
      s.id = "src-" + s.display_name;
      return FakeReply::json(200, s.dump());
    });
  }

  fs::path map_file() const { return sandbox_.root() / "orvel-home" / "source-path-map.json"; }

  Sandbox sandbox_;
  FakeService review_;
  fs::path folder_ = fs::canonical(sandbox_.root()) / "notes";
};

// Stopped while Tamsy registers the folder: the entry is written once the
// answer comes, and the run says so; a second Ctrl-C instead says what may
// be registered and how to find and remove it.
TEST_F(StoppedSourceChange, TheRegistrationIsMappedAndSaidOrTheCutSaysHowToCheck) {
  const std::string finishing = "finishing registering " + folder_.string() +
                                " with Tamsy and mapping it on this machine (at most 30 s); Ctrl-C again to stop now\n";
  struct Case {
    const char* name;
    std::vector<int> signals;
    int ended_by;
    std::string said;
    bool mapped;
  } cases[] = {
      {"TERM, then the answer", {SIGTERM}, SIGTERM,
       "stopped: Tamsy registered " + folder_.string() + " as src-a and this machine maps it; nothing else was done\n",
       true},
      {"Ctrl-C twice", {SIGINT, SIGINT}, SIGINT,
       "stopped: Tamsy may have registered " + folder_.string() +
           " without this machine mapping it; see `orvel tamsy source list`, and remove a source shown as \"not on "
           "this machine\" with `orvel tamsy source remove <id> --yes`\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto gate = std::make_shared<HeldAnswer>();
    hold_registration(gate);
    OrvelProcess add(sandbox_, {"tamsy", "source", "add", folder_.string(), "--name", "a"});
    ASSERT_TRUE(gate->wait_arrived());
    for (int signal : c.signals) {
      send(add, signal);
      ASSERT_TRUE(says(add, finishing)) << add.err();
    }
    if (c.signals.size() == 1) gate->open();
    const OrvelRun r = add.wait();
    gate->open();
    EXPECT_EQ(r.signal, c.ended_by) << r.err;
    EXPECT_NE(r.err.find(finishing + c.said), std::string::npos) << r.err;
    EXPECT_EQ(test_support::json_file(map_file()).value("sources", Json::object()).contains("src-a"), c.mapped);
    fs::remove(map_file());
  }
}

// Stopped while Tamsy removes a source this machine maps: the entry goes
// once the removal is answered, and the run says so.
TEST_F(StoppedSourceChange, TheRemovalsMapEntryGoesWithIt) {
  SourceJson s;
  s.id = "s-9";
  review_.on("GET", "/v1/tamsy/sources/s-9", FakeReply::json(200, s.dump()));
  auto gate = std::make_shared<HeldAnswer>();
  review_.on_request("DELETE", "/v1/tamsy/sources/s-9", [gate](const RecordedRequest&) {
    gate->hold();
    return FakeReply::text(204, "");
  });
  put_file(map_file(), Json{{"schema", 1}, {"sources", {{"s-9", {{"root", folder_.string()}, {"kind", "directory"}}}}}}.dump());
  OrvelProcess remove(sandbox_, {"tamsy", "source", "remove", "s-9", "--yes"});
  ASSERT_TRUE(gate->wait_arrived());
  send(remove, SIGINT);
  ASSERT_TRUE(says(remove, "finishing removing the source s-9 from Tamsy and from this machine's source map (at "
                           "most 30 s); Ctrl-C again to stop now\n"))
      << remove.err();
  gate->open();
  const OrvelRun r = remove.wait();
  EXPECT_EQ(r.signal, SIGINT);
  EXPECT_NE(r.err.find("stopped: Tamsy removed the source s-9 and this machine's source map no longer holds it; "
                       "nothing else was done\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(test_support::json_file(map_file())["sources"].contains("s-9"));
}

class StoppedImport : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox_.use_services(review_);
    sandbox_.set_env("ORVEL_TOKEN", "tok");
    put_file(sandbox_.root() / "threads.json", R"({"threads":[]})");
    review_.on_request("POST", "/api/quarin/imports", [gate = gate_](const RecordedRequest&) {
      gate->hold();
      return FakeReply::json(202, R"({"id":"qi-7","state":"queued"})");
    });
    review_.on("GET", "/api/quarin/imports/qi-7", FakeReply::json(200, R"({"id":"qi-7","state":"running"})"));
  }

  Sandbox sandbox_;
  FakeService review_;
  std::shared_ptr<HeldAnswer> gate_ = std::make_shared<HeldAnswer>();
};

constexpr std::string_view kAccepted =
    "stopped: the board accepted import qi-7; follow it with `orvel quarin import-status qi-7`\n";

// Ctrl-C while the import is sent: the ticket's answer is awaited and its id
// said. Ctrl-C while `--wait` follows the ticket: the wait ends at once,
// saying the same.
TEST_F(StoppedImport, TheAcceptedTicketsIdIsSaid) {
  {
    SCOPED_TRACE("while the import is sent");
    OrvelProcess import(sandbox_, {"quarin", "import", "threads.json", "--wait"});
    ASSERT_TRUE(gate_->wait_arrived());
    import.interrupt_group();
    ASSERT_TRUE(says(import, "finishing sending the import and reading its ticket (at most 30 s); Ctrl-C again to "
                             "stop now\n"))
        << import.err();
    gate_->open();
    const OrvelRun r = import.wait();
    EXPECT_EQ(r.signal, SIGINT);
    EXPECT_NE(r.err.find(kAccepted), std::string::npos) << r.err;
  }
  {
    SCOPED_TRACE("while the ticket is followed");
    OrvelProcess import(sandbox_, {"quarin", "import", "threads.json", "--wait"});
    auto polls = [&] {
      int n = 0;
      for (const RecordedRequest& request : review_.requests()) n += request.method == "GET";
      return n;
    };
    const int before = polls();
    ASSERT_TRUE(wait_until([&] { return polls() > before; }));
    import.interrupt_group();
    const OrvelRun r = import.wait();
    EXPECT_EQ(r.signal, SIGINT);
    EXPECT_EQ(r.err, kAccepted);
  }
}

}  // namespace
}  // namespace orvel::testing
