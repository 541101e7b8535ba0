// `orvel tamsy connect` as a user runs it: the real binary against the fake
// Tamsy host on 127.0.0.1, stopped with Ctrl-C or by the host.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/base/json/json.h"
#include "lib/plexa-protocol/source/frame.h"
#include "lib/plexa-source-client/git/git_object_database.h"
#include "lib/plexa-source-client/ports/clock.h"
#include "lib/plexa-source-client/test/support/git_sandbox.h"
#include "lib/plexa-source-client/test/support/pack_writer.h"
#include "lib/plexa-source-client/test/support/temp_tree.h"
#include "src/tamsy/connect/kb_map.h"
#include "src/tamsy/connect/test/job_host.h"
#include "test/support/fake_tamsy_host.h"
#include "test/support/frame_builders.h"
#include "test/support/job_swarm.h"
#include "test/support/orvel_process.h"
#include "test/support/orvel_run.h"
#include "test/support/pty.h"
#include "test/support/source_builders.h"
#include "test/support/test_authority.h"
#include "test/support/wait_until.h"

namespace orvel::tamsy {
namespace {

namespace fs = std::filesystem;
namespace ps = plexa::source;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using orvel::testing::ClientMessage;
using orvel::testing::FakeReply;
using orvel::testing::FakeTamsyHost;
using orvel::testing::HelloAnswer;
using orvel::testing::OrvelProcess;
using orvel::testing::OrvelRun;
using orvel::testing::Sandbox;
using orvel::testing::SourceJson;
using tamsy::testing::answer;
using tamsy::testing::list_call;
using tamsy::testing::read_call;
using tamsy::testing::search_call;
using tamsy::testing::tool_use;
using tamsy::testing::turn_number;

constexpr const char* kAttached = "attached. Waiting for work — press Ctrl-C to stop.\n";
constexpr const char* kStopped = "stopped. Nothing is left running.\n";
// The builders' source, as the account and this machine know it.
const std::string kId = test_support::kSourceId;
constexpr const char* kLabel = "Notes (src)";

SourceJson notes() {
  SourceJson source;
  source.id = kId;
  source.display_name = "Notes";
  return source;
}

std::string rfc3339(std::chrono::system_clock::time_point t) {
  return source_client::format_rfc3339_seconds(std::chrono::floor<std::chrono::seconds>(t));
}

/// The builders' grant, dated around the real clock, which the binary reads.
ps::SourceCapabilityClaimsV1 live_claims() {
  ps::SourceCapabilityClaimsV1 claims = test_support::make_claims();
  const auto now = std::chrono::system_clock::now();
  claims.issued_at = rfc3339(now - std::chrono::minutes(1));
  claims.expires_at = rfc3339(now + std::chrono::hours(1));
  return claims;
}

ps::SourceJobDispatchV1 dispatch_of(const test_support::TestSigner& signer, ps::SourceCapabilityClaimsV1 claims,
                                    std::string job_id = test_support::kJobId) {
  ps::SourceJobDispatchV1 dispatch = test_support::make_dispatch(signer);
  dispatch.job_id = std::move(job_id);
  dispatch.correlation.veltrin_run_id = claims.veltrin_run_id;
  dispatch.correlation.attempt_id = claims.attempt_id;
  dispatch.tool_policy.budget = claims.budget;
  dispatch.capabilities = {signer.envelope(std::move(claims))};
  return dispatch;
}

ps::SourceFrameV1 frame(ps::SourceJobFrameV1 job) { return ps::SourceFrameV1(std::move(job)); }

template <class T>
const T* job_frame(const ClientMessage& message) {
  if (!message.frame) return nullptr;
  const auto* job = std::get_if<ps::SourceJobFrameV1>(&*message.frame);
  return job ? std::get_if<T>(job) : nullptr;
}

template <class T>
std::vector<T> job_frames(const std::vector<ClientMessage>& messages) {
  std::vector<T> found;
  for (const ClientMessage& message : messages)
    if (const T* frame = job_frame<T>(message)) found.push_back(*frame);
  return found;
}

template <class T>
std::function<bool(const std::vector<ClientMessage>&)> count_of(std::size_t n) {
  return [n](const std::vector<ClientMessage>& messages) { return job_frames<T>(messages).size() >= n; };
}

/// A new user's machine with one source, "Notes", holding only a.md, and
/// the Tamsy host that accepts it.
class ConnectWorld {
 public:
  ConnectWorld() {
    sandbox.use_services(host.service());
    sandbox.set_env("ORVEL_TOKEN", "tok-1");
    folder = sandbox.root() / "notes";
    write(folder / "a.md", "hello\n");
    account({notes()});
    register_here({{kId, folder}});
  }

  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  void account(const std::vector<SourceJson>& sources) {
    host.set_sources(FakeReply::json(200, orvel::testing::source_list_json(sources)));
  }
  struct Registered {
    std::string id;
    fs::path root;
    std::string kind = "directory";
  };
  /// This machine's path map.
  void register_here(const std::vector<Registered>& entries) {
    nlohmann::ordered_json sources = nlohmann::ordered_json::object();
    for (const auto& [id, root, kind] : entries) sources[id] = {{"root", root.string()}, {"kind", kind}};
    write(sandbox.root() / "orvel-home" / "source-path-map.json",
          nlohmann::ordered_json{{"schema", 1}, {"sources", sources}}.dump());
  }

  OrvelRun connect(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"tamsy", "connect"};
    args.insert(args.end(), more.begin(), more.end());
    return orvel::testing::run_orvel(sandbox, args);
  }
  std::unique_ptr<OrvelProcess> start(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"tamsy", "connect"};
    args.insert(args.end(), more.begin(), more.end());
    return std::make_unique<OrvelProcess>(sandbox, args);
  }
  /// Ctrl-C, then the outcome; the process is gone afterwards.
  OrvelRun stop(OrvelProcess& process) {
    process.interrupt();
    OrvelRun run = process.wait();
    EXPECT_TRUE(process.ended());
    return run;
  }
  void expect_closed_without_code() {
    ASSERT_TRUE(host.wait_for_client_close());
    EXPECT_FALSE(host.client_close().had_code);
  }

  Sandbox sandbox;
  FakeTamsyHost host;
  fs::path folder;
};

class ConnectTest : public ::testing::Test, public ConnectWorld {};

// Every way the command ends before it serves: the error is the whole
// story, and no session is opened when the sources already fail.
TEST(ConnectEndsTest, WithTheReasonBeforeServing) {
  struct Case {
    const char* name;
    std::function<void(ConnectWorld&)> arrange;
    std::vector<std::string> args;
    std::string err;
    bool opens_session;
  };
  const Case cases[] = {
      {"the account has no sources", [](ConnectWorld& t) { t.account({}); }, {},
       "Error: no sources registered yet. Add one with `orvel tamsy source add <path> --name <name>`.\n", false},
      {"registered on another machine", [](ConnectWorld& t) { t.register_here({}); }, {},
       "Error: nothing to attach: Notes (it was added on another machine).\n", false},
      {"the named source's folder is gone", [](ConnectWorld& t) { fs::remove_all(t.folder); }, {"--source", "Notes"},
       "Error: nothing to attach: Notes (the folder it was added from is no longer there).\n", false},
      {"the host refuses the upgrade", [](ConnectWorld& t) { t.host.refuse_upgrade(401); }, {},
       "Error: could not open a source session at 127.0.0.1: the host answered the upgrade with HTTP 401 "
       "Unauthorized. Check that you are online, and run `orvel tamsy me` to confirm the credential is still good.\n",
       true},
      {"the host rejects the hello",
       [](ConnectWorld& t) { t.host.set_answer(HelloAnswer::reject, "this client is too old; update orvel"); }, {},
       "Error: this client is too old; update orvel\n", true},
      {"the host answers with a heartbeat", [](ConnectWorld& t) { t.host.set_answer(HelloAnswer::heartbeat_first); },
       {}, "Error: the Tamsy host answered the session with something unexpected\n", true},
      {"the host closes without answering", [](ConnectWorld& t) { t.host.set_answer(HelloAnswer::close); }, {},
       "Error: the Tamsy host closed the session without answering\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectWorld world;
    c.arrange(world);
    OrvelRun run = world.connect(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(world.host.upgrade_request().has_value(), c.opens_session);
  }
}


// What a new user sees from start to Ctrl-C, with the hello as the host
// reads it and the first heartbeat one interval after attaching.
TEST_F(ConnectTest, GreetsHeartbeatsAndStopsCleanlyOnCtrlC) {
  auto process = start();
  ASSERT_TRUE(process->wait_for_output(kAttached)) << process->err();
  const auto attached_at = std::chrono::steady_clock::now();
  std::optional<orvel::testing::RecordedRequest> upgrade = host.upgrade_request();
  ASSERT_TRUE(upgrade);
  EXPECT_EQ(upgrade->path, "/v1/tamsy/session");
  EXPECT_EQ(upgrade->header("authorization"), "Bearer tok-1");
  std::vector<ClientMessage> messages = host.client_messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0].text,
            R"({"session":{"hello":{"protocol_version":1,"client_version":"0.11.7","capabilities":)"
            R"(["source.tools.v1"],"sources":[{"source_id":"src-notes","kind":"directory","tools":)"
            R"(["source.list","source.search","source.read","source.structure"],"adapter_policy_hash":)"
            R"("sha256:4805325205280ea45535483cceba04bb5b0d15a04946f317b6963a04c47e745e","content_digest":)"
            R"("sha256:ba19a823636cacfe0facbf991aa026cae0b5d8c5fed3709dbd4981813f88107a"}]}}})");

  auto heartbeat = [](const ClientMessage& m) -> const ps::SourceSessionHeartbeatV1* {
    if (!m.frame) return nullptr;
    const auto* session = std::get_if<ps::SourceSessionFrameV1>(&*m.frame);
    return session ? std::get_if<ps::SourceSessionHeartbeatV1>(session) : nullptr;
  };
  ASSERT_TRUE(host.wait_for([&](const std::vector<ClientMessage>& all) {
    return std::any_of(all.begin(), all.end(), [&](const ClientMessage& m) { return heartbeat(m) != nullptr; });
  }));
  // The accepted interval is 5 s; the margins leave room for a slow machine.
  EXPECT_GE(std::chrono::steady_clock::now() - attached_at, std::chrono::seconds(4));
  for (const ClientMessage& m : host.client_messages()) {
    EXPECT_TRUE(m.valid.ok()) << m.text;
    if (const auto* beat = heartbeat(m)) {
      EXPECT_EQ(beat->origin, ps::SourceHeartbeatOriginV1::client);
      EXPECT_EQ(beat->client_id, test_support::kClientId);
      EXPECT_EQ(beat->active_jobs, 0u);
    }
  }

  OrvelRun run = stop(*process);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, std::string("attaching Notes (src)\nfingerprinting Notes (src); this reads each file once\n") +
                         kAttached + kStopped);
  expect_closed_without_code();
}

/// How long a command that should stop may take before a test calls it a
/// hang: ten times the close bound of 3 s, room for a loaded two-core
/// machine under the sanitizers. What the bound refuses shows in the
/// status and the last line; how soon is for no test to judge.
constexpr auto kEndsWithin = std::chrono::seconds(30);

/// Milliseconds from `since` to now.
std::int64_t ms_since(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// One Ctrl-C while the host leaves a wait before attach unanswered: the
// wait is given up and the command stops, long before the host's two
// minutes; a session already open hears the client's close.
TEST(ConnectCtrlCTest, OneEndsEveryWaitBeforeAttach) {
  struct Case {
    const char* name;
    std::function<void(ConnectWorld&)> arrange;
    std::function<bool(ConnectWorld&)> reached;
    bool opens_session;
  };
  const Case cases[] = {
      {"the sources request",
       [](ConnectWorld& t) {
         FakeReply silent = FakeReply::json(200, orvel::testing::source_list_json({notes()}));
         silent.delay = std::chrono::minutes(2);
         t.host.set_sources(silent);
       },
       [](ConnectWorld& t) {
         return orvel::testing::wait_until([&] { return t.host.service().request_count() > 0; });
       },
       false},
      {"the upgrade", [](ConnectWorld& t) { t.host.stall_upgrade(orvel::testing::UpgradeStall::silence); },
       [](ConnectWorld& t) { return orvel::testing::wait_until([&] { return t.host.upgrade_request().has_value(); }); },
       false},
      {"the hello", [](ConnectWorld& t) { t.host.set_answer(HelloAnswer::silence); },
       [](ConnectWorld& t) { return t.host.wait_for([](const std::vector<ClientMessage>& m) { return !m.empty(); }); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectWorld world;
    c.arrange(world);
    auto process = world.start();
    ASSERT_TRUE(c.reached(world)) << process->out() << process->err();
    process->interrupt();
    OrvelRun run = process->wait(kEndsWithin);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_THAT(run.out, ::testing::EndsWith(kStopped));
    EXPECT_THAT(run.out, Not(HasSubstr("attached")));
    if (c.opens_session) world.expect_closed_without_code();
  }
}

/// The host's model for a job: lists, reads a.md, then searches, then answers.
std::vector<ps::SourceFrameV1> three_lookups(const ClientMessage& message) {
  const auto* turn = job_frame<ps::SourceJobModelTurnV1>(message);
  if (!turn) return {};
  auto job = [](ps::SourceJobModelResponseV1 response) { return ps::SourceFrameV1(ps::SourceJobFrameV1(response)); };
  switch (turn_number(*turn)) {
    case 1:
      return {job(tool_use(*turn, {list_call("c-1"), read_call("c-2", "a.md")}))};
    case 2:
      return {job(tool_use(*turn, {search_call("c-3", "hello", {"c-3-ev"})}))};
    default:
      return {job(answer(*turn, "nothing to add"))};
  }
}

TEST_F(ConnectTest, ServesAJobFromDispatchToCleanup) {
  host.set_responder(three_lookups);
  auto process = start();
  ASSERT_TRUE(process->wait_for_output(kAttached)) << process->err();
  host.send(frame(dispatch_of(host.signer(), live_claims())));
  ASSERT_TRUE(host.wait_for([](const std::vector<ClientMessage>& all) {
    for (const auto& ack : job_frames<ps::SourceJobAckV1>(all))
      if (ack.ack == ps::SourceJobAckStatusV1::cleanup_complete) return true;
    return false;
  })) << process->out();
  ASSERT_TRUE(process->wait_for_output("  done after 3 lookups\n")) << process->out();

  const std::vector<ClientMessage> messages = host.client_messages();
  std::vector<std::string> acks;
  for (const auto& ack : job_frames<ps::SourceJobAckV1>(messages))
    acks.push_back(ack.ack == ps::SourceJobAckStatusV1::dispatched ? "dispatched" : "cleanup_complete");
  EXPECT_THAT(acks, ElementsAre("dispatched", "cleanup_complete"));
  for (const ClientMessage& m : messages) EXPECT_TRUE(m.valid.ok()) << m.text;
  std::vector<ps::SourceJobResultV1> results = job_frames<ps::SourceJobResultV1>(messages);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, ps::SourceJobStatusV1::completed);
  EXPECT_EQ(results[0].tool_transcript.size(), 3u);
  for (const ClientMessage& m : messages) {
    if (job_frame<ps::SourceJobResultV1>(m)) {
      EXPECT_THAT(m.text, Not(HasSubstr("null")));
    }
  }

  OrvelRun run = stop(*process);
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.out, HasSubstr(std::string(kAttached) +
                                 "  reviewing Notes\n"
                                 "  Notes · looking through folders\n"
                                 "  Notes · reading\n"
                                 "  Notes · searching\n"
                                 "  done after 3 lookups\n"));
  // The job had ended: nothing was left to cancel.
  EXPECT_TRUE(job_frames<ps::SourceJobCancelV1>(host.client_messages()).empty());
}

// A grant the client cannot trust fails its own job; the session serves on.
TEST_F(ConnectTest, RefusesGrantsItCannotTrust) {
  struct Case {
    const char* job_id;
    std::function<void(ps::SourceCapabilityClaimsV1&)> change;
    bool forged = false;
  };
  const Case cases[] = {
      {"job-forged", [](ps::SourceCapabilityClaimsV1&) {}, true},
      {"job-expired",
       [](ps::SourceCapabilityClaimsV1& c) {
         const auto now = std::chrono::system_clock::now();
         c.issued_at = rfc3339(now - std::chrono::hours(2));
         c.expires_at = rfc3339(now - std::chrono::hours(1));
       }},
      {"job-misaddressed", [](ps::SourceCapabilityClaimsV1& c) { c.audience_client_id = "someone-else"; }},
  };
  auto dispatch_for = [&](const Case& c, const test_support::TestSigner& signer) {
    ps::SourceCapabilityClaimsV1 claims = live_claims();
    c.change(claims);
    ps::SourceJobDispatchV1 dispatch = dispatch_of(signer, claims, c.job_id);
    // The protocol wants the dispatch and its grants to name one client.
    dispatch.client_id = claims.audience_client_id;
    return dispatch;
  };
  // Each job reads a.md once, then answers with what its turn brought back.
  host.set_responder([](const ClientMessage& m) -> std::vector<ps::SourceFrameV1> {
    const auto* turn = job_frame<ps::SourceJobModelTurnV1>(m);
    if (!turn) return {};
    if (turn_number(*turn) == 1) return {frame(tool_use(*turn, {read_call("c-1", "a.md")}))};
    return {frame(answer(*turn, "could not look"))};
  });
  auto process = start();
  ASSERT_TRUE(process->wait_for_output(kAttached)) << process->err();
  // The host's key id, with another key behind it.
  const test_support::TestSigner forger(host.signer().key_id(), 2);
  for (const Case& c : cases) host.send(frame(dispatch_for(c, c.forged ? forger : host.signer())));
  ASSERT_TRUE(host.wait_for(count_of<ps::SourceJobResultV1>(3))) << process->out() << process->err();
  for (const auto& turn : job_frames<ps::SourceJobModelTurnV1>(host.client_messages())) {
    SCOPED_TRACE(turn.job_id + " " + turn.turn_id);
    if (turn.turn_id != "turn-2") continue;
    EXPECT_THAT(turn.messages.back().content, HasSubstr("source_grant_invalid"));
  }
  OrvelRun run = stop(*process);
  EXPECT_EQ(run.status, 0);
  std::size_t refused = 0;
  for (std::size_t at = 0; (at = run.out.find("  Notes · reading — not permitted\n", at)) != std::string::npos; ++at)
    ++refused;
  EXPECT_EQ(refused, 3u) << run.out;
}

// A turn that would carry a too-large tool result gets the error in its
// place; the job goes on, and so does the other job of the session.
TEST_F(ConnectTest, AnOversizedToolResultFailsTheCallAlone) {
  write(folder / "big.md", std::string(120 * 1024, 'x') + "\n");
  host.set_responder([](const ClientMessage& m) -> std::vector<ps::SourceFrameV1> {
    const auto* turn = job_frame<ps::SourceJobModelTurnV1>(m);
    if (!turn) return {};
    if (turn->job_id != "job-big") return three_lookups(m);
    if (turn_number(*turn) == 1) return {frame(tool_use(*turn, {read_call("c-1", "big.md")}))};
    return {frame(answer(*turn, "too much to read"))};
  });
  auto process = start();
  ASSERT_TRUE(process->wait_for_output(kAttached)) << process->err();
  host.send(frame(dispatch_of(host.signer(), live_claims(), "job-big")));
  host.send(frame(dispatch_of(host.signer(), live_claims(), "job-ok")));
  ASSERT_TRUE(host.wait_for(count_of<ps::SourceJobResultV1>(2))) << process->out();
  bool answered = false;
  for (const auto& turn : job_frames<ps::SourceJobModelTurnV1>(host.client_messages())) {
    if (turn.job_id != "job-big" || turn.turn_id != "turn-2") continue;
    answered = true;
    EXPECT_EQ(turn.messages.back().content,
              R"({"error":{"code":"source_budget_exhausted","message":"that result is too large to return in one )"
              R"(turn; ask for less"}})");
  }
  EXPECT_TRUE(answered);
  for (const auto& result : job_frames<ps::SourceJobResultV1>(host.client_messages())) {
    SCOPED_TRACE(result.job_id);
    EXPECT_EQ(result.status, ps::SourceJobStatusV1::completed);
  }
  // The job's last line follows its result out; Ctrl-C before it would
  // stop the session first.
  EXPECT_TRUE(process->wait_for_output("  done after 3 lookups\n")) << process->out();
  OrvelRun run = stop(*process);
  EXPECT_EQ(run.status, 0);
}

