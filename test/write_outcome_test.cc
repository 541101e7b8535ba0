// A write reaches a service once, and the command says what became of it:
// the real binary against a fake that drops the connection once it has read
// a request, accepts a write with a reply that cannot be read, lacks what the
// command shows or has no body, holds its answer while the command is
// stopped, or redirects.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test/support/fake_service.h"
#include "test/support/file_state.h"
#include "test/support/orvel_process.h"
#include "test/support/orvel_run.h"
#include "test/support/wait_until.h"

namespace orvel::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using Args = std::vector<std::string>;

constexpr const char* kDiff = "/internal/repos/o/r/diffs/d";
constexpr const char* kComments = "/internal/repos/o/r/commits/abc/comments";

// `tdrl diff comment` on that commit.
Args comment_args() {
  return {"tdrl", "diff", "comment", "o/r", "--commit", "abc", "--file", "f", "--line", "3", "-m", "hi"};
}

class WriteOutcome : public ::testing::Test {
 protected:
  WriteOutcome() {
    sandbox.use_services(service);
    sandbox.set_env("ORVEL_TOKEN", "tok");
    service.on("GET", "/internal/whoami", FakeReply::json(200, R"({"username":"ann"})"));
  }

  OrvelRun run(const Args& args) { return run_orvel(sandbox, args); }

  std::size_t sent(const std::string& method, const std::string& path) const {
    std::size_t n = 0;
    for (const RecordedRequest& r : service.requests()) n += r.method == method && r.path == path;
    return n;
  }

  FakeService service;
  Sandbox sandbox;
};