// What the host sends that breaks the session ends the command with the
// reason; the host still hears the close, and the process is gone.
TEST(ConnectBrokenSessionTest, EndsOnAMessageThatIsNoFrame) {
  struct Case {
    const char* name;
    std::string message;
    bool text;
    std::string err;
  };
  ps::SourceJobCancelV1 nameless = test_support::make_cancel();
  nameless.job_id = "";
  const Case cases[] = {
      {"binary", "{}", false, "Error: the source session carries text frames; a binary one arrived\n"},
      {"not JSON", "hello", true, "Error: read a frame this build does not understand"},
      {"invalid", ps::encode_frame(frame(nameless)), true, "Error: received a malformed frame: "},
      {"over 8 MiB", std::string(8 * 1024 * 1024 + 1, ' '), true, "Error: read from the source session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectWorld world;
    auto process = world.start();
    ASSERT_TRUE(process->wait_for_output(kAttached)) << process->err();
    world.host.ping();
    world.host.send_raw(c.message, c.text);
    OrvelRun run = process->wait();
    EXPECT_TRUE(process->ended());
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, ::testing::StartsWith(c.err));
  }
}

// A second dispatch under a running job's id takes the route: the host's
// answers reach it, and the first job's end does not cut it off.
TEST_F(ConnectTest, ASecondDispatchUnderTheSameIdTakesOver) {
  std::atomic<bool> second{false};
  host.set_responder([&](const ClientMessage& m) -> std::vector<ps::SourceFrameV1> {
    if (!second) return {};
    return three_lookups(m);
  });
  auto process = start();
  ASSERT_TRUE(process->wait_for_output(kAttached)) << process->err();
  host.send(frame(dispatch_of(host.signer(), live_claims())));
  ASSERT_TRUE(host.wait_for(count_of<ps::SourceJobModelTurnV1>(1))) << process->out();
  ps::SourceCapabilityClaimsV1 claims = live_claims();
  claims.attempt_id = "attempt-2";
  second = true;
  host.send(frame(dispatch_of(host.signer(), claims)));
  ASSERT_TRUE(process->wait_for_output("  done after 3 lookups\n")) << process->out();
  ASSERT_TRUE(host.wait_for([](const std::vector<ClientMessage>& all) {
    for (const auto& result : job_frames<ps::SourceJobResultV1>(all))
      if (result.correlation.attempt_id == "attempt-2") return true;
    return false;
  }));
  for (const auto& result : job_frames<ps::SourceJobResultV1>(host.client_messages())) {
    if (result.correlation.attempt_id != "attempt-2") continue;
    EXPECT_EQ(result.status, ps::SourceJobStatusV1::completed);
    EXPECT_EQ(result.tool_transcript.size(), 3u);
  }
  OrvelRun run = stop(*process);
  EXPECT_EQ(run.status, 0);
}

// A busy host: 200 jobs dispatched at once, each reading and listing in two
// turns before it answers, and that three times in one session (the bench
// connect_session_bench runs it twenty times, and with 500 jobs). While the
// jobs' frames and the host's frames are ready together the session loop
// must drop none of them: every ack, turn, tool message, result and
// cleanup reaches the host once, and every job prints its lines.
TEST_F(ConnectTest, TwoHundredJobsAtOnceLoseNoFrame) {
  constexpr int kJobs = 200;
  constexpr int kRounds = 3;
  auto swarm = std::make_shared<orvel::testing::JobSwarm>(host.signer(), 2, "a.md");
  host.set_responder([swarm](const ClientMessage& m) { return swarm->respond(m); });
  auto process = start();
  ASSERT_TRUE(process->wait_for_output(kAttached)) << process->err();
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kJobs; ++i)
      host.send(swarm->dispatch("job-" + std::to_string(round) + "-" + std::to_string(i)));
    ASSERT_TRUE(swarm->wait_until_all_cleaned_up(std::chrono::seconds(60)))
        << "round " << round << ":\n" << ::testing::PrintToString(swarm->faults());
  }
  EXPECT_THAT(swarm->faults(), ::testing::IsEmpty());
  auto lines = [](const std::string& out, const std::string& line) {
    std::size_t n = 0;
    for (std::size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++n;
    return n;
  };
  // A job's last line comes after its cleanup frame, and a Ctrl-C that the
  // session sees first stops it before the line is printed.
  EXPECT_TRUE(orvel::testing::wait_until(
      [&] { return lines(process->out(), "  done after 4 lookups\n") == std::size_t{kJobs * kRounds}; }));
  OrvelRun run = stop(*process);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(lines(run.out, "  reviewing Notes\n"), std::size_t{kJobs * kRounds});
  EXPECT_EQ(lines(run.out, "  done after 4 lookups\n"), std::size_t{kJobs * kRounds});
}

// How a session ends while jobs still run: Ctrl-C cancels them and tells
// the host; the host's own close or cancel tells the client.
TEST_F(ConnectTest, CtrlCCancelsEveryRunningJobAndTellsTheHost) {
  auto process = start();
  ASSERT_TRUE(process->wait_for_output(kAttached)) << process->err();
  host.send(frame(dispatch_of(host.signer(), live_claims(), "job-1")));
  host.send(frame(dispatch_of(host.signer(), live_claims(), "job-2")));
  ASSERT_TRUE(host.wait_for(count_of<ps::SourceJobModelTurnV1>(2))) << process->out();
  OrvelRun run = stop(*process);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, ::testing::EndsWith(kStopped));
  std::vector<std::string> cancelled;
  for (const auto& cancel : job_frames<ps::SourceJobCancelV1>(host.client_messages())) {
    EXPECT_EQ(cancel.reason, ps::SourceJobCancelReasonV1::client_shutdown);
    cancelled.push_back(cancel.job_id);
  }
  EXPECT_THAT(cancelled, ::testing::UnorderedElementsAre("job-1", "job-2"));
  expect_closed_without_code();
}

TEST_F(ConnectTest, TheHostClosingEndsTheSessionWithoutCancels) {
  auto process = start();
  ASSERT_TRUE(process->wait_for_output(kAttached)) << process->err();
  host.send(frame(dispatch_of(host.signer(), live_claims())));
  ASSERT_TRUE(host.wait_for(count_of<ps::SourceJobModelTurnV1>(1))) << process->out();
  host.close_session();
  OrvelRun run = process->wait();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, ::testing::EndsWith("the Tamsy host closed the session.\n"));
  EXPECT_TRUE(job_frames<ps::SourceJobCancelV1>(host.client_messages()).empty());
}

/// How the host ends a session.
enum class HostEnd {
  /// Its close, the close handshake and then the connection's end.
  close,
  /// Its close, then the connection's end 0.3 s later, answered or not.
  close_then_drop,
  /// The connection's end without a close: a FIN.
  drop,
  /// The connection's end without a close: a reset.
  reset,
};

void end_session(FakeTamsyHost& host, HostEnd end) {
  switch (end) {
    case HostEnd::close:
      return host.close_session();
    case HostEnd::close_then_drop:
      return host.close_then_drop(std::chrono::milliseconds(300));
    case HostEnd::drop:
      return host.drop_session();
    case HostEnd::reset:
      return host.reset_session();
  }
}

const char* name_of(HostEnd end) {
  switch (end) {
    case HostEnd::close:
      return "close";
    case HostEnd::close_then_drop:
      return "close then drop";
    case HostEnd::drop:
      return "drop";
    case HostEnd::reset:
      return "reset";
  }
  return "";
}

bool closes(HostEnd end) { return end == HostEnd::close || end == HostEnd::close_then_drop; }

// The host ending a busy session: 200 jobs just dispatched, their acks and
// turns still on their way out when the host closes or drops the
// connection. A send that fails because the host is closing is part of its
// close; a connection dropped without a close is told as the host's drop,
// never as an abort of the program's own.
TEST(ConnectBusySessionEndTest, TheHostsCloseWinsOverTheSendsItInterrupts) {
  struct Case {
    HostEnd end;
    std::chrono::milliseconds after;
    int runs;
  };
  using std::chrono::milliseconds;
  const Case cases[] = {
      {HostEnd::close, milliseconds(50), 3},           {HostEnd::close, milliseconds(200), 2},
      {HostEnd::close, milliseconds(1000), 2},         {HostEnd::close_then_drop, milliseconds(50), 3},
      {HostEnd::close_then_drop, milliseconds(300), 3}, {HostEnd::drop, milliseconds(50), 3},
      {HostEnd::drop, milliseconds(300), 2},           {HostEnd::reset, milliseconds(50), 3},
      {HostEnd::reset, milliseconds(300), 2},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < c.runs; ++i) {
      SCOPED_TRACE(std::string(name_of(c.end)) + " after " + std::to_string(c.after.count()) + " ms, run " +
                   std::to_string(i + 1));
      ConnectWorld world;
      auto swarm = std::make_shared<orvel::testing::JobSwarm>(world.host.signer(), 2, "a.md");
      world.host.set_responder([swarm](const ClientMessage& m) { return swarm->respond(m); });
      auto process = world.start();
      ASSERT_TRUE(process->wait_for_output(kAttached)) << process->err();
      for (int job = 0; job < 200; ++job) world.host.send(swarm->dispatch("job-" + std::to_string(job)));
      std::this_thread::sleep_for(c.after);
      end_session(world.host, c.end);
      OrvelRun run = process->wait(std::chrono::seconds(30));
      EXPECT_TRUE(job_frames<ps::SourceJobCancelV1>(world.host.client_messages()).empty());
      // The jobs' lines come first; only the last one tells how it ended.
      const std::size_t last = run.out.rfind('\n', run.out.size() - 2);
      const std::string last_line = last == std::string::npos ? run.out : run.out.substr(last + 1);
      EXPECT_NE(last_line, kStopped);
      if (closes(c.end)) {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(last_line, "the Tamsy host closed the session.\n");
      } else {
        EXPECT_EQ(run.status, 1);
        EXPECT_THAT(run.err, ::testing::MatchesRegex("Error: the Tamsy host dropped the connection without closing "
                                                     "the session\n\nCaused by:\n    (End of file|Connection "
                                                     "reset by peer)\n"));
        EXPECT_NE(last_line, "the Tamsy host closed the session.\n");
      }
    }
  }
}

TEST_F(ConnectTest, AHostCancelStopsTheJobAlone) {
  auto process = start();
  ASSERT_TRUE(process->wait_for_output(kAttached)) << process->err();
  host.send(frame(dispatch_of(host.signer(), live_claims())));
  ASSERT_TRUE(host.wait_for(count_of<ps::SourceJobModelTurnV1>(1))) << process->out();
  // An unknown job's cancel changes nothing.
  ps::SourceJobCancelV1 stray = test_support::make_cancel();
  stray.job_id = "job-unknown";
  host.send(frame(stray));
  host.send(frame(test_support::make_cancel()));
  ASSERT_TRUE(process->wait_for_output("  stopped after 0 lookups\n")) << process->out();
  OrvelRun run = stop(*process);
  EXPECT_EQ(run.status, 0);
  // Nothing was running any more when Ctrl-C came.
  EXPECT_TRUE(job_frames<ps::SourceJobCancelV1>(host.client_messages()).empty());
}

// The session over TLS, as with the real host: only a certificate from a
// trusted root that names the address the client dialled opens it. The
// source list is always served with a good certificate, so that a refusal
// is the session's.
TEST(ConnectTlsTest, OpensTheSessionOnlyForATrustedCertificateOfTheHost) {
  const orvel::testing::TestAuthority authority;
  const orvel::testing::TestAuthority stranger;
  const orvel::testing::ServerCertificate good = authority.issue("IP:127.0.0.1,DNS:localhost");
  struct Case {
    const char* name;
    orvel::testing::ServerCertificate session;
    bool opens;
  };
  const Case cases[] = {
      {"a certificate from the trusted root", good, true},
      {"a certificate from another authority", stranger.issue("IP:127.0.0.1,DNS:localhost"), false},
      {"a certificate for another host name", authority.issue("DNS:tamsy.example"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectWorld world;
    world.host.serve_tls(good, c.session);
    world.sandbox.set_env("ORVEL_TAMSY_BASE_URL", world.host.base_url());
    world.sandbox.trust_only(authority.root_pem());
    if (!c.opens) {
      OrvelRun run = world.connect();
      EXPECT_EQ(run.status, 1);
      EXPECT_THAT(run.err, ::testing::StartsWith("Error: could not open a source session at 127.0.0.1: "));
      EXPECT_THAT(run.err, HasSubstr("certificate verify failed"));
      EXPECT_FALSE(world.host.upgrade_request());
      continue;
    }
    auto process = world.start();
    ASSERT_TRUE(process->wait_for_output(kAttached)) << process->err();
    std::optional<orvel::testing::RecordedRequest> upgrade = world.host.upgrade_request();
    ASSERT_TRUE(upgrade);
    EXPECT_EQ(upgrade->header("authorization"), "Bearer tok-1");
    std::vector<ClientMessage> messages = world.host.client_messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(messages[0].valid.ok()) << messages[0].text;
    OrvelRun run = world.stop(*process);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, ::testing::EndsWith(std::string(kAttached) + kStopped));
    world.expect_closed_without_code();
  }
}

// The program users run trusts its built-in roots whatever its environment
// says: the variable that its test twin reads changes nothing here.
TEST(ConnectTlsTest, TheShippedProgramTrustsOnlyItsBuiltInRoots) {
  const orvel::testing::TestAuthority authority;
  const orvel::testing::ServerCertificate good = authority.issue("IP:127.0.0.1,DNS:localhost");
  ConnectWorld world;
  world.host.serve_tls(good, good);
  world.sandbox.set_env("ORVEL_TAMSY_BASE_URL", world.host.base_url());
  const fs::path roots = world.sandbox.root() / "roots.pem";
  ConnectWorld::write(roots, authority.root_pem());
  world.sandbox.set_env("ORVEL_TEST_TRUST_ROOTS", roots.string());
  ASSERT_EQ(world.sandbox.binary(), ORVEL_BINARY);

  OrvelRun run = world.connect();
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("certificate"));
  EXPECT_FALSE(world.host.upgrade_request());
}

// With --kb-map the reviewer's first turn starts with the map of each
// granted source, answering a pseudo listing call; a map over the run's
// bound ends the job; without the option no map is sent.
TEST(ConnectKbMapTest, TheFirstTurnCarriesTheMapOnlyWhenAsked) {
  const std::string header =
      "Map of source src-notes (\"Notes\"): the listing your first source.list of it would return. The source "
      "tools still serve anything it leaves out.\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool mapped;
    std::string job_error;  // empty: the job runs to its answer
  };
  const Case cases[] = {
      {"--kb-map", {"--kb-map"}, true, ""},
      {"--kb-map 10", {"--kb-map", "10"}, false,
       "the knowledge-base map needs " + std::to_string(header.size()) +
           " bytes, more than this run's 10-byte bound for one message"},
      {"no --kb-map", {}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectWorld world;
    world.host.set_responder([](const ClientMessage& m) -> std::vector<ps::SourceFrameV1> {
      const auto* turn = job_frame<ps::SourceJobModelTurnV1>(m);
      if (!turn) return {};
      return {frame(answer(*turn, "nothing to add"))};
    });
    auto process = world.start(c.args);
    ASSERT_TRUE(process->wait_for_output(kAttached)) << process->err();
    world.host.send(frame(dispatch_of(world.host.signer(), live_claims())));
    ASSERT_TRUE(world.host.wait_for([](const std::vector<ClientMessage>& all) {
      return !job_frames<ps::SourceJobResultV1>(all).empty() || !job_frames<ps::SourceJobErrorV1>(all).empty();
    })) << process->out();
    // The job's last line comes after its last frame, and a Ctrl-C that the
    // session sees first stops it before the line is printed.
    ASSERT_TRUE(process->wait_for_output(c.job_error.empty() ? "  done after" : "  could not finish after"))
        << process->out();
    OrvelRun run = world.stop(*process);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<ClientMessage> messages = world.host.client_messages();

    const auto errors = job_frames<ps::SourceJobErrorV1>(messages);
    const auto turns = job_frames<ps::SourceJobModelTurnV1>(messages);
    if (!c.job_error.empty()) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].error.code, ps::SourceErrorCodeV1::source_budget_exhausted);
      EXPECT_EQ(errors[0].error.message, c.job_error);
      EXPECT_TRUE(turns.empty());
      EXPECT_THAT(run.out, HasSubstr("  could not finish after 0 lookups\n"));
      continue;
    }
    EXPECT_TRUE(errors.empty());
    ASSERT_FALSE(turns.empty());
    const auto& first = turns[0].messages;
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.back().role, ps::SourceJobRoleV1::user);
    EXPECT_EQ(first.back().content, "Begin.");
    std::vector<ps::SourceJobMessageV1> tool_messages;
    for (const auto& message : first)
      if (message.role == ps::SourceJobRoleV1::tool) tool_messages.push_back(message);
    if (!c.mapped) {
      EXPECT_TRUE(tool_messages.empty());
      EXPECT_THAT(run.out, Not(HasSubstr("kb map")));
      continue;
    }
    ASSERT_EQ(tool_messages.size(), 1u);
    EXPECT_EQ(tool_messages[0].call_id, kb_map_call_id(test_support::kJobId, kId));
    EXPECT_THAT(tool_messages[0].content, ::testing::StartsWith(header + "## Knowledge base map\n"));
    EXPECT_THAT(tool_messages[0].content, HasSubstr("\n  a.md\n"));
    // Reported before the job is taken on.
    const std::string line =
        "kb map  Notes (" + kId + ")  " + std::to_string(tool_messages[0].content.size()) + " bytes  sha256 ";
    ASSERT_THAT(run.out, HasSubstr(line));
    EXPECT_LT(run.out.find(line), run.out.find("  reviewing Notes\n"));
  }
}

/// One tool call of a job and what its turn brings back for it.
struct ExpectedCall {
  ps::SourceToolCallV1 call;
  std::string error;                     // the refusal's message; empty: a result
  std::vector<std::string> listed = {};  // for a listing: its paths, in order
};

/// How many times `part` stands in `text`.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

/// What the host answers a turn when it asks for `calls` one a turn, in
/// order, and then ends the job.
std::vector<ps::SourceFrameV1> one_call_a_turn(const ps::SourceJobModelTurnV1& turn,
                                               const std::vector<ExpectedCall>& calls) {
  const std::size_t n = static_cast<std::size_t>(turn_number(turn));
  if (n > calls.size()) return {frame(answer(turn, "done"))};
  return {frame(tool_use(turn, {calls[n - 1].call}))};
}

ps::SourceToolCallV1 call_on(std::string source_id, std::string call_id, ps::SourceToolArgumentsV1 arguments) {
  ps::SourceToolCallV1 call = test_support::make_tool_call(call_id);
  call.source_id = source_id;
  call.revision_id = source_id == kId ? test_support::kRevisionId : "rev-repo";
  call.arguments = std::move(arguments);
  if (std::holds_alternative<ps::SourceListArgumentsV1>(call.arguments)) call.evidence_ids.clear();
  return call;
}