// The fake keeps connections alive, so a write that follows a read goes on
// the read's connection unless the client opens one of its own; closed
// there, libcurl would send it again unasked.
TEST_F(WriteOutcome, AWriteWhoseConnectionDropsIsSentOnceAndMayHaveBeenApplied) {
  service.on("GET", "/api/quarin/threads/qt-1", FakeReply::json(200, R"({"id":"qt-1","suggestions":[]})"));
  struct Case {
    Args args;
    std::string method, path, service;
  } cases[] = {
      {comment_args(), "POST", kComments, "Tindrel"},
      {{"tdrl", "diff", "ready", "o/r", "d"}, "POST", std::string(kDiff) + "/mark-ready", "Tindrel"},
      {{"quarin", "settle", "qt-1", "--effort", "2"}, "POST", "/api/quarin/threads/qt-1/settle", "Quarin"},
      {{"tdrl", "repo", "delete", "o/r", "--confirm", "o/r"}, "POST", "/v1/repos/o/r/delete", "Tindrel"},
      {{"inbox", "clear", "67e55044-10b1-426f-9247-bb680e5fe0c8"}, "POST",
       "/api/notifications/67e55044-10b1-426f-9247-bb680e5fe0c8/clear", "Orvel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FakeReply dropped;
    dropped.close_without_reply = true;
    service.on(c.method, c.path, dropped);
    OrvelRun r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(sent(c.method, c.path), 1u);
    EXPECT_THAT(r.err, HasSubstr("so " + c.service + " may have applied it"));
    EXPECT_THAT(r.err, Not(HasSubstr("send Tindrel request")));
    EXPECT_EQ(r.out, "");
  }

  // Reads still share one connection, and an ordinary write still succeeds.
  service.on("POST", kComments, FakeReply::json(201, R"({"id":"c1"})"));
  OrvelRun posted = run(comment_args());
  EXPECT_EQ(posted.status, 0) << posted.err;
  EXPECT_EQ(sent("POST", kComments), 2u);
}

TEST_F(WriteOutcome, AnAcceptedWriteWhoseReplyCannotBeReadIsASuccessWithAWarning) {
  FakeReply cut = FakeReply::json(200, R"({"id":"qt-9","title":"T"})");
  cut.cut_body_after = 6;
  FakeReply cut_201 = FakeReply::json(201, R"({"id":"a1","name":"a.bin"})");
  cut_201.cut_body_after = 3;
  const std::string artifact = (sandbox.root() / "a.bin").string();
  put_file(artifact, "bytes");
  const std::string threads = (sandbox.root() / "threads.json").string();
  put_file(threads, "{}");
  struct Case {
    Args args;
    std::string method, path;
    FakeReply reply;
    std::string accepted;
  } cases[] = {
      {comment_args(), "POST", kComments,
       FakeReply::text(201, "<html>created</html>"),
       "Tindrel accepted POST " + service.base_url() + kComments + " (Tindrel answered 201)"},
      {{"quarin", "create", "--title", "T", "--goal", "g"}, "POST", "/api/quarin/threads", cut,
       "Quarin accepted POST " + service.base_url() + "/api/quarin/threads (Quarin answered 200)"},
      {{"tamsy", "quorum", "create", "--mode", "probability", "--prompt", "P"}, "POST", "/v1/tamsy/quorums",
       FakeReply::text(200, "created"),
       "Tamsy accepted POST " + service.base_url() + "/v1/tamsy/quorums (Tamsy answered 200)"},
      {{"tdrl", "release", "upload", "o/r", "v1", "--platform", "p", "--file", artifact}, "POST",
       "/internal/repos/o/r/releases/v1/artifacts", cut_201, "the artifact was uploaded (Tindrel answered 201)"},
      {{"quarin", "import", threads}, "POST", "/api/quarin/imports", FakeReply::text(202, "queued"),
       "Quarin accepted POST " + service.base_url() + "/api/quarin/imports (Quarin answered 202)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    service.on(c.method, c.path, c.reply);
    for (bool json : {false, true}) {
      Args args = c.args;
      if (json) args.insert(args.begin(), "--json");
      const std::size_t before = sent(c.method, c.path);
      OrvelRun r = run(args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_THAT(r.err, HasSubstr("warning: " + c.accepted + ", but its reply could not be read, so "));
      EXPECT_THAT(r.err, Not(HasSubstr("Error")));
      EXPECT_EQ(sent(c.method, c.path), before + 1);
    }
  }
}

// With --json the reply is printed as it came, since it is JSON; the view
// needs what it lacks.
TEST_F(WriteOutcome, AnAcceptedReplyThatLacksWhatTheViewNeedsIsASuccessWithAWarning) {
  service.on("POST", "/v1/tamsy/quorums", FakeReply::json(200, R"({"id":"q1"})"));
  const Args create = {"tamsy", "quorum", "create", "--mode", "probability", "--prompt", "P"};
  OrvelRun r = run(create);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("warning: the quorum draft was created (Tamsy answered 200), but its reply could "
                               "not be read, so what it recorded is not shown: "));
  Args with_json = create;
  with_json.insert(with_json.begin(), "--json");
  OrvelRun json = run(with_json);
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, "{\n  \"id\": \"q1\"\n}\n");
  EXPECT_EQ(json.err, "");
}

TEST_F(WriteOutcome, AnImageTheServiceAcceptedCountsAmongThoseUploaded) {
  const std::string shot = (sandbox.root() / "shot.png").string();
  put_file(shot, std::string("\x89PNG\r\n\x1a\n", 8) + "rest-of-image");
  for (const FakeReply& accepted : {FakeReply::text(201, "stored"), FakeReply::json(201, R"({"id":"i1"})")}) {
    service.on("POST", "/v1/repos/o/r/comment-images", accepted);
    Args args = comment_args();
    args.insert(args.end(), {"--attach", shot});
    OrvelRun r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("the comment was not posted; this image was uploaded already: " + shot +
                                 " (address not known)"));
    EXPECT_EQ(sent("POST", kComments), 0u);
  }
}