// A vault holding named pipes (one as a folder's `.gitignore`), a link to a
// pipe and a Unix socket, and a repository whose work tree holds a pipe:
// every tool answers at once, refusing the special file or leaving it out,
// and the ordinary call after it in the same turn is answered too. Nothing
// ever opens a pipe for writing, so a tool that waited on one would hang
// this test until its own time limit.
TEST(ConnectSpecialFilesTest, EveryToolAnswersWithoutWaitingOnThem) {
  ConnectWorld world;
  const fs::path vault = world.folder;
  ConnectWorld::write(vault / "a.md", "hello [[b]]\n");
  ConnectWorld::write(vault / "b.md", "back to [[a]]\n");
  ConnectWorld::write(vault / "deep" / "c.md", "more words\n");
  source_client::testing::make_fifo(vault / "pipe.md");
  fs::create_symlink("pipe.md", vault / "pipe-link.md");
  source_client::testing::make_unix_socket(vault / "sock.md");
  source_client::testing::make_fifo(vault / "deep" / "pipe.md");
  source_client::testing::make_fifo(vault / "deep" / ".gitignore");

  const source_client::testing::GitSandbox git;
  const fs::path repo = world.sandbox.root() / "repo";
  ConnectWorld::write(repo / "x.md", "one\n");
  git.ok(repo, {"init", "-q", "-b", "main", "."});
  git.ok(repo, {"add", "-A"});
  git.ok(repo, {"commit", "-q", "-m", "one"});
  ConnectWorld::write(repo / "x.md", "two\n");
  git.ok(repo, {"commit", "-q", "-am", "two"});
  std::string base = git.ok(repo, {"rev-parse", "HEAD~1"});
  base.erase(base.find_last_not_of('\n') + 1);
  source_client::testing::make_fifo(repo / "pipe.md");

  SourceJson vault_source = notes();
  vault_source.kind = "obsidian";
  SourceJson repo_source;
  repo_source.id = "src-repo";
  repo_source.display_name = "Repo";
  repo_source.kind = "git";
  world.account({vault_source, repo_source});
  world.register_here({{kId, vault, "obsidian"}, {"src-repo", repo, "git"}});

  using ps::SourceListArgumentsV1;
  const std::string repo_id = "src-repo";
  const std::vector<ExpectedCall> special = {
      {call_on(kId, "list-fifo", SourceListArgumentsV1{"pipe.md", 1, 10}), "", {}},
      {call_on(kId, "list-1", SourceListArgumentsV1{std::nullopt, 1, 10}), "", {"a.md", "b.md", "deep"}},
      {call_on(kId, "list-2", SourceListArgumentsV1{std::nullopt, 2, 10}), "", {"a.md", "b.md", "deep", "deep/c.md"}},
      {call_on(kId, "read-fifo", ps::SourceReadArgumentsV1{"pipe.md", std::nullopt, std::nullopt}),
       "path is not a regular file"},
      {call_on(kId, "read-fifo-link", ps::SourceReadArgumentsV1{"pipe-link.md", std::nullopt, std::nullopt}),
       "path is not a regular file"},
      {call_on(kId, "read-unix-endpoint", ps::SourceReadArgumentsV1{"sock.md", std::nullopt, std::nullopt}),
       "path is not a regular file"},
      {call_on(kId, "search", ps::SourceSearchArgumentsV1{"hello", std::nullopt, 10}), ""},
      {call_on(kId, "structure-fifo", ps::SourceStructureArgumentsV1{"pipe.md"}), "file could not be read"},
      {call_on(kId, "structure-fifo-link", ps::SourceStructureArgumentsV1{"pipe-link.md"}), "file could not be read"},
      {call_on(kId, "links-fifo", ps::ObsidianLinksArgumentsV1{"pipe.md", std::nullopt,
                                                                 ps::SourceLinkDirectionV1::both, 10}),
       "note could not be read as text"},
      {call_on(kId, "links-a", ps::ObsidianLinksArgumentsV1{"a.md", std::nullopt, ps::SourceLinkDirectionV1::both, 10}),
       ""},
      {call_on(repo_id, "diff", ps::GitDiffArgumentsV1{base, "main", std::nullopt, false, 10}), ""},
  };
  // Turn n asks for the n-th special call, then reads a.md.
  world.host.set_responder([&](const ClientMessage& m) -> std::vector<ps::SourceFrameV1> {
    const auto* turn = job_frame<ps::SourceJobModelTurnV1>(m);
    if (!turn) return {};
    const std::size_t n = static_cast<std::size_t>(turn_number(*turn));
    if (n > special.size()) return {frame(answer(*turn, "done"))};
    return {frame(tool_use(*turn, {special[n - 1].call, read_call("ok-" + std::to_string(n), "a.md")}))};
  });
  auto process = world.start({"--kb-map"});
  ASSERT_TRUE(process->wait_for_output(kAttached)) << process->err();
  ps::SourceCapabilityClaimsV1 claims = live_claims();
  claims.source_revisions.push_back({repo_id, "rev-repo"});
  world.host.send(frame(dispatch_of(world.host.signer(), claims)));
  ASSERT_TRUE(world.host.wait_for(count_of<ps::SourceJobResultV1>(1))) << process->out() << process->err();
  OrvelRun run = world.stop(*process);
  EXPECT_EQ(run.status, 0) << run.err;

  const auto turns = job_frames<ps::SourceJobModelTurnV1>(world.host.client_messages());
  ASSERT_EQ(turns.size(), special.size() + 1);
  std::map<std::string, nlohmann::ordered_json> answered;
  std::vector<std::string> kb_maps;
  for (const ps::SourceJobMessageV1& message : turns.back().messages) {
    if (message.role != ps::SourceJobRoleV1::tool || !message.call_id) continue;
    if (*message.call_id == kb_map_call_id(test_support::kJobId, kId) ||
        *message.call_id == kb_map_call_id(test_support::kJobId, repo_id)) {
      kb_maps.push_back(message.content);
      continue;
    }
    auto value = json::parse_value(message.content);
    ASSERT_TRUE(value.ok()) << message.content;
    answered[*message.call_id] = *value;
  }
  for (std::size_t i = 0; i < special.size(); ++i) {
    const ExpectedCall& c = special[i];
    SCOPED_TRACE(c.call.call_id);
    ASSERT_TRUE(answered.contains(c.call.call_id));
    const nlohmann::ordered_json& got = answered[c.call.call_id];
    if (c.error.empty()) {
      ASSERT_TRUE(got.contains("result")) << got.dump();
      EXPECT_THAT(got.dump(), Not(HasSubstr("pipe"))) << got.dump();
      EXPECT_THAT(got.dump(), Not(HasSubstr("sock"))) << got.dump();
    } else {
      ASSERT_TRUE(got.contains("error")) << got.dump();
      EXPECT_THAT(got["error"]["message"].get<std::string>(), HasSubstr(c.error));
    }
    if (std::holds_alternative<ps::SourceListArgumentsV1>(c.call.arguments)) {
      std::vector<std::string> listed;
      for (const auto& entry : got["result"]["payload"]["entries"]) listed.push_back(entry["logical_path"]);
      EXPECT_EQ(listed, c.listed);
    }
    const std::string ordinary = "ok-" + std::to_string(i + 1);
    ASSERT_TRUE(answered.contains(ordinary));
    EXPECT_TRUE(answered[ordinary].contains("result")) << answered[ordinary].dump();
  }
  ASSERT_EQ(kb_maps.size(), 2u);
  for (const std::string& map : kb_maps) {
    EXPECT_THAT(map, Not(HasSubstr("pipe")));
    EXPECT_THAT(map, Not(HasSubstr("sock")));
  }
  EXPECT_THAT(kb_maps[0] + kb_maps[1], HasSubstr("c.md"));
}

/// A Git source "Repo" beside Notes, as the account and this machine know
/// them.
void add_repo_source(ConnectWorld& world, const fs::path& repo, bool with_notes = true) {
  SourceJson repo_source;
  repo_source.id = "src-repo";
  repo_source.display_name = "Repo";
  repo_source.kind = "git";
  if (with_notes) {
    world.account({notes(), repo_source});
    world.register_here({{kId, world.folder}, {"src-repo", repo, "git"}});
  } else {
    world.account({repo_source});
    world.register_here({{"src-repo", repo, "git"}});
  }
}

/// Every tool answer of a job's last turn, by call id.
std::map<std::string, nlohmann::ordered_json> tool_answers(const std::vector<ClientMessage>& messages) {
  std::map<std::string, nlohmann::ordered_json> answered;
  const auto turns = job_frames<ps::SourceJobModelTurnV1>(messages);
  if (turns.empty()) return answered;
  for (const ps::SourceJobMessageV1& message : turns.back().messages) {
    if (message.role != ps::SourceJobRoleV1::tool || !message.call_id) continue;
    auto value = json::parse_value(message.content);
    if (value.ok()) answered[*message.call_id] = *value;
  }
  return answered;
}

// A named pipe where libgit2 opens a repository file (nothing ever writes
// to it, so a blocking open would wait for good): at attach the command
// ends at once naming the file; planted after attach, the Git call is
// refused and the session goes on to stop cleanly. The refs are packed, so
// that looking up HEAD's branch reads packed-refs.
TEST(ConnectHostileRepositoryTest, ANamedPipeInTheGitDirectoryIsRefusedWithoutWaiting) {
  const source_client::testing::GitSandbox git;
  auto make_repo = [&](const fs::path& repo) {
    ConnectWorld::write(repo / "x.md", "one\n");
    git.ok(repo, {"init", "-q", "-b", "main", "."});
    git.ok(repo, {"add", "-A"});
    git.ok(repo, {"commit", "-q", "-m", "one"});
    git.ok(repo, {"pack-refs", "--all"});
  };
  for (const char* file : {"config", "packed-refs", "objects/info/alternates"}) {
    SCOPED_TRACE(file);
    ConnectWorld world;
    const fs::path repo = world.sandbox.root() / "repo";
    make_repo(repo);
    add_repo_source(world, repo, false);
    fs::remove(repo / ".git" / file);
    source_client::testing::make_fifo(repo / ".git" / file);
    OrvelRun run = world.connect();
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr(std::string("the repository file .git/") + file + " is not a regular file"));
  }

  ConnectWorld world;
  const fs::path repo = world.sandbox.root() / "repo";
  make_repo(repo);
  add_repo_source(world, repo);
  world.host.set_responder([&](const ClientMessage& m) -> std::vector<ps::SourceFrameV1> {
    const auto* turn = job_frame<ps::SourceJobModelTurnV1>(m);
    if (!turn) return {};
    if (turn_number(*turn) > 1) return {frame(answer(*turn, "done"))};
    return {frame(tool_use(*turn, {call_on("src-repo", "history", ps::GitHistoryArgumentsV1{"x.md", 10})}))};
  });
  auto process = world.start();
  ASSERT_TRUE(process->wait_for_output(kAttached)) << process->err();
  fs::remove(repo / ".git" / "packed-refs");
  source_client::testing::make_fifo(repo / ".git" / "packed-refs");
  ps::SourceCapabilityClaimsV1 claims = live_claims();
  claims.source_revisions.push_back({"src-repo", "rev-repo"});
  world.host.send(frame(dispatch_of(world.host.signer(), claims)));
  // The pin at the job's start meets the pipe: the job ends with an error
  // frame instead of taking any turn.
  ASSERT_TRUE(world.host.wait_for(count_of<ps::SourceJobErrorV1>(1))) << process->out() << process->err();
  EXPECT_TRUE(job_frames<ps::SourceJobModelTurnV1>(world.host.client_messages()).empty());
  OrvelRun run = world.stop(*process);
  EXPECT_EQ(run.status, 0) << run.err;
}

// Content a hostile look found handed out or refused wrongly: a link with an
// ordinary name to a key, a combined PEM whose key follows its certificate
// chain, a shallow clone's history, and a tree naming one file twice. No
// key byte reaches any frame; the rest reads as Git would show it.
TEST(ConnectHostileRepositoryTest, KeysStayHiddenAndOddRepositoriesRead) {
  ConnectWorld world;
  const std::string key_body = "S2V5Qnl0ZXNOZXZlclNlbnQ";
  const std::string key = "-----BEGIN PRIVATE KEY-----\n" + key_body + "\n-----END PRIVATE KEY-----\n";
  std::string chain;
  for (int i = 0; i < 4; ++i)
    chain += "-----BEGIN CERTIFICATE-----\n" + std::string(2400, 'C') + "\n-----END CERTIFICATE-----\n";
  ConnectWorld::write(world.folder / "server.key", key);
  fs::create_symlink("server.key", world.folder / "notes.md");
  ConnectWorld::write(world.folder / "combined.pem", chain + key);
  ConnectWorld::write(world.folder / "plain.md", "# plain\n");
  fs::create_symlink("plain.md", world.folder / "link.md");

  // The origin's second commit holds dup.md twice, as only a tool that
  // skips Git's checks writes it; the source is a --depth 1 clone of it.
  const source_client::testing::GitSandbox git;
  const fs::path origin = world.sandbox.root() / "origin";
  ConnectWorld::write(origin / "a.md", "one\n");
  git.ok(origin, {"init", "-q", "-b", "main", "."});
  git.ok(origin, {"add", "-A"});
  git.ok(origin, {"commit", "-q", "-m", "one"});
  auto hex = [](std::string s) { return s.substr(0, 40); };
  auto raw_id = [&](const std::string& id) {
    std::string raw;
    for (std::size_t i = 0; i < 40; i += 2) raw += static_cast<char>(std::stoi(id.substr(i, 2), nullptr, 16));
    return raw;
  };
  auto file_entry = [&](const std::string& name, const std::string& content) {
    const std::string blob = hex(git.ok(origin, {"hash-object", "-w", "--stdin"}, content));
    return "100644 " + name + std::string(1, '\0') + raw_id(blob);
  };
  const std::string tree = hex(git.ok(origin, {"hash-object", "-w", "-t", "tree", "--literally", "--stdin"},
                                      file_entry("a.md", "two\n") + file_entry("dup.md", "first\n") +
                                          file_entry("dup.md", "second\n")));
  const std::string commit = hex(git.ok(origin, {"commit-tree", tree, "-p", "HEAD", "-m", "two"}));
  git.ok(origin, {"update-ref", "refs/heads/main", commit});
  const fs::path repo = world.sandbox.root() / "repo";
  git.ok(world.sandbox.root(), {"clone", "-q", "--depth", "1", "file://" + origin.string(), repo.string()});
  add_repo_source(world, repo);

  using ps::SourceReadArgumentsV1;
  using ps::SourceStructureArgumentsV1;
  const std::string refused = "file contains private key material";
  const std::vector<ExpectedCall> calls = {
      {call_on(kId, "read-link", SourceReadArgumentsV1{"notes.md", std::nullopt, std::nullopt}), refused},
      {call_on(kId, "lines-link", SourceReadArgumentsV1{"notes.md", ps::SourceLocationV1{1, 3}, std::nullopt}),
       refused},
      {call_on(kId, "read-pem", SourceReadArgumentsV1{"combined.pem", std::nullopt, std::nullopt}), refused},
      {call_on(kId, "lines-pem", SourceReadArgumentsV1{"combined.pem", ps::SourceLocationV1{10, 20}, std::nullopt}),
       refused},
      {call_on(kId, "structure-link", SourceStructureArgumentsV1{"notes.md"}), refused},
      {call_on(kId, "structure-pem", SourceStructureArgumentsV1{"combined.pem"}), refused},
      {call_on(kId, "search-key", ps::SourceSearchArgumentsV1{"PRIVATE", std::nullopt, 10}), ""},
      {call_on(kId, "read-plain-link", SourceReadArgumentsV1{"link.md", std::nullopt, std::nullopt}), ""},
      {call_on("src-repo", "history", ps::GitHistoryArgumentsV1{"a.md", 10}), ""},
      {call_on("src-repo", "diff", ps::GitDiffArgumentsV1{std::nullopt, "HEAD", std::nullopt, false, 10}), ""},
      {call_on("src-repo", "list", ps::SourceListArgumentsV1{std::nullopt, 1, 10}), "", {"a.md", "dup.md"}},
      {call_on("src-repo", "search-dup", ps::SourceSearchArgumentsV1{"first", std::nullopt, 10}), ""},
      {call_on("src-repo", "read-dup", SourceReadArgumentsV1{"dup.md", std::nullopt, std::nullopt}), ""},
  };
  world.host.set_responder([&](const ClientMessage& m) -> std::vector<ps::SourceFrameV1> {
    const auto* turn = job_frame<ps::SourceJobModelTurnV1>(m);
    if (!turn) return {};
    return one_call_a_turn(*turn, calls);
  });
  auto process = world.start();
  ASSERT_TRUE(process->wait_for_output(kAttached)) << process->err();
  ps::SourceCapabilityClaimsV1 claims = live_claims();
  claims.source_revisions.push_back({"src-repo", "rev-repo"});
  world.host.send(frame(dispatch_of(world.host.signer(), claims)));
  ASSERT_TRUE(world.host.wait_for(count_of<ps::SourceJobResultV1>(1))) << process->out() << process->err();
  OrvelRun run = world.stop(*process);
  EXPECT_EQ(run.status, 0) << run.err;

  for (const ClientMessage& message : world.host.client_messages())
    EXPECT_THAT(message.text, Not(HasSubstr(key_body)));
  auto answered = tool_answers(world.host.client_messages());
  for (const ExpectedCall& c : calls) {
    SCOPED_TRACE(c.call.call_id);
    ASSERT_TRUE(answered.contains(c.call.call_id));
    const nlohmann::ordered_json& got = answered[c.call.call_id];
    if (!c.error.empty()) {
      ASSERT_TRUE(got.contains("error")) << got.dump();
      EXPECT_EQ(got["error"]["message"].get<std::string>(), c.error);
      continue;
    }
    ASSERT_TRUE(got.contains("result")) << got.dump();
    if (!c.listed.empty()) {
      std::vector<std::string> listed;
      for (const auto& entry : got["result"]["payload"]["entries"]) listed.push_back(entry["logical_path"]);
      EXPECT_EQ(listed, c.listed);
    }
  }
  EXPECT_EQ(answered["search-key"]["result"]["payload"]["matches"].size(), 0u);
  EXPECT_EQ(answered["read-plain-link"]["result"]["payload"]["text"], "# plain\n");
  const auto& history = answered["history"]["result"]["payload"]["commits"];
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["subject"], "two");
  EXPECT_EQ(answered["diff"]["result"]["payload"]["diff_chunks"].size(), 0u);
  EXPECT_EQ(answered["search-dup"]["result"]["payload"]["matches"].size(), 1u);
  EXPECT_EQ(answered["read-dup"]["result"]["payload"]["text"], "first\n");
}

/// A Git repository at `repo` on branch main holding a.md and b.md.
void make_git_repo(const source_client::testing::GitSandbox& git, const fs::path& repo) {
  ConnectWorld::write(repo / "a.md", "one\n");
  ConnectWorld::write(repo / "b.md", "two\n");
  git.ok(repo, {"init", "-q", "-b", "main", "."});
  git.ok(repo, {"add", "-A"});
  git.ok(repo, {"commit", "-q", "-m", "one"});
}

std::string git_line(const source_client::testing::GitSandbox& git, const fs::path& repo,
                     const std::vector<std::string>& args) {
  std::string out = git.ok(repo, args);
  return out.substr(0, out.find('\n'));
}

fs::path loose_object_path(const fs::path& git_dir, const std::string& id) {
  return git_dir / "objects" / id.substr(0, 2) / id.substr(2);
}

/// Writes, as loose object `id` of `git_dir`, a commit whose message is
/// `mebibytes` MiB of one letter. One compressed block of a MiB, its
/// dictionary reset at each end, is repeated: the gigabyte costs a few
/// megabytes and no time. `id` is not the content's hash, which only a
/// whole read of the object would check.
void write_huge_loose_commit(const fs::path& git_dir, const std::string& id, const std::string& tree,
                             std::uint64_t mebibytes) {
  const std::string chunk(1u << 20, 'm');
  const std::string head = "tree " + tree + "\nauthor A <a@e> 1 +0000\ncommitter A <a@e> 1 +0000\n\n";
  const std::string prefix =
      "commit " + std::to_string(head.size() + mebibytes * chunk.size()) + std::string(1, '\0') + head;
  z_stream z{};
  ASSERT_EQ(deflateInit(&z, Z_BEST_SPEED), Z_OK);
  auto deflated = [&](const std::string& in, int flush) {
    std::string out(deflateBound(&z, in.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_NE(deflate(&z, flush), Z_STREAM_ERROR);
    out.resize(out.size() - z.avail_out);
    return out;
  };
  const std::string first = deflated(prefix, Z_FULL_FLUSH);
  const std::string block = deflated(chunk, Z_FULL_FLUSH);
  std::string last = deflated("", Z_FINISH);
  deflateEnd(&z);
  last.resize(last.size() - 4);  // this stream's checksum, of less than the object
  uLong adler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(prefix.data()),
                        static_cast<uInt>(prefix.size()));
  const uLong chunk_adler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(chunk.data()),
                                    static_cast<uInt>(chunk.size()));
  const fs::path path = loose_object_path(git_dir, id);
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << first;
  for (std::uint64_t i = 0; i < mebibytes; ++i) {
    out << block;
    adler = adler32_combine(adler, chunk_adler, static_cast<z_off_t>(chunk.size()));
  }
  out << last;
  for (int shift = 24; shift >= 0; shift -= 8) out.put(static_cast<char>((adler >> shift) & 0xFF));
}

/// Whether a thread of `pid` waits in the kernel for a pipe's other end.
bool waits_on_a_pipe(pid_t pid) {
  const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(tasks, ec)) {
    std::string wchan;
    std::getline(std::ifstream(task.path() / "wchan"), wchan);
    if (wchan.find("pipe") != std::string::npos || wchan.find("fifo") != std::string::npos ||
        wchan.find("wait_for_partner") != std::string::npos) {
      return true;
    }
  }
  return false;
}

/// What reading any of the hostile files whole would take and no refusal
/// comes near: the gigabytes are never read. Measured over what the same
/// binary holds doing nothing of the kind, as the sanitizers' own memory
/// alone is past 100 MB.
constexpr long kMemoryGrowthKib = 100 * 1024;
/// How long one call of a hostile repository, or an attach refused for
/// one, may take before the test calls it a hang: ten times the slowest
/// such call under the sanitizers on a slow two-core machine (about 11 s).
/// What a call costs is measured by `hostile_git_bench`, never here.
constexpr auto kCallEnds = std::chrono::seconds(120);

// Whatever file libgit2 opens at attach, the guard at the open answers at
// once: a named pipe the library meets through a loose ref, a config
// include or an alternate's own alternates, and a sparse gigabyte where it
// reads a file whole. The command ends with the file named, having read
// none of the gigabyte.
TEST(ConnectHostileRepositoryTest, AttachRefusesWhatTheGitLibraryMayNotOpenAtOnce) {
  const source_client::testing::GitSandbox git;
  using Plant = std::function<void(const fs::path& repo)>;
  const auto fifo_at = [](const char* file) -> Plant {
    return [file](const fs::path& repo) {
      fs::remove(repo / file);
      source_client::testing::make_fifo(repo / file);
    };
  };
  const auto gigabyte_at = [](const char* file) -> Plant {
    return [file](const fs::path& repo) { fs::resize_file(repo / file, 1u << 30); };
  };
  const auto then = [](Plant first, Plant second) -> Plant {
    return [first, second](const fs::path& repo) {
      first(repo);
      second(repo);
    };
  };
  const Plant include = [&](const fs::path& repo) {
    git.ok(repo, {"config", "include.path", "extra.inc"});
    ConnectWorld::write(repo / ".git/extra.inc", "[core]\n");
  };
  const Plant nested_alternate = [&](const fs::path& repo) {
    const fs::path other = repo.parent_path() / "other";
    fs::create_directories(other / "objects/info");
    ConnectWorld::write(repo / ".git/objects/info/alternates", (other / "objects").string() + "\n");
    source_client::testing::make_fifo(other / "objects/info/alternates");
  };
  const Plant packed = [&](const fs::path& repo) { git.ok(repo, {"pack-refs", "--all"}); };
  const Plant git_file = [](const fs::path& repo) {
    fs::rename(repo / ".git", repo.parent_path() / "elsewhere.git");
    ConnectWorld::write(repo / ".git", "gitdir: " + (repo.parent_path() / "elsewhere.git").string() + "\n");
  };
  const auto too_large = [](const char* file, std::uint64_t bound) {
    return std::string("the repository file ") + file + " is larger than " + std::to_string(bound) + " bytes";
  };
  struct Case {
    const char* what;
    Plant plant;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a pipe at a loose ref", fifo_at(".git/refs/heads/main"),
       "the repository file .git/refs/heads/main is not a regular file"},
      {"a pipe in a config include", then(include, fifo_at(".git/extra.inc")),
       "the repository file .git/extra.inc is not a regular file"},
      {"a pipe at an alternate's alternates", nested_alternate, "objects/info/alternates is not a regular file"},
      {"a gigabyte HEAD", gigabyte_at(".git/HEAD"), too_large(".git/HEAD", 64 << 10)},
      {"a gigabyte packed-refs", then(packed, gigabyte_at(".git/packed-refs")),
       too_large(".git/packed-refs", 64 << 20)},
      {"a gigabyte config", gigabyte_at(".git/config"), too_large(".git/config", 4 << 20)},
      {"a gigabyte loose ref", gigabyte_at(".git/refs/heads/main"), too_large(".git/refs/heads/main", 64 << 10)},
      {"a gigabyte .git file", then(git_file, gigabyte_at(".git")), too_large(".git", 64 << 10)},
  };
  // The same refusal's cost with nothing to read: a HEAD of no commit.
  long baseline_kib = 0;
  {
    ConnectWorld world;
    const fs::path repo = world.sandbox.root() / "repo";
    fs::create_directories(repo);
    git.ok(repo, {"init", "-q", "-b", "main", "."});
    add_repo_source(world, repo, false);
    auto process = world.start();
    EXPECT_EQ(process->wait(std::chrono::seconds(20)).status, 1);
    baseline_kib = process->peak_rss_kib();
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConnectWorld world;
    const fs::path repo = world.sandbox.root() / "repo";
    make_git_repo(git, repo);
    add_repo_source(world, repo, false);
    c.plant(repo);
    auto process = world.start();
    OrvelRun run = process->wait(kCallEnds);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_LT(process->peak_rss_kib(), baseline_kib + kMemoryGrowthKib);
  }
}

/// The answers of a session that asks `calls` of the repository one a
/// turn, and the session's memory.
struct RepositoryAnswers {
  std::map<std::string, nlohmann::ordered_json> answers;
  long attached_kib = 0;
  long peak_kib = 0;
};

RepositoryAnswers ask_one_a_turn(ConnectWorld& world, const std::vector<ExpectedCall>& calls,
                                 const std::function<void(OrvelProcess&)>& while_attached = {}) {
  world.host.set_responder([&](const ClientMessage& m) -> std::vector<ps::SourceFrameV1> {
    const auto* turn = job_frame<ps::SourceJobModelTurnV1>(m);
    if (!turn) return {};
    return one_call_a_turn(*turn, calls);
  });
  RepositoryAnswers out;
  auto process = world.start();
  EXPECT_TRUE(process->wait_for_output(kAttached, std::chrono::seconds(60))) << process->err();
  out.attached_kib = process->peak_rss_kib();
  ps::SourceCapabilityClaimsV1 claims = live_claims();
  claims.source_revisions.push_back({"src-repo", "rev-repo"});
  world.host.send(frame(dispatch_of(world.host.signer(), claims)));
  EXPECT_TRUE(world.host.wait_for(count_of<ps::SourceJobResultV1>(1),
                                  kCallEnds * static_cast<int>(calls.size())))
      << process->out() << process->err();
  out.peak_kib = process->peak_rss_kib();
  if (while_attached) while_attached(*process);
  OrvelRun run = world.stop(*process);
  EXPECT_EQ(run.status, 0) << run.err;
  out.answers = tool_answers(world.host.client_messages());
  return out;
}

/// Checks that each call ended with its answer: a result, or an error whose
/// message holds the expected text.
void expect_answers(const RepositoryAnswers& got, const std::vector<ExpectedCall>& calls) {
  for (const ExpectedCall& c : calls) {
    SCOPED_TRACE(c.call.call_id);
    const auto answer = got.answers.find(c.call.call_id);
    ASSERT_NE(answer, got.answers.end());
    if (c.error.empty()) {
      EXPECT_TRUE(answer->second.contains("result")) << answer->second.dump();
    } else {
      ASSERT_TRUE(answer->second.contains("error")) << answer->second.dump();
      EXPECT_THAT(answer->second["error"]["message"].get<std::string>(), HasSubstr(c.error));
    }
  }
}

// Files the host reaches through its calls: a loose object that is a named
// pipe, a top-level file of the Git directory named as a revision, and a
// "rev:path" whose commit is a gigabyte of message. Each call is answered
// with an error at once, the gigabyte is never inflated, no thread is left
// waiting on a pipe, and the session goes on to answer the next call.
TEST(ConnectHostileRepositoryTest, CallsThatReachHostileGitFilesAreAnsweredAtOnce) {
  ConnectWorld world;
  const source_client::testing::GitSandbox git;
  const fs::path repo = world.sandbox.root() / "repo";
  make_git_repo(git, repo);
  const fs::path git_dir = repo / ".git";
  const fs::path blob = loose_object_path(git_dir, git_line(git, repo, {"rev-parse", "HEAD:a.md"}));
  fs::remove(blob);
  source_client::testing::make_fifo(blob);
  source_client::testing::make_fifo(git_dir / "ORIG_HEAD");
  const std::string big(40, 'b');
  write_huge_loose_commit(git_dir, big, git_line(git, repo, {"rev-parse", "HEAD^{tree}"}), 1200);
  ConnectWorld::write(git_dir / "refs/heads/big", big + "\n");
  add_repo_source(world, repo);

  using ps::GitDiffArgumentsV1;
  using ps::SourceReadArgumentsV1;
  const std::optional<std::string> none;
  const std::vector<ExpectedCall> calls = {
      {call_on("src-repo", "read-pipe", SourceReadArgumentsV1{"a.md", std::nullopt, std::nullopt}),
       "is not a regular file"},
      {call_on("src-repo", "diff-orig-head", GitDiffArgumentsV1{"ORIG_HEAD", none, none, false, 10}),
       "ORIG_HEAD is not a regular file"},
      {call_on("src-repo", "diff-big", GitDiffArgumentsV1{"big:a.md", none, none, false, 10}),
       "big:a.md does not name a commit in this repository"},
      {call_on("src-repo", "read-after", SourceReadArgumentsV1{"b.md", std::nullopt, std::nullopt}), ""},
  };
  const RepositoryAnswers got = ask_one_a_turn(world, calls, [](OrvelProcess& process) {
    EXPECT_FALSE(waits_on_a_pipe(process.pid()));
  });
  EXPECT_LT(got.peak_kib, got.attached_kib + kMemoryGrowthKib);
  expect_answers(got, calls);
  EXPECT_EQ(got.answers.at("read-after").at("result").at("payload").at("text"), "two\n");
}

/// The raw tree entry of a file `name` whose blob id is `raw_id`.
std::string tree_entry(std::string_view name, std::string_view raw_id) {
  return "100644 " + std::string(name) + std::string(1, '\0') + std::string(raw_id);
}

/// Commits on main, after HEAD, a tree of a.md and b.md as they are and the
/// files `more` (name, raw blob id, in name order after b.md); its id.
std::string commit_beside_head(const source_client::testing::GitSandbox& git, const fs::path& repo,
                               const std::vector<std::pair<std::string, std::string>>& more) {
  auto raw_of = [&](const std::string& rev) {
    const std::string hex = git_line(git, repo, {"rev-parse", rev});
    std::string raw;
    for (std::size_t i = 0; i < hex.size(); i += 2) raw += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return raw;
  };
  std::string tree = tree_entry("a.md", raw_of("HEAD:a.md")) + tree_entry("b.md", raw_of("HEAD:b.md"));
  for (const auto& [name, id] : more) tree += tree_entry(name, id);
  const std::string written =
      git.ok(repo, {"hash-object", "-w", "-t", "tree", "--literally", "--stdin"}, tree).substr(0, 40);
  const std::string commit = git_line(git, repo, {"commit-tree", written, "-p", "HEAD", "-m", "hostile"});
  git.ok(repo, {"update-ref", "refs/heads/main", commit});
  return commit;
}

// Packs that cost far more to read than they weigh on disk: a 12-byte file
// stored as a change of an 80 MiB blob, and a file at the end of a chain of
// changes of 24 MiB each, every link within the bounds of one object. Each
// call that reaches them ends within seconds with an error naming the bound
// it met, having allocated neither the base nor the gigabytes of the chain;
// the same session answers an ordinary call after them.
TEST(ConnectHostileRepositoryTest, PacksThatCostMoreThanTheyWeighEndAtTheirBounds) {
  ConnectWorld world;
  const source_client::testing::GitSandbox git;
  const fs::path repo = world.sandbox.root() / "repo";
  make_git_repo(git, repo);
  const std::string first = git_line(git, repo, {"rev-parse", "HEAD"});
  {
    namespace st = source_client::testing;
    st::PackWriter pack;
    const std::string huge(80u << 20, 'z');
    const std::string small = "twelve bytes";
    const std::size_t base = pack.add_whole(st::PackType::Blob, huge, std::string(20, '\1'));
    pack.add_delta(base, st::delta_header(huge.size(), small.size()) + st::delta_insert(small),
                   st::git_object_id("blob", small));
    // Links of 24 MiB, each the last one and a byte: ninety of them unpack
    // past two gigabytes.
    std::uint64_t length = 24u << 20;
    std::size_t link = pack.add_whole(st::PackType::Blob, std::string(length, 'c'), std::string(20, '\2'));
    for (int i = 0; i < 100; ++i) {
      const std::uint64_t half = length / 2;
      std::string id(20, '\3');
      id[0] = static_cast<char>(i);
      link = pack.add_delta(link,
                            st::delta_header(length, length + 1) + st::delta_copy(0, half) +
                                st::delta_copy(half, length - half) + st::delta_insert("c"),
                            id);
      ++length;
    }
    std::string chain_end(20, '\3');
    chain_end[0] = 99;
    pack.write(repo / ".git/objects/pack");
    commit_beside_head(git, repo, {{"chain.txt", chain_end}, {"small.txt", st::git_object_id("blob", small)}});
  }
  add_repo_source(world, repo);
  const std::string base_bound = "larger than 67108864 bytes";
  const std::string call_bound = "its reads would unpack more than 2147483648 bytes";
  using ps::SourceReadArgumentsV1;
  const std::vector<ExpectedCall> calls = {
      {call_on("src-repo", "read-small", SourceReadArgumentsV1{"small.txt", std::nullopt, std::nullopt}), base_bound},
      {call_on("src-repo", "search-small", ps::SourceSearchArgumentsV1{"twelve", "small.txt", 10}), base_bound},
      {call_on("src-repo", "search-all", ps::SourceSearchArgumentsV1{"twelve", std::nullopt, 10}), call_bound},
      {call_on("src-repo", "diff-small", ps::GitDiffArgumentsV1{first, std::nullopt, "small.txt", false, 10}),
       base_bound},
      {call_on("src-repo", "read-chain", SourceReadArgumentsV1{"chain.txt", std::nullopt, std::nullopt}), call_bound},
      {call_on("src-repo", "diff-chain", ps::GitDiffArgumentsV1{first, std::nullopt, "chain.txt", false, 10}),
       call_bound},
      {call_on("src-repo", "read-after", SourceReadArgumentsV1{"b.md", std::nullopt, std::nullopt}), ""},
  };
  const RepositoryAnswers got = ask_one_a_turn(world, calls);
  expect_answers(got, calls);
  EXPECT_EQ(got.answers.at("read-after").at("result").at("payload").at("text"), "two\n");
}

/// Makes the first pack index of `repo` claim two billion objects, as a new
/// file in its place.
void make_index_lie(const fs::path& repo) {
  for (const auto& entry : fs::directory_iterator(repo / ".git/objects/pack")) {
    if (entry.path().extension() != ".idx") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t last_fanout = 8 + 4 * 255;
    for (int i = 0; i < 4; ++i) bytes[last_fanout + i] = i == 0 ? '\x7f' : '\xff';
    const fs::path lie = entry.path().string() + ".new";
    std::ofstream(lie, std::ios::binary) << bytes;
    fs::rename(lie, entry.path());
    return;
  }
  ADD_FAILURE() << "no pack index in " << repo;
}

// A pack index whose fanout claims two billion objects in a file of a few
// kilobytes: libgit2 alone reads past its mapping and the process dies.
// Found at attach, the command ends with the index named and Git's reason;
// made after attach, the job that pins the repository ends with that error
// and the session serves the next job.
TEST(ConnectHostileRepositoryTest, ALyingPackIndexEndsNoProcess) {
  const source_client::testing::GitSandbox git;
  const std::string reason = "is not a pack index Git would use: wrong index v2 file size";
  {
    ConnectWorld world;
    const fs::path repo = world.sandbox.root() / "repo";
    make_git_repo(git, repo);
    git.ok(repo, {"repack", "-q", "-a", "-d"});
    make_index_lie(repo);
    add_repo_source(world, repo, false);
    OrvelRun run = world.connect();
    EXPECT_EQ(run.status, 1) << "a signal gives -1";
    EXPECT_THAT(run.err, HasSubstr(reason));
    EXPECT_THAT(run.err, HasSubstr(".git/objects/pack/pack-"));
  }
  ConnectWorld world;
  const fs::path repo = world.sandbox.root() / "repo";
  make_git_repo(git, repo);
  git.ok(repo, {"repack", "-q", "-a", "-d"});
  add_repo_source(world, repo);
  world.host.set_responder([&](const ClientMessage& m) -> std::vector<ps::SourceFrameV1> {
    const auto* turn = job_frame<ps::SourceJobModelTurnV1>(m);
    if (!turn) return {};
    if (turn_number(*turn) > 1) return {frame(answer(*turn, "done"))};
    return {frame(tool_use(*turn, {read_call("notes", "a.md")}))};
  });
  auto process = world.start();
  ASSERT_TRUE(process->wait_for_output(kAttached)) << process->err();
  make_index_lie(repo);
  ps::SourceCapabilityClaimsV1 claims = live_claims();
  claims.source_revisions.push_back({"src-repo", "rev-repo"});
  world.host.send(frame(dispatch_of(world.host.signer(), claims, "job-lie")));
  ASSERT_TRUE(world.host.wait_for(count_of<ps::SourceJobErrorV1>(1))) << process->out() << process->err();
  const auto errors = job_frames<ps::SourceJobErrorV1>(world.host.client_messages());
  EXPECT_THAT(errors.front().error.message, HasSubstr(reason));
  world.host.send(frame(dispatch_of(world.host.signer(), live_claims(), "job-notes")));
  ASSERT_TRUE(world.host.wait_for(count_of<ps::SourceJobResultV1>(1))) << process->out() << process->err();
  OrvelRun run = world.stop(*process);
  EXPECT_EQ(run.status, 0) << run.err;
}