TEST_F(WriteOutcome, AChangeWhoseReadBackFailsSaysItWasApplied) {
  service.on("PATCH", "/v1/settings", FakeReply::json(200, "{}"));
  service.on("GET", "/v1/settings", FakeReply::json(500, R"({"message":"busy"})"));
  service.on("PATCH", "/v1/repos/o/r/settings", FakeReply::text(204, ""));
  service.on("GET", "/v1/repos/o/r/settings", FakeReply::json(500, R"({"message":"busy"})"));
  service.on("PATCH", "/api/quarin/threads/qt-1", FakeReply::json(200, R"({"id":"qt-1","type":"ktlo"})"));
  service.on("GET", "/api/quarin/threads", FakeReply::json(500, R"({"message":"busy"})"));
  for (const Args& args : {Args{"tdrl", "settings", "set", "--freshness-days", "3"},
                           Args{"tdrl", "repo", "set-visibility", "o/r", "public"},
                           Args{"tdrl", "repo", "set-auto-delete-merged-branches", "o/r", "on"},
                           Args{"quarin", "rank", "qt-1", "2"}}) {
    SCOPED_TRACE(args[1] + " " + args[2]);
    OrvelRun r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(" applied, but "));
    EXPECT_THAT(r.err, HasSubstr("busy"));
  }
  // An unreadable reply to the change takes nothing from what is read back.
  service.on("PATCH", "/v1/settings", FakeReply::text(200, "ok"));
  service.on("GET", "/v1/settings", FakeReply::json(200, R"({"branch_freshness_threshold_days":3})"));
  OrvelRun r = run({"--json", "tdrl", "settings", "set", "--freshness-days", "3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("\"branch_freshness_threshold_days\": 3"));
}

TEST_F(WriteOutcome, AServiceRequestFollowsNoRedirectToAnotherOrigin) {
  FakeService elsewhere;
  elsewhere.on("GET", "/v1/tamsy/quorums/q1", FakeReply::json(404, R"({"message":"none"})"));
  service.on("GET", "/v1/tamsy/quorums/q1", FakeReply::redirect(302, elsewhere.base_url() + "/v1/tamsy/quorums/q1"));
  OrvelRun r = run({"tamsy", "quorum", "show", "q1", "--as", "bot"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("refusing to follow a redirect from " + service.base_url() + " to " +
                               elsewhere.base_url()));
  EXPECT_THAT(r.err, HasSubstr("send Tamsy request"));
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST_F(WriteOutcome, ATransportErrorShowsNoSecretOfTheBaseUrl) {
  int port;
  {
    FakeService gone;
    port = gone.port();
  }
  const std::string base = "http://ann:hunter2@127.0.0.1:" + std::to_string(port) + "/p?key=sesame";
  sandbox.set_env("ORVEL_BASE_URL", base);
  sandbox.set_env("ORVEL_QUARIN_BASE_URL", base);
  for (const Args& args : {Args{"whoami"}, Args{"quarin", "focus"}}) {
    OrvelRun r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("127.0.0.1:" + std::to_string(port) + "/p/"));
    EXPECT_THAT(r.err, Not(HasSubstr("hunter2")));
    EXPECT_THAT(r.err, Not(HasSubstr("sesame")));
  }
  EXPECT_THAT(run({"quarin", "focus"}).err, HasSubstr("send Quarin request"));
}

// ---- Accepted writes of Tamsy and Quarin ----------------------------------

// Each fault of an accepted reply ends the same way for one command: status
// 0, nothing on standard output, one warning that says what was accepted.
TEST_F(WriteOutcome, ATamsyOrQuarinWriteAcceptedWithAnyFaultyReplyEndsWithOneWarning) {
  FakeReply cut = FakeReply::json(200, R"({"id":"q1","state":"cancelled"})");
  cut.cut_body_after = 5;
  const struct {
    std::string name;
    FakeReply reply;
  } faults[] = {
      {"{}", FakeReply::json(200, "{}")},
      {"an empty 200", FakeReply::text(200, "")},
      {"another success status", FakeReply::json(202, R"({"id":"q1"})")},
      {"204", FakeReply::text(204, "")},
      {"not JSON", FakeReply::text(200, "<html>ok</html>")},
      {"a cut body", cut},
  };
  const struct {
    Args args;
    std::string method, path, accepted;
    int status;  // the one whose reply brings the record
  } commands[] = {
      {{"tamsy", "quorum", "edit", "q1", "--prompt", "P"}, "PUT", "/v1/tamsy/quorums/q1/draft",
       "the draft of quorum q1 was changed", 200},
      {{"tamsy", "quorum", "cancel", "q1"}, "POST", "/v1/tamsy/quorums/q1/cancel", "the run of quorum q1 was cancelled",
       200},
      {{"tamsy", "comment", "add", "v-1", "-m", "hi"}, "POST", "/v1/tamsy/verdicts/v-1/comments",
       "the comment was posted", 201},
      {{"quarin", "rank", "q-1", "2"}, "PATCH", "/api/quarin/threads/q-1", "the value rank of q-1 was applied", 200},
  };
  for (const auto& command : commands) {
    for (const auto& fault : faults) {
      SCOPED_TRACE(command.path + " answered with " + fault.name);
      service.on(command.method, command.path, fault.reply);
      for (bool json : {false, true}) {
        Args args = command.args;
        if (json) args.insert(args.begin(), "--json");
        const std::size_t before = sent(command.method, command.path);
        OrvelRun r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(sent(command.method, command.path), before + 1);
        // With `--json` a JSON reply is the view, whatever it lacks.
        if (json && fault.name == "{}" && command.status == 200) {
          EXPECT_EQ(r.out, "{}\n");
          EXPECT_EQ(r.err, "");
          continue;
        }
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, ::testing::StartsWith("warning: "));
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_THAT(r.err, ::testing::ContainsRegex("answered 20[024]\\), but its reply could not be read"));
      }
    }
    // The reply the command reads lacks its record: the warning is the
    // command's own.
    service.on(command.method, command.path, FakeReply::json(200, "{}"));
    EXPECT_THAT(run(command.args).err, HasSubstr("warning: " + command.accepted + " ("));
  }
}