// A file's history past the walk's 2,000 steps: the first answer is cut and
// says so, with no commit of the file in it, and its continuation walks on
// to the commit that made the file.
TEST(ConnectHostileRepositoryTest, AHistoryCutAtItsStepBoundSaysSoAndGoesOn) {
  ConnectWorld world;
  const source_client::testing::GitSandbox git;
  const fs::path repo = world.sandbox.root() / "repo";
  fs::create_directories(repo);
  git.ok(repo, {"init", "-q", "-b", "main", "."});
  std::string stream;
  auto data = [](const std::string& text) { return "data " + std::to_string(text.size()) + "\n" + text + "\n"; };
  for (int i = 0; i < 2100; ++i) {
    stream += "commit refs/heads/main\nmark :" + std::to_string(i + 1) + "\ncommitter A <a@e> 1700000000 +0000\n" +
              data("c" + std::to_string(i));
    if (i > 0) stream += "from :" + std::to_string(i) + "\n";
    stream +=
        i == 0 ? "M 100644 inline a.md\n" + data("made\n") : "M 100644 inline other.md\n" + data(std::to_string(i));
    stream += "\n";
  }
  git.ok(repo, {"fast-import", "--quiet"}, stream);
  add_repo_source(world, repo);
  world.host.set_responder([&](const ClientMessage& m) -> std::vector<ps::SourceFrameV1> {
    const auto* turn = job_frame<ps::SourceJobModelTurnV1>(m);
    if (!turn) return {};
    const int n = turn_number(*turn);
    if (n == 1)
      return {frame(tool_use(*turn, {call_on("src-repo", "history-1", ps::GitHistoryArgumentsV1{"a.md", 10})}))};
    if (n == 2) {
      // The continuation the first answer gave.
      ps::SourceToolCallV1 next = call_on("src-repo", "history-2", ps::GitHistoryArgumentsV1{"a.md", 10});
      for (const ps::SourceJobMessageV1& message : turn->messages) {
        if (message.call_id != std::optional<std::string>("history-1")) continue;
        auto value = json::parse_value(message.content);
        if (value.ok() && value->contains("result") && (*value)["result"].contains("continuation"))
          next.continuation = (*value)["result"]["continuation"].get<std::string>();
      }
      return {frame(tool_use(*turn, {next}))};
    }
    return {frame(answer(*turn, "done"))};
  });
  auto process = world.start();
  ASSERT_TRUE(process->wait_for_output(kAttached)) << process->err();
  ps::SourceCapabilityClaimsV1 claims = live_claims();
  claims.source_revisions.push_back({"src-repo", "rev-repo"});
  world.host.send(frame(dispatch_of(world.host.signer(), claims)));
  ASSERT_TRUE(world.host.wait_for(count_of<ps::SourceJobResultV1>(1))) << process->out() << process->err();
  auto answered = tool_answers(world.host.client_messages());
  const nlohmann::ordered_json& cut = answered["history-1"]["result"];
  EXPECT_EQ(cut["truncated"], true) << cut.dump();
  EXPECT_TRUE(cut.contains("continuation")) << cut.dump();
  EXPECT_EQ(cut["payload"]["commits"].size(), 0u) << cut.dump();
  const nlohmann::ordered_json& rest = answered["history-2"]["result"];
  EXPECT_EQ(rest["truncated"], false) << rest.dump();
  ASSERT_EQ(rest["payload"]["commits"].size(), 1u) << rest.dump();
  EXPECT_EQ(rest["payload"]["commits"][0]["subject"], "c0");
  OrvelRun run = world.stop(*process);
  EXPECT_EQ(run.status, 0) << run.err;
}

// A thousand directories that all name one subtree, whose one entry has a
// name of 8 MiB: a few kilobytes on disk. No tool builds the paths, which
// no tool may name anyway; each read of the subtree counts its bytes, so a
// walk stops after a handful of them with the examined bound named; and
// the ordinary read after them is answered.
TEST(ConnectHostileRepositoryTest, ASubtreeOfLongNamesSharedByAThousandDirectoriesCostsLittle) {
  ConnectWorld world;
  const source_client::testing::GitSandbox git;
  const fs::path repo = world.sandbox.root() / "repo";
  make_git_repo(git, repo);
  const std::string first = git_line(git, repo, {"rev-parse", "HEAD"});
  const std::string blob = git_line(git, repo, {"rev-parse", "HEAD:a.md"});
  std::string raw = "100644 " + std::string(8u << 20, 'n') + std::string(1, '\0');
  for (std::size_t i = 0; i < blob.size(); i += 2) raw += static_cast<char>(std::stoi(blob.substr(i, 2), nullptr, 16));
  std::string listing = "100644 blob " + blob + "\ta.md\n";
  const std::string shared = git.ok(repo, {"hash-object", "-w", "-t", "tree", "--literally", "--stdin"}, raw);
  for (int i = 0; i < 1000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "d%04d", i);
    listing += "040000 tree " + shared.substr(0, 40) + "\t" + name + "\n";
  }
  const std::string tree = git.ok(repo, {"mktree"}, listing).substr(0, 40);
  const std::string commit = git.ok(repo, {"commit-tree", tree, "-p", "HEAD", "-m", "long"}).substr(0, 40);
  git.ok(repo, {"update-ref", "refs/heads/main", commit});
  add_repo_source(world, repo);
  // Memory AddressSanitizer holds back after a free is not the program's.
  world.sandbox.set_env("ASAN_OPTIONS", "quarantine_size_mb=0");

  const std::string budget = "would examine more than 100000";
  const std::vector<ExpectedCall> calls = {
      {call_on("src-repo", "list", ps::SourceListArgumentsV1{std::nullopt, 2, 5}), budget},
      {call_on("src-repo", "search", ps::SourceSearchArgumentsV1{"one", std::nullopt, 5}), budget},
      {call_on("src-repo", "diff", ps::GitDiffArgumentsV1{first, "main", std::nullopt, false, 5}),
       budget},
      {call_on("src-repo", "list-top", ps::SourceListArgumentsV1{std::nullopt, 1, 5}), ""},
      {call_on("src-repo", "read-after", ps::SourceReadArgumentsV1{"a.md", std::nullopt, std::nullopt}), ""},
  };
  const RepositoryAnswers got = ask_one_a_turn(world, calls);
  expect_answers(got, calls);
  EXPECT_LT(got.peak_kib, got.attached_kib + kMemoryGrowthKib);
}

// An alternates file naming a thousand empty object directories, each
// looked in for every object the repository lacks: the repository is
// opened once for the job's pin, not once per call, and its opening grows
// with the count (20,000 open in well under a second). Past the bounds on
// the alternates files' lines or bytes, or on packs, attach is refused at
// once naming it.
TEST(ConnectHostileRepositoryTest, ManyAlternatesCostTheOpenOnceAndPastTheBoundAreRefused) {
  const source_client::testing::GitSandbox git;
  source_client::testing::TempTree lenders;
  std::string alternates;
  // Removing a directory costs milliseconds on some disks: a thousand
  // keep the test short.
  for (int i = 0; i < 1000; ++i) {
    const fs::path dir = lenders.root() / std::to_string(i);
    fs::create_directory(dir);
    alternates += dir.string() + "\n";
  }
  {
    ConnectWorld world;
    const fs::path repo = world.sandbox.root() / "repo";
    make_git_repo(git, repo);
    const std::string first = git_line(git, repo, {"rev-parse", "HEAD"});
    ConnectWorld::write(repo / "b.md", "two, changed\n");
    git.ok(repo, {"commit", "-q", "-am", "two"});
    ConnectWorld::write(repo / ".git/objects/info/alternates", alternates);
    add_repo_source(world, repo);
    const std::vector<ExpectedCall> calls = {
        {call_on("src-repo", "list", ps::SourceListArgumentsV1{std::nullopt, 2, 5}), ""},
        {call_on("src-repo", "read", ps::SourceReadArgumentsV1{"a.md", std::nullopt, std::nullopt}), ""},
        {call_on("src-repo", "history", ps::GitHistoryArgumentsV1{"b.md", 10}), ""},
        {call_on("src-repo", "diff", ps::GitDiffArgumentsV1{first, "main", std::nullopt, false, 5}),
         ""},
        {call_on("src-repo", "unknown", ps::GitDiffArgumentsV1{"abcdef12", std::nullopt, std::nullopt, false, 5}),
         "abcdef12 does not name a commit in this repository"},
    };
    const RepositoryAnswers got = ask_one_a_turn(world, calls);
    expect_answers(got, calls);
  }
  // Counted as written: the same directory over and over counts each time,
  // and so does a comment.
  for (std::size_t i = 1000; i <= source_client::kMaxGitAlternates; ++i)
    alternates += i % 2 == 0 ? lenders.root().string() + "\n" : "# a comment\n";
  // Comments cost their bytes: three lenders whose alternates files are
  // each one long comment line.
  std::string commented;
  for (int i = 0; i < 3; ++i) {
    const fs::path lender = lenders.root() / ("commented-" + std::to_string(i));
    fs::create_directories(lender / "info");
    ConnectWorld::write(lender / "info/alternates", std::string(source_client::kMaxGitAlternatesBytes / 3 + 1, '#'));
    commented += lender.string() + "\n";
  }
  const std::string alternates_hold =
      "the repository's alternates files (objects/info/alternates, at every depth) hold ";
  struct Case {
    const char* what;
    std::function<void(const fs::path& repo)> plant;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"alternates",
       [&](const fs::path& repo) { ConnectWorld::write(repo / ".git/objects/info/alternates", alternates); },
       alternates_hold + "more than " + std::to_string(source_client::kMaxGitAlternates) + " lines"},
      {"alternates' comments",
       [&](const fs::path& repo) { ConnectWorld::write(repo / ".git/objects/info/alternates", commented); },
       alternates_hold + "more than " + std::to_string(source_client::kMaxGitAlternatesBytes) + " bytes"},
      {"packs",
       [&](const fs::path& repo) {
         for (std::size_t i = 0; i <= source_client::kMaxGitPacks; ++i) {
           const fs::path idx = repo / ".git/objects/pack" / ("pack-" + std::to_string(i) + ".idx");
           ::close(::open(idx.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
         }
       },
       "the repository keeps its objects in more than " + std::to_string(source_client::kMaxGitPacks) + " packs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConnectWorld world;
    const fs::path repo = world.sandbox.root() / "repo";
    make_git_repo(git, repo);
    add_repo_source(world, repo, false);
    c.plant(repo);
    auto process = world.start();
    OrvelRun run = process->wait(kCallEnds);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr(c.message));
  }
}

// A repository the session keeps open sees what is written while it runs:
// a commit on a new branch, repacked with the rest (its loose objects
// gone), is found by the next call by its branch and by its id, and after
// main is rewritten and collected (its old pack deleted, its refs packed)
// HEAD names the new commit.
TEST(ConnectGitSourceTest, WhatIsWrittenDuringTheSessionIsFoundByTheNextCall) {
  ConnectWorld world;
  const source_client::testing::GitSandbox git;
  const fs::path repo = world.sandbox.root() / "repo";
  make_git_repo(git, repo);
  ConnectWorld::write(repo / "b.md", "two, second\n");
  git.ok(repo, {"commit", "-q", "-am", "second"});
  git.ok(repo, {"gc", "-q"});
  add_repo_source(world, repo);
  std::string fresh;
  const auto write_while_attached = [&] {
    ConnectWorld::write(repo / "fresh.md", "written during the session\n");
    git.ok(repo, {"checkout", "-q", "-b", "fresh"});
    git.ok(repo, {"add", "-A"});
    git.ok(repo, {"commit", "-q", "-m", "fresh"});
    git.ok(repo, {"repack", "-a", "-d", "-q"});
    fresh = git_line(git, repo, {"rev-parse", "HEAD"});
    git.ok(repo, {"checkout", "-q", "main"});
    ConnectWorld::write(repo / "b.md", "two, rewritten\n");
    git.ok(repo, {"commit", "-q", "-a", "--amend", "-m", "rewritten"});
    git.ok(repo, {"reflog", "expire", "--expire=now", "--all"});
    git.ok(repo, {"gc", "-q", "--prune=now"});
  };
  using ps::GitDiffArgumentsV1;
  const std::optional<std::string> none;
  std::vector<ExpectedCall> calls = {
      {call_on("src-repo", "before", GitDiffArgumentsV1{none, "HEAD", none, false, 10}), ""},
      {call_on("src-repo", "branch", GitDiffArgumentsV1{none, "fresh", none, false, 10}), ""},
      {call_on("src-repo", "id", GitDiffArgumentsV1{none, "fresh", none, false, 10}), ""},
      {call_on("src-repo", "rewritten", GitDiffArgumentsV1{none, "HEAD", none, false, 10}), ""},
  };
  std::mutex mu;
  world.host.set_responder([&](const ClientMessage& m) -> std::vector<ps::SourceFrameV1> {
    const auto* turn = job_frame<ps::SourceJobModelTurnV1>(m);
    if (!turn) return {};
    std::lock_guard lock(mu);
    if (turn_number(*turn) == 2) {
      write_while_attached();
      std::get<GitDiffArgumentsV1>(calls[2].call.arguments).head = fresh;
    }
    return one_call_a_turn(*turn, calls);
  });
  auto process = world.start();
  ASSERT_TRUE(process->wait_for_output(kAttached, std::chrono::seconds(60))) << process->err();
  ps::SourceCapabilityClaimsV1 claims = live_claims();
  claims.source_revisions.push_back({"src-repo", "rev-repo"});
  world.host.send(frame(dispatch_of(world.host.signer(), claims)));
  EXPECT_TRUE(world.host.wait_for(count_of<ps::SourceJobResultV1>(1), std::chrono::seconds(120)))
      << process->out() << process->err();
  OrvelRun run = world.stop(*process);
  EXPECT_EQ(run.status, 0) << run.err;
  std::lock_guard lock(mu);
  const auto answers = tool_answers(world.host.client_messages());
  expect_answers({answers, 0, 0}, calls);
  const auto chunks = [&](const char* id) {
    return answers.at(id).at("result").at("payload").at("diff_chunks").dump();
  };
  EXPECT_THAT(chunks("branch"), HasSubstr("written during the session"));
  EXPECT_THAT(chunks("id"), HasSubstr("written during the session"));
  EXPECT_THAT(chunks("rewritten"), HasSubstr("two, rewritten"));
}

// A pack cut short in place while the session has it mapped (what `cp`
// over it, `rsync --inplace` or a restore does): the call that reads past
// the new end is answered with an error, and the process, the job and the
// folder source beside the repository go on.
TEST(ConnectGitSourceTest, APackCutShortUnderTheSessionFailsTheCallThatReadsItAlone) {
  ConnectWorld world;
  const source_client::testing::GitSandbox git;
  const fs::path repo = world.sandbox.root() / "repo";
  make_git_repo(git, repo);
  // Letters at random, which no compression packs into the pack's first
  // page.
  std::minstd_rand random(7);
  std::string letters(256 * 1024, 'a');
  for (char& c : letters) c = static_cast<char>('a' + random() % 26);
  ConnectWorld::write(repo / "letters.md", letters);
  git.ok(repo, {"add", "-A"});
  git.ok(repo, {"commit", "-q", "-m", "letters"});
  git.ok(repo, {"gc", "-q", "--prune=now"});
  fs::path pack;
  for (const auto& entry : fs::directory_iterator(repo / ".git/objects/pack"))
    if (entry.path().extension() == ".pack") pack = entry.path();
  ASSERT_GT(fs::file_size(pack), 64u * 1024);
  add_repo_source(world, repo);

  using ps::SourceReadArgumentsV1;
  const std::vector<ExpectedCall> calls = {
      {call_on("src-repo", "before", SourceReadArgumentsV1{"a.md", std::nullopt, std::nullopt}), ""},
      {call_on("src-repo", "cut", SourceReadArgumentsV1{"letters.md", std::nullopt, std::nullopt}),
       "a pack file of the repository was cut short while it was read"},
      {call_on(kId, "folder", SourceReadArgumentsV1{"a.md", std::nullopt, std::nullopt}), ""},
  };
  std::mutex mu;
  world.host.set_responder([&](const ClientMessage& m) -> std::vector<ps::SourceFrameV1> {
    const auto* turn = job_frame<ps::SourceJobModelTurnV1>(m);
    if (!turn) return {};
    std::lock_guard lock(mu);
    if (turn_number(*turn) == 2) fs::resize_file(pack, 4096);
    return one_call_a_turn(*turn, calls);
  });
  auto process = world.start();
  ASSERT_TRUE(process->wait_for_output(kAttached, std::chrono::seconds(60))) << process->err();
  ps::SourceCapabilityClaimsV1 claims = live_claims();
  claims.source_revisions.push_back({"src-repo", "rev-repo"});
  world.host.send(frame(dispatch_of(world.host.signer(), claims)));
  EXPECT_TRUE(world.host.wait_for(count_of<ps::SourceJobResultV1>(1), std::chrono::seconds(120)))
      << process->out() << process->err();
  OrvelRun run = world.stop(*process);
  EXPECT_EQ(run.status, 0) << "a signal gives -1; " << run.err;
  std::lock_guard lock(mu);
  const auto answers = tool_answers(world.host.client_messages());
  expect_answers({answers, 0, 0}, calls);
  EXPECT_EQ(answers.at("folder").at("result").at("payload").at("text"), "hello\n");
}

// A pack's index cut within its one page, as most are (no read of it
// faults: what lay past the new end reads as zeros), then restored in full
// by a copy over it. Every call that reads the repository meanwhile, a
// search among them, is answered unavailable and sends nothing of what it
// found; once the index is whole the next call of the same job is served,
// and so is the next job, while the first job's pin still holds the
// repository.
/// What two jobs on the repository source answered: the first job makes
/// its calls a turn each, `change(turn)` run before each of its turns; the
/// second is dispatched once the first has ended. It outlives the session,
/// as the host's responder reads it.
struct TwoJobs {
  std::mutex mu;
  std::map<std::string, nlohmann::ordered_json> first, second;
  OrvelRun run;
};

void two_jobs_across_a_change(ConnectWorld& world, const std::vector<ExpectedCall>& first,
                              const std::vector<ExpectedCall>& second, const std::function<void(int)>& change,
                              TwoJobs& out) {
  std::mutex& mu = out.mu;
  world.host.set_responder([&mu, &first, &second, change](const ClientMessage& m) -> std::vector<ps::SourceFrameV1> {
    const auto* turn = job_frame<ps::SourceJobModelTurnV1>(m);
    if (!turn) return {};
    std::lock_guard lock(mu);
    if (turn->job_id == "job-2") return one_call_a_turn(*turn, second);
    change(static_cast<int>(turn_number(*turn)));
    return one_call_a_turn(*turn, first);
  });
  auto process = world.start();
  ASSERT_TRUE(process->wait_for_output(kAttached, std::chrono::seconds(60))) << process->err();
  ps::SourceCapabilityClaimsV1 claims = live_claims();
  claims.source_revisions.push_back({"src-repo", "rev-repo"});
  world.host.send(frame(dispatch_of(world.host.signer(), claims, "job-1")));
  ASSERT_TRUE(world.host.wait_for(count_of<ps::SourceJobResultV1>(1), std::chrono::seconds(120)))
      << process->out() << process->err();
  {
    std::lock_guard lock(mu);
    out.first = tool_answers(world.host.client_messages());
  }
  world.host.send(frame(dispatch_of(world.host.signer(), claims, "job-2")));
  EXPECT_TRUE(world.host.wait_for(count_of<ps::SourceJobResultV1>(2), std::chrono::seconds(120)))
      << process->out() << process->err();
  out.run = world.stop(*process);
  std::lock_guard lock(mu);
  std::map<std::string, nlohmann::ordered_json> all = tool_answers(world.host.client_messages());
  for (const ExpectedCall& call : second) {
    const auto found = all.find(call.call.call_id);
    if (found != all.end()) out.second.insert(*found);
  }
}

TEST(ConnectGitSourceTest, AnIndexCutWithinItsPageFailsEveryCallUntilItIsWholeAgain) {
  ConnectWorld world;
  const source_client::testing::GitSandbox git;
  const fs::path repo = world.sandbox.root() / "repo";
  make_git_repo(git, repo);
  for (int i = 0; i < 24; ++i) ConnectWorld::write(repo / ("n" + std::to_string(i) + ".md"), "needle " + std::to_string(i) + "\n");
  git.ok(repo, {"add", "-A"});
  git.ok(repo, {"commit", "-q", "-m", "needles"});
  git.ok(repo, {"gc", "-q", "--prune=now"});
  fs::path index;
  for (const auto& entry : fs::directory_iterator(repo / ".git/objects/pack"))
    if (entry.path().extension() == ".idx") index = entry.path();
  std::string whole;
  {
    std::ifstream in(index, std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_LT(whole.size(), 4096u) << "an index within one page";
  fs::permissions(index, fs::perms::owner_write, fs::perm_options::add);
  add_repo_source(world, repo);

  using ps::SourceReadArgumentsV1;
  using ps::SourceSearchArgumentsV1;
  // Room for every match.
  const auto search = [](std::string call_id) {
    ps::SourceToolCallV1 call = call_on("src-repo", call_id, SourceSearchArgumentsV1{"needle", std::nullopt, 50});
    call.evidence_ids.clear();
    for (int i = 0; i < 30; ++i) call.evidence_ids.push_back(call_id + "-" + std::to_string(i));
    return call;
  };
  const std::vector<ExpectedCall> first = {
      {search("before"), ""},
      {search("search-cut"), "a pack file of the repository was cut short while it was read"},
      // Its repository's packs are found anew, and the index, still cut,
      // is refused.
      {call_on("src-repo", "read-cut", SourceReadArgumentsV1{"a.md", std::nullopt, std::nullopt}),
       "is not a pack index Git would use: index file is too small"},
      {search("restored"), ""},
  };
  const std::vector<ExpectedCall> second = {
      {call_on("src-repo", "next-job", SourceReadArgumentsV1{"b.md", std::nullopt, std::nullopt}), ""},
  };
  TwoJobs jobs;
  two_jobs_across_a_change(
      world, first, second,
      [&](int turn) {
        if (turn == 2) fs::resize_file(index, whole.size() / 2);
        if (turn == 4) std::ofstream(index, std::ios::binary) << whole;
      },
      jobs);
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_EQ(jobs.run.status, 0) << "a signal gives -1; " << jobs.run.err;
  const auto& answers = jobs.first;
  expect_answers({answers, 0, 0}, first);
  for (const char* id : {"search-cut", "read-cut"})
    EXPECT_EQ(answers.at(id).at("error").at("code"), "source_unavailable") << id;
  EXPECT_EQ(answers.at("before").at("result").at("payload").at("matches").size(), 24u);
  EXPECT_EQ(answers.at("restored").at("result").at("payload").at("matches").size(), 24u);
  expect_answers({jobs.second, 0, 0}, second);
  EXPECT_EQ(jobs.second.at("next-job").at("result").at("payload").at("text"), "two\n");
}

/// How a file cut short is made whole again.
enum class Restore { InPlace, ByRename };

void restore_file(const fs::path& file, const std::string& whole, Restore how) {
  if (how == Restore::InPlace) {
    std::ofstream(file, std::ios::binary) << whole;
    return;
  }
  // A new file renamed over the old, as a backup tool or Git puts one.
  const fs::path made = file.string() + ".restoring";
  std::ofstream(made, std::ios::binary) << whole;
  fs::rename(made, file);
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A pack cut at an offset while a job reads it, met by that job's calls,
// then made whole again, in place or by a rename: from the next call on,
// the running job is served again with what the repository holds, and so
// is a job dispatched after, whose pin reads the restored pack.
TEST(ConnectGitSourceTest, APackMadeWholeAfterCallsMetItsCutIsServedToOldAndNewJobs) {
  struct Case {
    const char* what;
    Restore how;
    /// Of the pack's size, what the cut keeps: 0 for an offset at random.
    double kept;
    unsigned seed;
  };
  const Case cases[] = {
      {"cut at 13 %, copied back", Restore::InPlace, 0.13, 0},
      {"cut at 24 %, renamed back", Restore::ByRename, 0.24, 0},
      {"cut at 96 %, copied back", Restore::InPlace, 0.96, 0},
      {"cut at random, renamed back", Restore::ByRename, 0, 11},
      {"cut at random, copied back", Restore::InPlace, 0, 29},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConnectWorld world;
    const source_client::testing::GitSandbox git;
    const fs::path repo = world.sandbox.root() / "repo";
    make_git_repo(git, repo);
    std::minstd_rand random(c.seed + 7);
    std::string letters(256 * 1024, 'a');
    for (char& letter : letters) letter = static_cast<char>('a' + random() % 26);
    ConnectWorld::write(repo / "letters.md", letters);
    git.ok(repo, {"add", "-A"});
    git.ok(repo, {"commit", "-q", "-m", "letters"});
    git.ok(repo, {"gc", "-q", "--prune=now"});
    fs::path pack;
    for (const auto& entry : fs::directory_iterator(repo / ".git/objects/pack"))
      if (entry.path().extension() == ".pack") pack = entry.path();
    const std::string whole = file_text(pack);
    std::uint64_t kept = static_cast<std::uint64_t>(static_cast<double>(whole.size()) * c.kept);
    if (c.kept == 0) kept = 1 + random() % (whole.size() - 1);
    fs::permissions(pack, fs::perms::owner_write, fs::perm_options::add);
    add_repo_source(world, repo);

    using ps::SourceReadArgumentsV1;
    // Bytes near the end of the file, which the pack holds past its first
    // pages.
    constexpr std::uint64_t kFrom = 200000;
    constexpr std::uint64_t kTo = 204096;
    const auto read = [&](const char* id, const char* path) {
      std::optional<ps::SourceByteRangeV1> bytes;
      if (std::string_view(path) == "letters.md") bytes = ps::SourceByteRangeV1{kFrom, kTo};
      return call_on("src-repo", id, SourceReadArgumentsV1{path, std::nullopt, bytes});
    };
    // Refused as unavailable: the call that met the cut, and the next, which
    // finds the pack as it now is.
    const std::vector<ExpectedCall> first = {
        {read("before", "letters.md"), ""},
        {read("cut", "letters.md"), "pack"},
        {read("still-cut", "a.md"), "pack"},
        {read("restored", "letters.md"), ""},
        {read("restored-small", "a.md"), ""},
    };
    const std::vector<ExpectedCall> second = {
        {read("next-job", "letters.md"), ""},
        {read("next-job-small", "b.md"), ""},
    };
    TwoJobs jobs;
    two_jobs_across_a_change(
        world, first, second,
        [&](int turn) {
          if (turn == 2) fs::resize_file(pack, kept);
          if (turn == 4) restore_file(pack, whole, c.how);
        },
        jobs);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(jobs.run.status, 0) << "a signal gives -1; " << jobs.run.err;
    EXPECT_THAT(jobs.run.err, Not(HasSubstr("no longer serving")));
    const auto& answers = jobs.first;
    expect_answers({answers, 0, 0}, first);
    for (const char* id : {"cut", "still-cut"})
      EXPECT_EQ(answers.at(id).at("error").at("code"), "source_unavailable") << id;
    const auto& next = jobs.second;
    expect_answers({next, 0, 0}, second);
    for (const auto& [got, id] : {std::pair{answers.at("before"), "before"}, std::pair{answers.at("restored"), "restored"},
                                  std::pair{next.at("next-job"), "next-job"}}) {
      EXPECT_EQ(got.at("result").at("payload").at("text"), letters.substr(kFrom, kTo - kFrom)) << id;
    }
    EXPECT_EQ(answers.at("restored-small").at("result").at("payload").at("text"), "one\n");
    EXPECT_EQ(next.at("next-job-small").at("result").at("payload").at("text"), "two\n");
  }
}

/// How many packs of a repository that have since been removed the process
/// `pid` holds open.
std::size_t removed_packs_held(pid_t pid) {
  std::size_t held = 0;
  std::error_code error;
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (fs::directory_iterator it(fds, error), end; !error && it != end; it.increment(error)) {
    const fs::path target = fs::read_symlink(it->path(), error);
    if (error) {
      error.clear();
      continue;
    }
    const std::string link = target.string();
    if (link.find("/objects/pack/") != std::string::npos && link.ends_with(" (deleted)")) ++held;
  }
  return held;
}

// A developer commits, amends and repacks (in full, with a bitmap, and into
// a multi-pack index) while jobs overlap, as reviews do: a job that reads
// the first commit the whole time, and a new one each round that pins the
// new HEAD. The packs each repack removed are let go once no call reads
// them: a few at most are held open at any time, however many rounds ran,
// and every call is served what its own commit holds.
TEST(ConnectGitSourceTest, PacksARepackRemovedAreLetGoWhileJobsOverlap) {
  ConnectWorld world;
  const source_client::testing::GitSandbox git;
  const fs::path repo = world.sandbox.root() / "repo";
  make_git_repo(git, repo);
  git.ok(repo, {"gc", "-q", "--prune=now"});
  add_repo_source(world, repo, false);
  constexpr int kRounds = 12;

  using ps::SourceReadArgumentsV1;
  const auto read = [](std::string id, std::string path) {
    return call_on("src-repo", std::move(id), SourceReadArgumentsV1{std::move(path), std::nullopt, std::nullopt});
  };
  ps::SourceCapabilityClaimsV1 claims = live_claims();
  claims.source_revisions = {{"src-repo", "rev-repo"}};
  std::atomic<pid_t> session{-1};
  std::mutex mu;
  std::vector<std::size_t> held;
  world.host.set_responder([&](const ClientMessage& m) -> std::vector<ps::SourceFrameV1> {
    const auto* turn = job_frame<ps::SourceJobModelTurnV1>(m);
    if (!turn) return {};
    std::lock_guard lock(mu);
    const int n = turn_number(*turn);
    if (turn->job_id != "reviewer") {
      if (n > 3) return {frame(answer(*turn, "done"))};
      const std::string round = turn->job_id.substr(std::string("round-").size());
      return {frame(tool_use(*turn, {read(turn->job_id + "-" + std::to_string(n), "r" + round + ".md")}))};
    }
    if (n > kRounds) return {frame(answer(*turn, "done"))};
    // A round of the developer's work, then the reviewer's next read and a
    // new job on the new commit.
    const std::string round = std::to_string(n);
    ConnectWorld::write(repo / ("r" + round + ".md"), "written in round " + round + "\n");
    git.ok(repo, {"add", "-A"});
    git.ok(repo, {"commit", "-q", "-m", "round " + round});
    // Of another size than what was committed: Git may take a file of the
    // same size and second for unchanged.
    ConnectWorld::write(repo / ("r" + round + ".md"), "then amended in round " + round + "\n");
    git.ok(repo, {"commit", "-q", "-a", "--amend", "-m", "round " + round + ", amended"});
    std::vector<std::string> repack = {"repack", "-a", "-d", "-q"};
    if (n % 2 == 0) repack.push_back("-b");
    git.ok(repo, repack);
    if (n % 3 == 0) git.ok(repo, {"multi-pack-index", "write"});
    git.ok(repo, {"prune", "--expire=now"});
    held.push_back(removed_packs_held(session.load()));
    return {frame(tool_use(*turn, {read("reviewer-" + round, "a.md")})),
            frame(dispatch_of(world.host.signer(), claims, "round-" + round))};
  });
  auto process = world.start();
  ASSERT_TRUE(process->wait_for_output(kAttached, std::chrono::seconds(60))) << process->err();
  session.store(process->pid());
  world.host.send(frame(dispatch_of(world.host.signer(), claims, "reviewer")));
  EXPECT_TRUE(world.host.wait_for(count_of<ps::SourceJobResultV1>(kRounds + 1), std::chrono::seconds(300)))
      << process->out() << process->err();
  OrvelRun run = world.stop(*process);
  EXPECT_EQ(run.status, 0) << "a signal gives -1; " << run.err;

  std::lock_guard lock(mu);
  std::map<std::string, nlohmann::ordered_json> answers;
  for (const auto& turn : job_frames<ps::SourceJobModelTurnV1>(world.host.client_messages())) {
    for (const ps::SourceJobMessageV1& message : turn.messages) {
      if (message.role != ps::SourceJobRoleV1::tool || !message.call_id) continue;
      if (auto value = json::parse_value(message.content); value.ok()) answers[*message.call_id] = *value;
    }
  }
  for (int n = 1; n <= kRounds; ++n) {
    const std::string round = std::to_string(n);
    SCOPED_TRACE("round " + round);
    ASSERT_TRUE(answers.contains("reviewer-" + round));
    EXPECT_EQ(answers["reviewer-" + round]["result"]["payload"]["text"], "one\n")
        << answers["reviewer-" + round].dump();
    for (int call = 1; call <= 3; ++call) {
      const std::string id = "round-" + round + "-" + std::to_string(call);
      ASSERT_TRUE(answers.contains(id)) << id;
      EXPECT_EQ(answers[id]["result"]["payload"]["text"], "then amended in round " + round + "\n") << answers[id].dump();
    }
  }
  ASSERT_EQ(held.size(), static_cast<std::size_t>(kRounds));
  for (std::size_t round = 0; round < held.size(); ++round)
    EXPECT_LE(held[round], 3u) << "removed packs held open after round " << round + 1;
}

// A loose object cut short (a crash or a disk fault while it was written)
// is a corrupt object: the call that reads it is answered with an error at
// once, no worker is left inflating it, and the next call is served.
TEST(ConnectGitSourceTest, ALooseObjectCutShortFailsItsCallAtOnce) {
  ConnectWorld world;
  const source_client::testing::GitSandbox git;
  const fs::path repo = world.sandbox.root() / "repo";
  make_git_repo(git, repo);
  std::minstd_rand random(11);
  std::string letters(96 * 1024, 'a');
  for (char& c : letters) c = static_cast<char>('a' + random() % 26);
  ConnectWorld::write(repo / "big.md", letters);
  git.ok(repo, {"add", "-A"});
  git.ok(repo, {"commit", "-q", "-m", "big"});
  const fs::path loose = loose_object_path(repo / ".git", git_line(git, repo, {"rev-parse", "HEAD:big.md"}));
  fs::resize_file(loose, fs::file_size(loose) * 2 / 5);
  add_repo_source(world, repo);

  using ps::SourceReadArgumentsV1;
  const std::vector<ExpectedCall> calls = {
      {call_on("src-repo", "cut", SourceReadArgumentsV1{"big.md", std::nullopt, std::nullopt}),
       "the object store could not serve this read: the compressed object ends before its data does"},
      {call_on("src-repo", "after", SourceReadArgumentsV1{"a.md", std::nullopt, std::nullopt}), ""},
  };
  world.host.set_responder([&](const ClientMessage& m) -> std::vector<ps::SourceFrameV1> {
    const auto* turn = job_frame<ps::SourceJobModelTurnV1>(m);
    if (!turn) return {};
    return one_call_a_turn(*turn, calls);
  });
  auto process = world.start();
  ASSERT_TRUE(process->wait_for_output(kAttached, std::chrono::seconds(60))) << process->err();
  ps::SourceCapabilityClaimsV1 claims = live_claims();
  claims.source_revisions.push_back({"src-repo", "rev-repo"});
  world.host.send(frame(dispatch_of(world.host.signer(), claims)));
  EXPECT_TRUE(world.host.wait_for(count_of<ps::SourceJobResultV1>(1), std::chrono::seconds(120)))
      << process->out() << process->err();
  OrvelRun run = world.stop(*process);
  EXPECT_EQ(run.status, 0) << "a signal gives -1; " << run.err;
  const auto answers = tool_answers(world.host.client_messages());
  expect_answers({answers, 0, 0}, calls);
  EXPECT_EQ(answers.at("after").at("result").at("payload").at("text"), "one\n");
}

// What another process does to a source's folder once the session has
// attached it is never followed. The folder is registered through a link
// (served as the folder it leads to at attach); a running job's calls after
// the link is turned to another folder, and a Git source's after its `.git`
// is turned into a pointer to another repository, are refused as
// unavailable; the next job of each ends at its grant, saying what changed.
// No byte of the other folder or repository is in any frame, every call is
// answered, and the session goes on to stop cleanly.
TEST(ConnectAttachedSourceTest, AFolderThatLeadsElsewhereAfterAttachIsNeverFollowed) {
  ConnectWorld world;
  const source_client::testing::GitSandbox git;
  const fs::path link = world.sandbox.root() / "notes-link";
  fs::create_directory_symlink(world.folder, link);
  const fs::path other = world.sandbox.root() / "other";
  ConnectWorld::write(other / "a.md", "OTHER-FOLDER secret\n");
  const fs::path repo = world.sandbox.root() / "repo";
  make_git_repo(git, repo);
  const fs::path other_repo = world.sandbox.root() / "other-repo";
  ConnectWorld::write(other_repo / "a.md", "OTHER-REPO secret\n");
  git.ok(other_repo, {"init", "-q", "-b", "main", "."});
  git.ok(other_repo, {"add", "-A"});
  git.ok(other_repo, {"commit", "-q", "-m", "other"});
  SourceJson repo_source;
  repo_source.id = "src-repo";
  repo_source.display_name = "Repo";
  repo_source.kind = "git";
  world.account({notes(), repo_source});
  world.register_here({{kId, link}, {"src-repo", repo, "git"}});

  using ps::SourceListArgumentsV1;
  using ps::SourceReadArgumentsV1;
  const auto read_of = [](std::string source, std::string id) {
    return call_on(std::move(source), std::move(id), SourceReadArgumentsV1{"a.md", std::nullopt, std::nullopt});
  };
  const std::vector<ExpectedCall> calls = {
      {read_of(kId, "before"), ""},
      {read_of("src-repo", "repo-before"), ""},
      {call_on(kId, "list", SourceListArgumentsV1{std::nullopt, 4, 50}), "changed since the session attached it"},
      {call_on(kId, "search", ps::SourceSearchArgumentsV1{"secret", std::nullopt, 1}),
       "changed since the session attached it"},
      {read_of(kId, "read"), "changed since the session attached it"},
      {read_of("src-repo", "repo-read"), "repository changed since the session attached it"},
      {call_on("src-repo", "repo-list", SourceListArgumentsV1{std::nullopt, 4, 50}),
       "repository changed since the session attached it"},
  };
  std::mutex mu;
  world.host.set_responder([&](const ClientMessage& m) -> std::vector<ps::SourceFrameV1> {
    const auto* turn = job_frame<ps::SourceJobModelTurnV1>(m);
    if (!turn || turn->job_id != test_support::kJobId) {
      return turn ? std::vector<ps::SourceFrameV1>{frame(answer(*turn, "done"))} : std::vector<ps::SourceFrameV1>{};
    }
    std::lock_guard lock(mu);
    if (turn_number(*turn) == 3) {
      fs::remove(link);
      fs::create_directory_symlink(other, link);
      fs::rename(repo / ".git", repo / "git.old");
      ConnectWorld::write(repo / ".git", "gitdir: " + (other_repo / ".git").string() + "\n");
    }
    return one_call_a_turn(*turn, calls);
  });
  auto process = world.start();
  ASSERT_TRUE(process->wait_for_output(kAttached, std::chrono::seconds(60))) << process->err();
  ps::SourceCapabilityClaimsV1 claims = live_claims();
  claims.source_revisions.push_back({"src-repo", "rev-repo"});
  world.host.send(frame(dispatch_of(world.host.signer(), claims)));
  ASSERT_TRUE(world.host.wait_for(count_of<ps::SourceJobResultV1>(1), std::chrono::seconds(120)))
      << process->out() << process->err();
  // The next jobs, of each source alone.
  for (const auto& [job, source, revision] :
       {std::tuple{"job-notes", kId, test_support::kRevisionId}, {"job-repo", std::string("src-repo"), "rev-repo"}}) {
    ps::SourceCapabilityClaimsV1 next = live_claims();
    next.source_revisions = {{source, revision}};
    world.host.send(frame(dispatch_of(world.host.signer(), next, job)));
  }
  ASSERT_TRUE(world.host.wait_for(count_of<ps::SourceJobErrorV1>(2), std::chrono::seconds(120)))
      << process->out() << process->err();
  OrvelRun run = world.stop(*process);
  EXPECT_EQ(run.status, 0) << run.err;

  const std::vector<ClientMessage> messages = world.host.client_messages();
  {
    std::lock_guard lock(mu);
    expect_answers({tool_answers(messages), 0, 0}, calls);
  }
  std::map<std::string, std::string> ended;
  for (const auto& failed : job_frames<ps::SourceJobErrorV1>(messages)) ended[failed.job_id] = failed.error.message;
  EXPECT_EQ(ended["job-notes"], "its folder changed since the session attached it");
  EXPECT_EQ(ended["job-repo"], "its repository changed since the session attached it");
  for (const ClientMessage& m : messages) {
    EXPECT_THAT(m.text, Not(HasSubstr("OTHER-")));
    EXPECT_TRUE(m.valid.ok()) << m.text;
  }
  // Whoever started the session hears once of each source it stopped
  // serving, however many calls and jobs met it, and what to do.
  EXPECT_EQ(occurrences(run.out, "no longer serving Notes: its folder changed since the session attached it; "
                                 "restart `orvel tamsy connect` to serve the folder as it is now\n"),
            1u)
      << run.out;
  EXPECT_EQ(occurrences(run.out, "no longer serving Repo: its repository changed since the session attached it; "
                                 "restart `orvel tamsy connect` to serve the folder as it is now\n"),
            1u)
      << run.out;
}

// What the held root took over from the path resolution still holds: a
// link with an ordinary name to a file whose name is not UTF-8 (one no run
// can name, which listings leave out) is refused like a link out of the
// root, for every tool that follows it. A `.git` removed after attach is
// told as what it is, to the calls, the next job and the terminal.
TEST(ConnectAttachedSourceTest, EachWayOfLosingWhatALinkOrGitLedToIsToldAsItIs) {
  ConnectWorld world;
  const source_client::testing::GitSandbox git;
  ConnectWorld::write(world.folder / "caf\xe9.md", "# LATIN1 secret\n");
  fs::create_symlink("caf\xe9.md", world.folder / "alias.md");
  fs::create_directory_symlink("caf\xe9", world.folder / "latin1-dir");
  ConnectWorld::write(world.folder / "caf\xe9" / "inner.md", "# LATIN1 secret\n");
  const fs::path repo = world.sandbox.root() / "repo";
  make_git_repo(git, repo);
  add_repo_source(world, repo);

  using ps::SourceReadArgumentsV1;
  constexpr const char* kOutside = "path resolves outside the registered source root";
  const auto read_of = [](std::string source, std::string id, std::string path) {
    return call_on(std::move(source), std::move(id), SourceReadArgumentsV1{std::move(path), std::nullopt, std::nullopt});
  };
  const std::vector<ExpectedCall> calls = {
      {read_of(kId, "read", "alias.md"), kOutside},
      {call_on(kId, "structure", ps::SourceStructureArgumentsV1{"alias.md"}), kOutside},
      {read_of(kId, "read-below", "latin1-dir/inner.md"), kOutside},
      {call_on(kId, "search", ps::SourceSearchArgumentsV1{"secret", std::nullopt, 5}), ""},
      {read_of("src-repo", "repo-before", "a.md"), ""},
      {read_of("src-repo", "repo-after", "a.md"), "the source's folder is no longer a repository"},
      {read_of(kId, "notes-after", "a.md"), ""},
  };
  std::mutex mu;
  world.host.set_responder([&](const ClientMessage& m) -> std::vector<ps::SourceFrameV1> {
    const auto* turn = job_frame<ps::SourceJobModelTurnV1>(m);
    if (!turn || turn->job_id != test_support::kJobId) {
      return turn ? std::vector<ps::SourceFrameV1>{frame(answer(*turn, "done"))} : std::vector<ps::SourceFrameV1>{};
    }
    std::lock_guard lock(mu);
    if (turn_number(*turn) == 6) fs::remove_all(repo / ".git");
    return one_call_a_turn(*turn, calls);
  });
  auto process = world.start();
  ASSERT_TRUE(process->wait_for_output(kAttached, std::chrono::seconds(60))) << process->err();
  ps::SourceCapabilityClaimsV1 claims = live_claims();
  claims.source_revisions.push_back({"src-repo", "rev-repo"});
  world.host.send(frame(dispatch_of(world.host.signer(), claims)));
  ASSERT_TRUE(world.host.wait_for(count_of<ps::SourceJobResultV1>(1), std::chrono::seconds(120)))
      << process->out() << process->err();
  ps::SourceCapabilityClaimsV1 next = live_claims();
  next.source_revisions = {{"src-repo", "rev-repo"}};
  world.host.send(frame(dispatch_of(world.host.signer(), next, "job-repo")));
  ASSERT_TRUE(world.host.wait_for(count_of<ps::SourceJobErrorV1>(1), std::chrono::seconds(120)))
      << process->out() << process->err();
  OrvelRun run = world.stop(*process);
  EXPECT_EQ(run.status, 0) << run.err;

  const std::vector<ClientMessage> messages = world.host.client_messages();
  const auto answers = tool_answers(messages);
  {
    std::lock_guard lock(mu);
    expect_answers({answers, 0, 0}, calls);
  }
  // The search never sees the file either: listings leave it out.
  EXPECT_EQ(answers.at("search")["result"]["payload"]["matches"].size(), 0u);
  const auto failed = job_frames<ps::SourceJobErrorV1>(messages);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].error.message, "it is no longer a repository");
  for (const ClientMessage& m : messages) EXPECT_THAT(m.text, Not(HasSubstr("LATIN1")));
  EXPECT_EQ(occurrences(run.out, "no longer serving Repo: it is no longer a repository; restart `orvel tamsy "
                                 "connect` to serve the folder as it is now\n"),
            1u)
      << run.out;
  EXPECT_THAT(run.out, Not(HasSubstr("no longer serving Notes")));
}

/// Runs the session's `orvel` through `script` (a shell script's body that
/// ends by running "$ORVEL_UNDER_TEST" with its arguments), as a sandbox or
/// a limit set by whoever starts it would.
void run_through(ConnectWorld& world, const std::string& script) {
  const fs::path wrapper = world.sandbox.root() / "orvel-wrapped";
  ConnectWorld::write(wrapper, "#!/bin/sh\n" + script);
  fs::permissions(wrapper, fs::perms::owner_all);
  world.sandbox.set_env("ORVEL_UNDER_TEST", world.sandbox.binary());
  world.sandbox.use_binary(wrapper.string());
}

// Where /proc does not show the process its descriptors (not mounted: a
// chroot, a build sandbox), the held folder and Git directory are reached
// by their own paths, checked to be the ones held: both kinds of source are
// served, links inside the folder followed.
TEST(ConnectWithoutProcTest, ServesEverySourceByItsCheckedPath) {
  // An unprivileged user and mount namespace, with the process's own
  // descriptors in /proc hidden under an empty file system; the rest of
  // /proc stays, which the sanitizers read.
  constexpr const char* kWithoutProc =
      "/usr/bin/unshare -Urm /bin/sh -c '/usr/bin/mount -t tmpfs none /proc/$$/fd && exec \"$0\" \"$@\"'";
  if (std::system((std::string(kWithoutProc) + " /bin/sh -c 'test ! -e /proc/$$/fd/0' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "this machine lets no unprivileged process hide its descriptors in /proc";
  ConnectWorld world;
  const source_client::testing::GitSandbox git;
  const fs::path repo = world.sandbox.root() / "repo";
  make_git_repo(git, repo);
  add_repo_source(world, repo);
  fs::create_symlink("a.md", world.folder / "alias.md");
  run_through(world, std::string("exec ") + kWithoutProc + " \"$ORVEL_UNDER_TEST\" \"$@\"\n");

  using ps::SourceReadArgumentsV1;
  const std::vector<ExpectedCall> calls = {
      {call_on(kId, "read", SourceReadArgumentsV1{"alias.md", std::nullopt, std::nullopt}), ""},
      {call_on("src-repo", "repo-read", SourceReadArgumentsV1{"b.md", std::nullopt, std::nullopt}), ""},
      {call_on("src-repo", "repo-list", ps::SourceListArgumentsV1{std::nullopt, 4, 50}), ""},
  };
  const RepositoryAnswers got = ask_one_a_turn(world, calls);
  expect_answers(got, calls);
  EXPECT_EQ(got.answers.at("read")["result"]["payload"]["text"], "hello\n");
  EXPECT_EQ(got.answers.at("repo-read")["result"]["payload"]["text"], "two\n");
}

// Each held source keeps a descriptor or two for the whole session. Past
// what the limit leaves for the session's own work, a source is skipped
// alone, saying why; the others are attached and served, and the session
// still has the descriptors its connection and jobs need.
TEST(ConnectOutOfDescriptorsTest, SkipsTheSourcesItCannotHoldAndServesTheRest) {
  ConnectWorld world;
  const source_client::testing::GitSandbox git;
  const fs::path repo = world.sandbox.root() / "repo";
  make_git_repo(git, repo);
  SourceJson repo_source;
  repo_source.id = "src-repo";
  repo_source.display_name = "Repo";
  repo_source.kind = "git";
  std::vector<SourceJson> account = {repo_source};
  std::vector<ConnectWorld::Registered> here = {{"src-repo", repo, "git"}};
  constexpr int kFolders = 60;
  for (int i = 0; i < kFolders; ++i) {
    SourceJson folder = notes();
    folder.id = "src-folder-" + std::to_string(i);
    folder.display_name = "Folder " + std::to_string(i);
    ConnectWorld::write(world.sandbox.root() / folder.id / "a.md", "folder " + std::to_string(i) + "\n");
    here.push_back({folder.id, world.sandbox.root() / folder.id});
    account.push_back(std::move(folder));
  }
  world.account(account);
  world.register_here(here);
  run_through(world, "ulimit -n 64 && exec \"$ORVEL_UNDER_TEST\" \"$@\"\n");

  const std::vector<ExpectedCall> calls = {
      {call_on("src-repo", "repo-read", ps::SourceReadArgumentsV1{"a.md", std::nullopt, std::nullopt}), ""},
      {call_on("src-repo", "repo-search", ps::SourceSearchArgumentsV1{"one", std::nullopt, 5}), ""},
  };
  world.host.set_responder([&](const ClientMessage& m) -> std::vector<ps::SourceFrameV1> {
    const auto* turn = job_frame<ps::SourceJobModelTurnV1>(m);
    if (!turn) return {};
    return one_call_a_turn(*turn, calls);
  });
  auto process = world.start();
  ASSERT_TRUE(process->wait_for_output(kAttached, std::chrono::seconds(120))) << process->out() << process->err();
  ps::SourceCapabilityClaimsV1 claims = live_claims();
  claims.source_revisions = {{"src-repo", "rev-repo"}};
  world.host.send(frame(dispatch_of(world.host.signer(), claims)));
  ASSERT_TRUE(world.host.wait_for(count_of<ps::SourceJobResultV1>(1), std::chrono::seconds(120)))
      << process->out() << process->err();
  OrvelRun run = world.stop(*process);
  EXPECT_EQ(run.status, 0) << run.err;
  expect_answers({tool_answers(world.host.client_messages()), 0, 0}, calls);

  // Some folders are served and the rest skipped, each in a line of its own
  // that says why; none is called something it is not.
  const std::size_t skipped = occurrences(
      run.out, " — this machine has no file descriptor left to hold the source open; raise the limit (`ulimit -n`) "
               "and restart `orvel tamsy connect` to serve it\n");
  EXPECT_GT(skipped, 0u) << run.out;
  EXPECT_LT(skipped, static_cast<std::size_t>(kFolders)) << run.out;
  EXPECT_THAT(run.out, Not(HasSubstr("skipping Repo")));
  EXPECT_THAT(run.out + run.err, Not(HasSubstr("not a Git repository")));
  EXPECT_THAT(run.out + run.err, Not(HasSubstr("Check that you are online")));
  const std::vector<ClientMessage> messages = world.host.client_messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(occurrences(messages.front().text, "\"source_id\":\"src-folder-"),
            static_cast<std::size_t>(kFolders) - skipped)
      << messages.front().text;
}

/// A repository whose three commits are stored in three packs, one each,
/// as a repository that fetched three times holds them.
void make_three_pack_repo(const source_client::testing::GitSandbox& git, const fs::path& repo) {
  const std::pair<const char*, const char*> commits[] = {{"a.md", "one\n"}, {"b.md", "two\n"}, {"c.md", "three\n"}};
  for (const auto& [name, text] : commits) {
    ConnectWorld::write(repo / name, text);
    if (name == commits[0].first) git.ok(repo, {"init", "-q", "-b", "main", "."});
    git.ok(repo, {"add", "-A"});
    git.ok(repo, {"commit", "-q", "-m", name});
    git.ok(repo, {"repack", "-d", "-q"});
  }
}

// Sixty repositories of three packs each, a job on every one at once, each
// job six turns of eight calls, under a limit of 256 descriptors: what the
// session holds and what the Git library keeps open fit the limit, so no
// source is told lost, none is skipped, and the calls are answered. A soft
// limit below a higher hard one is raised first: at 64, most sources could
// not even be held. A call that still finds no descriptor says so, and
// nothing else.
TEST(ConnectOutOfDescriptorsTest, ManyRepositoriesUnderALowLimitAreServedAndNoneToldLost) {
  struct Case {
    const char* name;
    const char* limit;
  };
  const Case cases[] = {
      {"a limit of 256", "ulimit -n 256"},
      {"a soft limit of 64 under a hard one of 256", "ulimit -Sn 64 && ulimit -Hn 256"},
  };
  constexpr int kSources = 60;
  constexpr int kTurns = 6;
  const source_client::testing::GitSandbox git;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectWorld world;
    const fs::path first = world.sandbox.root() / "repos" / "repo-0";
    make_three_pack_repo(git, first);
    std::vector<SourceJson> account;
    std::vector<ConnectWorld::Registered> here;
    auto swarm = std::make_shared<orvel::testing::JobSwarm>(world.host.signer(), 1, "a.md");
    std::vector<std::pair<std::string, orvel::testing::JobSwarm::Script>> jobs;
    for (int i = 0; i < kSources; ++i) {
      const std::string id = "src-repo-" + std::to_string(i);
      const fs::path repo = world.sandbox.root() / "repos" / ("repo-" + std::to_string(i));
      if (i > 0) fs::copy(first, repo, fs::copy_options::recursive);
      SourceJson source;
      source.id = id;
      source.display_name = "Repo " + std::to_string(i);
      source.kind = "git";
      account.push_back(source);
      here.push_back({id, repo, "git"});
      orvel::testing::JobSwarm::Script script;
      script.sources = {{id, "rev-" + id}};
      for (int turn = 1; turn <= kTurns; ++turn) {
        const std::string at = std::to_string(turn) + "-";
        const auto on_source = [&](std::string call_id, ps::SourceToolArgumentsV1 arguments) {
          ps::SourceToolCallV1 call = call_on(id, at + call_id, std::move(arguments));
          call.revision_id = "rev-" + id;
          return call;
        };
        using ps::SourceReadArgumentsV1;
        script.turns.push_back({
            on_source("read-a", SourceReadArgumentsV1{"a.md", std::nullopt, std::nullopt}),
            on_source("read-b", SourceReadArgumentsV1{"b.md", std::nullopt, std::nullopt}),
            on_source("read-c", SourceReadArgumentsV1{"c.md", std::nullopt, std::nullopt}),
            on_source("list", ps::SourceListArgumentsV1{std::nullopt, 2, 20}),
            on_source("search-one", ps::SourceSearchArgumentsV1{"one", std::nullopt, 1}),
            on_source("search-three", ps::SourceSearchArgumentsV1{"three", std::nullopt, 1}),
            on_source("history-a", ps::GitHistoryArgumentsV1{"a.md", 5}),
            on_source("history-c", ps::GitHistoryArgumentsV1{"c.md", 5}),
        });
      }
      jobs.emplace_back("job-" + std::to_string(i), std::move(script));
    }
    world.account(account);
    world.register_here(here);
    run_through(world, std::string(c.limit) + " && exec \"$ORVEL_UNDER_TEST\" \"$@\"\n");
    world.host.set_responder([swarm](const ClientMessage& m) { return swarm->respond(m); });

    auto process = world.start();
    ASSERT_TRUE(process->wait_for_output(kAttached, std::chrono::seconds(120))) << process->out() << process->err();
    for (auto& [job_id, script] : jobs) world.host.send(swarm->dispatch(job_id, std::move(script)));
    ASSERT_TRUE(swarm->wait_until_all_cleaned_up(std::chrono::seconds(300)))
        << ::testing::PrintToString(swarm->faults()) << process->out();
    OrvelRun run = world.stop(*process);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(swarm->faults(), ::testing::IsEmpty());
    EXPECT_THAT(run.out, Not(HasSubstr("no longer serving"))) << run.out;
    EXPECT_THAT(run.out, Not(HasSubstr("skipping"))) << run.out;

    std::size_t calls = 0;
    std::size_t served = 0;
    for (const auto& [job_id, record] : swarm->records()) {
      for (const std::string& answer : record.answers) {
        ++calls;
        if (answer.starts_with("result")) {
          ++served;
          continue;
        }
        // Only what the process ran out of, never a loss or a file called
        // unreadable.
        EXPECT_THAT(answer, ::testing::AnyOf(HasSubstr("no file descriptor left"), HasSubstr("ran out of open files")))
            << job_id;
      }
    }
    EXPECT_EQ(calls, static_cast<std::size_t>(kSources * kTurns * 8));
    EXPECT_GE(served * 10, calls * 9) << served << " of " << calls << " served";
  }
}

// Repositories the guard must let through as before: 200,000 packed refs,
// a linked worktree (a `.git` file and `commondir`), a submodule, and a
// config that includes a regular file. Each attaches and answers.
TEST(ConnectHostileRepositoryTest, OrdinaryRepositoriesOfEveryShapeStillAttachAndAnswer) {
  ConnectWorld world;
  const source_client::testing::GitSandbox git;
  const fs::path root = world.sandbox.root();
  make_git_repo(git, root / "refs");
  {
    const std::string head = git_line(git, root / "refs", {"rev-parse", "HEAD"});
    std::ofstream packed(root / "refs/.git/packed-refs", std::ios::binary);
    packed << "# pack-refs with: peeled fully-peeled sorted \n" << head << " refs/heads/main\n";
    for (int i = 0; i < 200000; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "refs/tags/t%06d", i);
      packed << head << ' ' << name << '\n';
    }
  }
  fs::remove(root / "refs/.git/refs/heads/main");
  make_git_repo(git, root / "origin");
  git.ok(root / "origin", {"worktree", "add", "-q", "-b", "side", (root / "worktree").string()});
  make_git_repo(git, root / "super");
  git.ok(root / "super", {"-c", "protocol.file.allow=always", "submodule", "add", "-q",
                          (root / "origin").string(), "sub"});
  git.ok(root / "super", {"commit", "-q", "-m", "sub"});
  make_git_repo(git, root / "include");
  git.ok(root / "include", {"config", "include.path", "extra.inc"});
  ConnectWorld::write(root / "include/.git/extra.inc", "[core]\n\tbare = false\n");

  const std::vector<std::string> names = {"refs", "worktree", "super", "include"};
  // The grant names the builders' source too.
  std::vector<SourceJson> account = {notes()};
  std::vector<ConnectWorld::Registered> here = {{kId, world.folder}};
  ps::SourceCapabilityClaimsV1 claims = live_claims();
  std::vector<ExpectedCall> calls;
  for (const std::string& name : names) {
    SourceJson source;
    source.id = "src-" + name;
    source.display_name = name;
    source.kind = "git";
    account.push_back(source);
    here.push_back({source.id, root / name, "git"});
    claims.source_revisions.push_back({source.id, "rev-" + name});
    for (auto [suffix, arguments] : std::vector<std::pair<std::string, ps::SourceToolArgumentsV1>>{
             {"-list", ps::SourceListArgumentsV1{std::nullopt, 1, 10}},
             {"-history", ps::GitHistoryArgumentsV1{"a.md", 10}}}) {
      ps::SourceToolCallV1 call = call_on(source.id, name + suffix, arguments);
      call.revision_id = "rev-" + name;
      calls.push_back({call, ""});
    }
  }
  world.account(account);
  world.register_here(here);
  world.host.set_responder([&](const ClientMessage& m) -> std::vector<ps::SourceFrameV1> {
    const auto* turn = job_frame<ps::SourceJobModelTurnV1>(m);
    if (!turn) return {};
    return one_call_a_turn(*turn, calls);
  });
  auto process = world.start();
  ASSERT_TRUE(process->wait_for_output(kAttached)) << process->err();
  world.host.send(frame(dispatch_of(world.host.signer(), claims)));
  ASSERT_TRUE(world.host.wait_for(count_of<ps::SourceJobResultV1>(1))) << process->out() << process->err();
  auto answered = tool_answers(world.host.client_messages());
  for (const ExpectedCall& c : calls) {
    SCOPED_TRACE(c.call.call_id);
    ASSERT_TRUE(answered.contains(c.call.call_id));
    EXPECT_TRUE(answered[c.call.call_id].contains("result")) << answered[c.call.call_id].dump();
  }
  OrvelRun run = world.stop(*process);
  EXPECT_EQ(run.status, 0) << run.err;
}

// The reviewer's reply goes into the result frame as one compact JSON value:
// the white space between its tokens goes, member order and number text
// stay as the model wrote them.
TEST_F(ConnectTest, TheResultFrameCarriesTheReplyCompact) {
  const std::vector<std::pair<std::string, std::string>> replies = {
      {R"( {"verdict": "ok", "n": [1, 2]} )", R"("reviewer_output":{"verdict":"ok","n":[1,2]})"},
      {"{\n  \"z\": 123456789012345678901234567890,\n  \"a\": \"two  spaces\"\n}\n",
       R"("reviewer_output":{"z":123456789012345678901234567890,"a":"two  spaces"})"},
      {"[ 1.0e400 , -0.0 ]", R"("reviewer_output":[1.0e400,-0.0])"},
      {"not json at all", R"("reviewer_output":"not json at all")"},
  };
  host.set_responder([&](const ClientMessage& m) -> std::vector<ps::SourceFrameV1> {
    const auto* turn = job_frame<ps::SourceJobModelTurnV1>(m);
    if (!turn) return {};
    const std::size_t i = static_cast<std::size_t>(turn->job_id.back() - '0');
    return {frame(answer(*turn, replies[i].first))};
  });
  auto process = start();
  ASSERT_TRUE(process->wait_for_output(kAttached)) << process->err();
  for (std::size_t i = 0; i < replies.size(); ++i)
    host.send(frame(dispatch_of(host.signer(), live_claims(), "job-" + std::to_string(i))));
  ASSERT_TRUE(host.wait_for(count_of<ps::SourceJobResultV1>(replies.size()))) << process->out();
  OrvelRun run = stop(*process);
  EXPECT_EQ(run.status, 0) << run.err;
  for (const ClientMessage& m : host.client_messages()) {
    const auto* result = job_frame<ps::SourceJobResultV1>(m);
    if (!result) continue;
    SCOPED_TRACE(result->job_id);
    EXPECT_TRUE(m.valid.ok()) << m.text;
    EXPECT_THAT(m.text, HasSubstr(replies[static_cast<std::size_t>(result->job_id.back() - '0')].second));
  }
}


/// The last line of `out`, where the command says how it ended.
std::string last_line(const std::string& out) {
  const std::size_t start = out.rfind('\n', out.size() < 2 ? 0 : out.size() - 2);
  return start == std::string::npos ? out : out.substr(start + 1);
}

/// The jobs of a busy host, answered by `swarm`, dispatched all at once.
void dispatch_jobs(ConnectWorld& world, const std::shared_ptr<orvel::testing::JobSwarm>& swarm, int jobs) {
  world.host.set_responder([swarm](const ClientMessage& m) { return swarm->respond(m); });
  for (int job = 0; job < jobs; ++job) world.host.send(swarm->dispatch("job-" + std::to_string(job)));
}

// A host that sends its close and keeps the connection open: the close
// still ends the session within the close bound, idle or busy, and before
// the accept it is still the host closing without an answer.
TEST(ConnectHostKeepsTheLineTest, ItsCloseEndsTheSessionWithinTheBound) {
  for (int jobs : {0, 200}) {
    SCOPED_TRACE(std::to_string(jobs) + " jobs");
    ConnectWorld world;
    auto process = world.start();
    ASSERT_TRUE(process->wait_for_output(kAttached)) << process->err();
    dispatch_jobs(world, std::make_shared<orvel::testing::JobSwarm>(world.host.signer(), 2, "a.md"), jobs);
    world.host.close_keeping_connection();
    OrvelRun run = process->wait(kEndsWithin);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(last_line(run.out), "the Tamsy host closed the session.\n");
    EXPECT_TRUE(job_frames<ps::SourceJobCancelV1>(world.host.client_messages()).empty());
  }
  {
    // The ending that came first decides the last line.
    SCOPED_TRACE("then Ctrl-C");
    ConnectWorld world;
    auto process = world.start();
    ASSERT_TRUE(process->wait_for_output(kAttached)) << process->err();
    world.host.close_keeping_connection();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    process->interrupt();
    OrvelRun run = process->wait(kEndsWithin);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(last_line(run.out), "the Tamsy host closed the session.\n");
  }
  {
    SCOPED_TRACE("instead of the accept");
    ConnectWorld world;
    world.host.set_answer(HelloAnswer::close_keeping_connection);
    auto process = world.start();
    OrvelRun run = process->wait(kEndsWithin);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Error: the Tamsy host closed the session without answering\n");
  }
}

// Every job's directory under "orvel-source-runs" in the temporary
// directory goes when the job ends, whatever its ending, and the session
// leaves "orvel-source-runs" itself as it found it: gone when the session
// made it, kept with what else it holds when it was there before.
TEST(ConnectRunTemporariesTest, NoJobLeavesItsDirectoryBehind) {
  struct Case {
    const char* name;
    bool there_before;
    /// Jobs still busy when the host closes: the session cuts them short.
    bool cut_short;
  };
  const Case cases[] = {
      {"finished jobs", false, false},
      {"jobs cut short", false, true},
      {"finished jobs, the directory there before", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectWorld world;
    const fs::path runs = world.sandbox.root() / "tmp" / "orvel-source-runs";
    if (c.there_before) ConnectWorld::write(runs / "someone-elses", "x");
    auto process = world.start();
    ASSERT_TRUE(process->wait_for_output(kAttached)) << process->err();
    auto swarm = std::make_shared<orvel::testing::JobSwarm>(world.host.signer(), c.cut_short ? 20 : 2, "a.md");
    dispatch_jobs(world, swarm, 200);
    if (c.cut_short) {
      ASSERT_TRUE(world.host.wait_for(count_of<ps::SourceJobModelTurnV1>(400), std::chrono::seconds(60)));
    } else {
      ASSERT_TRUE(swarm->wait_until_all_cleaned_up(std::chrono::seconds(60))) << process->out();
      EXPECT_THAT(swarm->faults(), ::testing::IsEmpty());
      // Each went as its job ended, before the session's end.
      std::vector<std::string> left;
      for (const auto& entry : fs::directory_iterator(runs)) left.push_back(entry.path().filename().string());
      EXPECT_THAT(left, c.there_before ? std::vector<std::string>{"someone-elses"} : std::vector<std::string>{});
    }
    world.host.close_session();
    OrvelRun run = process->wait(kEndsWithin);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(last_line(run.out), "the Tamsy host closed the session.\n");
    if (c.there_before) {
      std::vector<std::string> left;
      for (const auto& entry : fs::directory_iterator(runs)) left.push_back(entry.path().filename().string());
      EXPECT_THAT(left, ElementsAre("someone-elses"));
    } else {
      EXPECT_FALSE(fs::exists(runs));
    }
  }
}

// Standard output closed when the command starts (`>&-`): the lines have
// nowhere to go, and the error says so instead of the system's word for
// the descriptor that stands in for it.
TEST(ConnectClosedOutputTest, IsNamedAsSuch) {
  ConnectWorld world;
  const fs::path closing = world.sandbox.root() / "orvel-without-output";
  ConnectWorld::write(closing, "#!/bin/sh\nexec \"$ORVEL_UNDER_TEST\" \"$@\" >&-\n");
  fs::permissions(closing, fs::perms::owner_all);
  world.sandbox.set_env("ORVEL_UNDER_TEST", world.sandbox.binary());
  world.sandbox.use_binary(closing.string());
  auto process = world.start();
  // Whether a line fails at once or only the last one does, the end says so.
  (void)world.host.wait_for([](const std::vector<ClientMessage>& m) { return !m.empty(); }, std::chrono::seconds(10));
  process->interrupt();
  OrvelRun run = process->wait(kEndsWithin);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: standard output is closed\n\nCaused by:\n    Bad file descriptor (os error 9)\n");
}

// A host that stops reading while 200 jobs send their first turns, each
// with a large map: once the socket's buffers are full a send waits for
// good. One Ctrl-C still ends the command within one close bound of its
// coming, the wait for that send and for the cancelled runs together: the
// runs are cancelled here, the host (which reads nothing) is not told, and
// "stopped." comes last. A second Ctrl-C ends it at once, without it.
TEST(ConnectHostStopsReadingTest, CtrlCEndsTheCommandWithinTheBound) {
  for (const int presses : {1, 2}) {
    SCOPED_TRACE(std::to_string(presses) + " Ctrl-C");
    ConnectWorld world;
    for (int dir = 0; dir < 40; ++dir)
      for (int file = 0; file < 60; ++file)
        ConnectWorld::write(world.folder / ("folder-with-a-long-name-" + std::to_string(dir)) /
                                ("a-note-whose-name-takes-room-" + std::to_string(file) + ".md"),
                            "x\n");
    auto process = world.start({"--kb-map", "60000"});
    ASSERT_TRUE(process->wait_for_output(kAttached)) << process->err();
    auto swarm = std::make_shared<orvel::testing::JobSwarm>(world.host.signer(), 2, "a.md");
    world.host.stop_reading();
    dispatch_jobs(world, swarm, 200);
    ASSERT_TRUE(process->wait_for_output("kb map")) << process->out();
    ASSERT_TRUE(process->wait_until_settled());
    process->interrupt();
    if (presses == 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      process->interrupt();
    }
    OrvelRun run = process->wait(kEndsWithin);
    if (presses == 1) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(last_line(run.out), kStopped);
    } else {
      EXPECT_EQ(run.signal, SIGINT) << run.err;
      EXPECT_THAT(run.out, Not(HasSubstr("stopped.")));
    }
  }
}

/// Where the output goes that nobody takes.
enum class Unread {
  /// A pipe of one page that is never read, as `| less` not scrolled.
  pipe,
  /// A terminal whose output was stopped with Ctrl-S.
  stopped_terminal,
};

// Standard output and error that nobody reads hold neither the session nor
// its end: 200 busy jobs go on writing lines past a full pipe or a stopped
// terminal, and the host's close (its connection ended after it or not) or
// one Ctrl-C still ends the command with status 0 within the close bound,
// whatever its last line meets; the connection dropped without a close ends
// it with status 1 as soon; a second Ctrl-C ends it at once with 130.
TEST(ConnectUnreadOutputTest, NeitherHoldsTheSessionNorItsEnd) {
  enum class End { host_close, host_close_then_drop, host_drop, ctrl_c, two_ctrl_c };
  const auto name = [](End end) {
    switch (end) {
      case End::host_close:
        return "the host's close";
      case End::host_close_then_drop:
        return "the host's close, then its end of the connection";
      case End::host_drop:
        return "the host's end of the connection without a close";
      case End::ctrl_c:
        return "Ctrl-C";
      case End::two_ctrl_c:
        return "two Ctrl-C";
    }
    return "";
  };
  for (const Unread unread : {Unread::pipe, Unread::stopped_terminal}) {
    for (const End end :
         {End::host_close, End::host_close_then_drop, End::host_drop, End::ctrl_c, End::two_ctrl_c}) {
      SCOPED_TRACE(std::string(unread == Unread::pipe ? "a pipe" : "a stopped terminal") + ", " + name(end));
      ConnectWorld world;
      int pipe_fds[2] = {-1, -1};
      std::optional<orvel::testing::Pty> terminal;
      int output_fd = -1;
      if (unread == Unread::pipe) {
        ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
        ::fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096);
        output_fd = pipe_fds[1];
      } else {
        terminal.emplace();
        termios modes{};
        ASSERT_EQ(::tcgetattr(terminal->follower(), &modes), 0);
        modes.c_iflag |= IXON;
        ASSERT_EQ(::tcsetattr(terminal->follower(), TCSANOW, &modes), 0);
        terminal->type("\x13");
        output_fd = terminal->follower();
      }
      auto process = std::make_unique<OrvelProcess>(world.sandbox, std::vector<std::string>{"tamsy", "connect"},
                                                    output_fd);
      // Many turns a job, so that the jobs are still busy at the end.
      auto swarm = std::make_shared<orvel::testing::JobSwarm>(world.host.signer(), 20, "a.md");
      dispatch_jobs(world, swarm, 200);
      // By then every job has written its first lines, far past the pipe's page.
      ASSERT_TRUE(world.host.wait_for(count_of<ps::SourceJobModelTurnV1>(600), std::chrono::seconds(60)));
      switch (end) {
        case End::host_close:
          world.host.close_session();
          break;
        case End::host_close_then_drop:
          world.host.close_then_drop(std::chrono::milliseconds(300));
          break;
        case End::host_drop:
          world.host.drop_session();
          break;
        case End::ctrl_c:
          process->interrupt();
          break;
        case End::two_ctrl_c:
          process->interrupt();
          std::this_thread::sleep_for(std::chrono::milliseconds(500));
          process->interrupt();
          break;
      }
      OrvelRun run = process->wait(kEndsWithin);
      if (end == End::two_ctrl_c) {
        EXPECT_EQ(run.signal, SIGINT);
      } else {
        // The error line, too, waits for nobody past the bound.
        EXPECT_EQ(run.status, end == End::host_drop ? 1 : 0);
      }
      if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
      if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
    }
  }
}

// A host that never answers a wait before attach: the sources request, the
// upgrade (silent, or a byte at a time) or the hello. After the wait's time
// limit of 30 s the command says which went unanswered, with no HTTP status
// the host never sent.
TEST(ConnectUnansweredHostTest, EachWaitEndsAtItsTimeLimit) {
  const std::string check_online =
      ". Check that you are online, and run `orvel tamsy me` to confirm the credential is still good.\n";
  struct Case {
    const char* name;
    std::function<void(ConnectWorld&)> arrange;
    std::string err;
  };
  const Case cases[] = {
      {"the sources request",
       [](ConnectWorld& t) {
         FakeReply silent = FakeReply::json(200, orvel::testing::source_list_json({notes()}));
         silent.delay = std::chrono::minutes(2);
         t.host.set_sources(silent);
       },
       "Error: the Tamsy host did not answer the sources request within 30 s\n"},
      {"the upgrade, silent", [](ConnectWorld& t) { t.host.stall_upgrade(orvel::testing::UpgradeStall::silence); },
       "Error: could not open a source session at 127.0.0.1: the host did not answer the upgrade within 30 s" +
           check_online},
      {"the upgrade, a byte every half second",
       [](ConnectWorld& t) { t.host.stall_upgrade(orvel::testing::UpgradeStall::trickle); },
       "Error: could not open a source session at 127.0.0.1: the host did not answer the upgrade within 30 s" +
           check_online},
      {"the hello", [](ConnectWorld& t) { t.host.set_answer(HelloAnswer::silence); },
       "Error: the Tamsy host did not answer the session's hello within 30 s\n"},
  };
  // Side by side: each takes the whole limit.
  std::vector<std::unique_ptr<ConnectWorld>> worlds;
  std::vector<std::unique_ptr<OrvelProcess>> processes;
  const auto started = std::chrono::steady_clock::now();
  for (const Case& c : cases) {
    worlds.push_back(std::make_unique<ConnectWorld>());
    c.arrange(*worlds.back());
    processes.push_back(worlds.back()->start());
  }
  for (std::size_t i = 0; i < processes.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    OrvelRun run = processes[i]->wait(std::chrono::seconds(90));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, cases[i].err);
    EXPECT_GE(ms_since(started), 29000);
  }
}

/// This machine with a Git repository, "Repo", beside the builders' folder
/// source: opening it, libgit2 reads the user's Git configuration.
class RepoWorld : public ConnectWorld {
 public:
  RepoWorld() {
    repo = sandbox.root() / "repo";
    write(repo / "x.md", "one\n");
    git.ok(repo, {"init", "-q", "-b", "main", "."});
    git.ok(repo, {"add", "-A"});
    git.ok(repo, {"commit", "-q", "-m", "one"});
    SourceJson repo_source;
    repo_source.id = "src-repo";
    repo_source.display_name = "Repo";
    repo_source.kind = "git";
    account({notes(), repo_source});
    register_here({{kId, folder}, {"src-repo", repo, "git"}});
    // The user's configuration is on a file system whose opens hang (the
    // program's own open never waits on a pipe); the shim comes before the
    // sanitizers' runtime, which they would otherwise refuse.
    sandbox.set_env("LD_PRELOAD", HUNG_OPEN_SHIM);
    sandbox.set_env("HUNG_OPEN_PATH", user_config().string());
    sandbox.set_env("ASAN_OPTIONS", "verify_asan_link_order=0");
  }
  /// A FIFO where libgit2 looks for the user's configuration: its open
  /// waits in the kernel for a writer that never comes.
  void block_git_on_a_fifo() { source_client::testing::make_fifo(user_config()); }
  fs::path user_config() const { return sandbox.root() / "home" / ".gitconfig"; }

  /// Whether a thread of the process waits in the kernel for the other end
  /// of a FIFO.
  static bool waits_on_a_fifo(const OrvelProcess& process) {
    std::error_code gone;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(process.pid()) + "/task", gone)) {
      std::string where;
      std::getline(std::ifstream(task.path() / "wchan"), where);
      if (where == "wait_for_partner") return true;
    }
    return false;
  }
  static bool stuck(const OrvelProcess& process) {
    return orvel::testing::wait_until([&] { return waits_on_a_fifo(process); });
  }

  const source_client::testing::GitSandbox git;
  fs::path repo;
};