// Whether the quorum started is in the reply alone, so every fault of it
// fails the same way, saying the start was accepted and how to look.
TEST_F(WriteOutcome, AStartWhoseReplyDoesNotTellFailsOneWaySayingItWasAccepted) {
  FakeReply cut = FakeReply::json(200, R"({"id":"q1","state":"running"})");
  cut.cut_body_after = 5;
  const std::string first_line =
      "Error: Tamsy accepted the start of q1, but its reply could not be read, so whether it started is not known: "
      "`orvel tamsy quorum show q1` tells\n";
  for (const FakeReply& reply : {FakeReply::json(200, "{}"), FakeReply::text(200, "started"), cut,
                                 FakeReply::text(204, ""), FakeReply::json(202, R"({"id":"q1","state":"running"})")}) {
    SCOPED_TRACE(reply.body);
    service.on("POST", "/v1/tamsy/quorums/q1/start", reply);
    for (bool json : {false, true}) {
      Args args = {"tamsy", "quorum", "start", "q1"};
      if (json) args.insert(args.begin(), "--json");
      OrvelRun r = run(args);
      if (json && reply.body == "{}") continue;  // `--json` prints the reply, which is JSON
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_THAT(r.err, ::testing::StartsWith(first_line));
      EXPECT_THAT(r.err, Not(HasSubstr("warning")));
    }
  }
}

TEST_F(WriteOutcome, ARankReadBackWithoutItsValuesShowsNoneAndSaysItWasApplied) {
  service.on("GET", "/api/quarin/threads", FakeReply::json(200, R"({"items":[{"id":"q-1","title":"T"}]})"));
  service.on("PATCH", "/api/quarin/threads/q-1", FakeReply::json(200, R"({"id":"q-1","type":"ktlo"})"));
  OrvelRun no_rank = run({"quarin", "rank", "q-1", "2"});
  EXPECT_EQ(no_rank.status, 0) << no_rank.err;
  EXPECT_EQ(no_rank.out, "");
  EXPECT_EQ(no_rank.err,
            "warning: the value rank of q-1 was applied (Quarin answered 200), but its reply could not be read, so "
            "its place in its lane is not shown: the reply holds no `valueRank`\n");

  service.on("PATCH", "/api/quarin/threads/q-1", FakeReply::json(200, R"({"id":"q-1","type":"ktlo","valueRank":2})"));
  service.on("GET", "/api/quarin/threads", FakeReply::json(200, "{}"));
  OrvelRun no_lane = run({"quarin", "rank", "q-1", "2"});
  EXPECT_EQ(no_lane.status, 1);
  EXPECT_EQ(no_lane.out, "");
  EXPECT_THAT(no_lane.err, HasSubstr("the value rank of q-1 was applied, but its ktlo lane could not be read back"));
  EXPECT_THAT(no_lane.err, HasSubstr("page 1 of the lane holds no `items`"));
}

// ---- `--json` on a reply without a body ------------------------------------

TEST_F(WriteOutcome, UnderJsonABodilessSuccessPrintsOneIndentedRecordAndTheSentenceGoesToStderr) {
  const struct {
    Args args;
    std::string method, path, record, sentence;
  } cases[] = {
      {{"tamsy", "comment", "delete", "c1"}, "DELETE", "/v1/tamsy/comments/c1",
       "{\n  \"status\": \"deleted\",\n  \"id\": \"c1\"\n}\n",
       "deleted comment c1 \u2014 removed from the thread; a placeholder remains only if replies hang off it.\n"},
      {{"tamsy", "quorum", "delete", "q1"}, "DELETE", "/v1/tamsy/quorums/q1",
       "{\n  \"status\": \"deleted\",\n  \"id\": \"q1\"\n}\n", "quorum q1 deleted\n"},
      {{"tamsy", "quorum", "restore", "q1"}, "PUT", "/v1/tamsy/quorums/q1",
       "{\n  \"status\": \"restored\",\n  \"id\": \"q1\"\n}\n", "quorum q1 restored\n"},
      // Team commands print JSON with or without `--json`, and no sentence.
      {{"team", "member", "remove", "T1", "U1"}, "POST", "/api/me/teams/T1/members/U1/remove",
       "{\n  \"status\": \"removed\"\n}\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    service.on(c.method, c.path, FakeReply::text(204, ""));
    Args args = c.args;
    args.insert(args.begin(), "--json");
    OrvelRun json = run(args);
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out, c.record);
    EXPECT_EQ(json.err, c.sentence);
    OrvelRun text = run(c.args);
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, c.sentence.empty() ? c.record : c.sentence);
  }
}

// ---- Hints that name a command -------------------------------------------

TEST_F(WriteOutcome, AnImportWaitPrintsTheWayToCheckWholeOrNamesIt) {
  const std::string threads = (sandbox.root() / "threads.json").string();
  put_file(threads, R"({"items":[]})");
  // A 400-character id: the command printed to read the ticket later holds
  // all of it, and reads that ticket.
  const std::string id(400, 'a');
  service.on("POST", "/api/quarin/imports", FakeReply::json(202, R"({"id":")" + id + R"("})"));
  service.on("GET", "/api/quarin/imports/" + id, FakeReply::json(500, R"({"message":"busy"})"));
  OrvelRun r = run({"quarin", "import", threads, "--wait"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("read it later with `orvel quarin import-status " + id + "`"));
  service.on("GET", "/api/quarin/imports/" + id, FakeReply::json(200, R"({"id":"x","state":"complete"})"));
  OrvelRun later = run({"quarin", "import-status", id});
  EXPECT_EQ(later.status, 0) << later.err;

  // Without a ticket id, the way to check is the board itself.
  service.on("POST", "/api/quarin/imports", FakeReply::text(202, "queued"));
  OrvelRun unread = run({"quarin", "import", threads, "--wait"});
  EXPECT_EQ(unread.status, 1);
  EXPECT_THAT(unread.err, ::testing::StartsWith("Error: the import was accepted, but it cannot be waited for without "
                                                "its ticket id: `orvel quarin ls` shows the threads it has made so "
                                                "far"));
}

// ---- Stopped while a write awaits its answer -------------------------------

TEST_F(WriteOutcome, CtrlCWhileAWriteAwaitsItsAnswerSaysTheRequestWasSentAndMayBeApplied) {
  std::atomic<bool> released{false};
  service.on_request("POST", "/v1/tamsy/quorums/q1/cancel", [&released](const RecordedRequest&) {
    while (!released.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return FakeReply::json(200, R"({"id":"q1","state":"cancelled"})");
  });
  // The fake's thread is let go however the test ends.
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag.store(true); }
  } release{released};
  OrvelProcess cancel(sandbox, {"tamsy", "quorum", "cancel", "q1"});
  ASSERT_TRUE(wait_until([&] { return sent("POST", "/v1/tamsy/quorums/q1/cancel") == 1; }));
  cancel.interrupt_group();
  const OrvelRun r = cancel.wait();
  EXPECT_EQ(r.status, 130);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "stopped while waiting for Tamsy's answer to POST " + service.base_url() +
                       "/v1/tamsy/quorums/q1/cancel: the request was sent, so Tamsy may have applied it: look at "
                       "what it holds now before sending it again\n");
}

}  // namespace
}  // namespace orvel::testing