// A blocking-pool thread stuck in the kernel, at attach or in a job, cannot
// be stopped; one Ctrl-C still ends the command within the close bound, and
// nothing is left of the process.
TEST(ConnectStuckWorkerTest, CtrlCEndsTheCommandWithinTheBound) {
  {
    SCOPED_TRACE("fingerprinting");
    RepoWorld world;
    world.block_git_on_a_fifo();
    auto process = world.start();
    ASSERT_TRUE(RepoWorld::stuck(*process)) << process->out() << process->err();
    process->interrupt();
    OrvelRun run = process->wait(kEndsWithin);
    EXPECT_TRUE(process->ended());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, ::testing::EndsWith("fingerprinting Repo (src); this reads each file once\n" +
                                             std::string(kStopped)));
    EXPECT_FALSE(world.host.upgrade_request());
  }
  {
    SCOPED_TRACE("a job's grant");
    RepoWorld world;
    auto process = world.start();
    ASSERT_TRUE(process->wait_for_output(kAttached)) << process->err();
    world.block_git_on_a_fifo();
    ps::SourceCapabilityClaimsV1 claims = live_claims();
    claims.source_revisions.push_back({"src-repo", "rev-repo"});
    world.host.send(frame(dispatch_of(world.host.signer(), claims)));
    ASSERT_TRUE(RepoWorld::stuck(*process)) << process->out() << process->err();
    process->interrupt();
    OrvelRun run = process->wait(kEndsWithin);
    EXPECT_TRUE(process->ended());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, ::testing::EndsWith(kStopped));
    EXPECT_THAT(job_frames<ps::SourceJobCancelV1>(world.host.client_messages()), ::testing::SizeIs(1));
  }
}

// A second Ctrl-C while the first still waits for what it stopped ends the
// process at once with 130.
TEST(ConnectSecondCtrlCTest, EndsTheProcessAtOnce) {
  {
    SCOPED_TRACE("a fingerprint stuck in the kernel");
    RepoWorld world;
    world.block_git_on_a_fifo();
    auto process = world.start();
    ASSERT_TRUE(RepoWorld::stuck(*process)) << process->out() << process->err();
    process->interrupt();
    ASSERT_TRUE(process->wait_until_settled());
    process->interrupt();
    OrvelRun run = process->wait(kEndsWithin);
    EXPECT_EQ(run.signal, SIGINT) << run.err;
    EXPECT_THAT(run.out, Not(HasSubstr("stopped")));
  }
}

}  // namespace
}  // namespace orvel::tamsy
