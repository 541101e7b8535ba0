// A write reaches a service once, and the command says what became of it:
// the real binary against a fake that drops the connection once it has read
// a request, accepts a write with a reply that cannot be read, or redirects.

#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test/support/fake_service.h"
#include "test/support/file_state.h"
#include "test/support/orvel_run.h"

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
       "/api/notifications/67e55044-10b1-426f-9247-bb680e5fe0c8/clear", "the auth host"},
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

// ---- redirects ----------------------------------------------------------------
//
// The program judges every redirect from the reply the transport read and
// sends each leg itself.

// One write of each method, with what it sends.
struct RedirectedWrite {
  Args args;
  std::string method, path, body, service;
  std::optional<std::string> act_as = std::nullopt;
};

std::vector<RedirectedWrite> redirected_writes() {
  return {
      {{"tdrl", "repo", "delete", "--confirm", "o/r", "o/r"}, "POST", "/v1/repos/o/r/delete", "{}", "Tindrel"},
      {{"quarin", "state", "qt-1", "ready"}, "PATCH", "/api/quarin/threads/qt-1",
       R"({"state":"ready","waitingOn":null})", "Quarin"},
      {{"auth", "revoke-token", "tk1"}, "DELETE", "/api/me/machine-tokens/tk1", "", "the auth host"},
      {{"tamsy", "comment", "vote", "c-1", "--up", "--as", "h"}, "PUT", "/v1/tamsy/comments/c-1/vote",
       R"({"direction":"up"})", "Tamsy", "h"},
      {{"tamsy", "verdict", "vote", "v-1", "--for", "--as", "h"}, "POST", "/v1/tamsy/verdicts/v-1/vote",
       R"({"direction":"for"})", "Tamsy", "h"},
  };
}

// The fake keeps the 3xx's connection open: a leg sent there and dropped
// would be sent again by a transport that reuses it.
TEST_F(WriteOutcome, AWriteFollowsASameOriginTemporaryOrPermanentRedirectOnceOnANewConnection) {
  for (const RedirectedWrite& w : redirected_writes()) {
    for (int status : {307, 308}) {
      SCOPED_TRACE(w.method + " " + std::to_string(status));
      const std::string moved = w.path + "-moved";
      service.on(w.method, w.path, FakeReply::redirect(status, moved));
      FakeReply dropped;
      dropped.close_without_reply = true;
      service.on(w.method, moved, dropped);
      const std::size_t before = service.request_count();
      OrvelRun r = run(w.args);
      EXPECT_EQ(r.status, 1);
      EXPECT_THAT(r.err, HasSubstr("error sending request for url (" + service.base_url() + moved + ")"));
      EXPECT_THAT(r.err, HasSubstr("so " + w.service + " may have applied it"));
      std::vector<RecordedRequest> all = service.requests();
      all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(before));
      ASSERT_EQ(all.size(), 2u);
      EXPECT_EQ(all[0].path, w.path);
      EXPECT_EQ(all[1].path, moved);
      EXPECT_EQ(all[1].method, w.method);
      EXPECT_EQ(all[1].body, w.body);
      EXPECT_EQ(all[1].header("authorization"), "Bearer tok");
      EXPECT_EQ(all[1].header("x-tamsy-act-as"), w.act_as);
      EXPECT_NE(all[1].connection, all[0].connection);
    }
  }
}

TEST_F(WriteOutcome, AWriteAnsweredWithAnotherRedirectIsNeverSentAgain) {
  const std::string page = service.base_url() + "/status/page";
  for (const RedirectedWrite& w : redirected_writes()) {
    for (int status : {301, 302, 303}) {
      SCOPED_TRACE(w.method + " " + std::to_string(status));
      service.on(w.method, w.path, FakeReply::redirect(status, "/status/page?k=secret"));
      const std::size_t before = service.request_count();
      OrvelRun r = run(w.args);
      EXPECT_EQ(service.request_count(), before + 1) << "only the write itself was sent";
      EXPECT_THAT(r.err, Not(HasSubstr("secret")));
      if (status == 303) {
        // The service took the write and says where its result is.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.err, HasSubstr("(" + w.service + " answered 303), but its reply could not be read, so "));
        EXPECT_THAT(r.err, HasSubstr("it pointed to its result at " + page + ", which was not read\n"));
      } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, HasSubstr("refusing to follow a redirect of a " + w.method + ": " + w.service +
                                     " answered " + std::to_string(status) + " with Location " + page + ", and the " +
                                     w.method + " was not sent there (a write follows only a 307 or 308 within its "
                                     "origin)\n"));
        EXPECT_THAT(r.err, Not(HasSubstr("may have")));
      }
    }
  }
}

// A 303 whose own body breaks off still says the write was taken.
TEST_F(WriteOutcome, AWriteAnsweredSeeOtherIsTakenWhenItsBodyBreaksOff) {
  FakeReply see_other = FakeReply::redirect(303, "/status/page");
  see_other.body = "see the status page";
  see_other.cut_body_after = 3;
  service.on("POST", "/v1/repos/o/r/delete", see_other);
  OrvelRun r = run({"tdrl", "repo", "delete", "--confirm", "o/r", "o/r"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("(Tindrel answered 303), but its reply could not be read, so "));
  EXPECT_EQ(service.request_count(), 1u);
}

// The transport follows the first of two Location headers and reads a
// status line however it is spaced: the program judges what it read, so no
// header or body reaches another origin, and another origin's answer is
// never told as the service's.
TEST_F(WriteOutcome, NoHeaderOrBodyReachesAnotherOrigin) {
  FakeService elsewhere;
  elsewhere.on("POST", "/v1/tamsy/verdicts/v-1/vote", FakeReply::json(200, R"({"tally":{},"viewer_vote":"for"})"));
  elsewhere.on("GET", "/v1/tamsy/quorums/q1", FakeReply::json(404, "{}"));
  const std::string by_name = "http://localhost:" + std::to_string(service.port());
  struct Case {
    std::string name;
    FakeReply reply;
    std::string to;  // the origin the transport would have gone to
  };
  auto two_locations = [](std::string first, std::string second) {
    FakeReply r = FakeReply::redirect(307, std::move(first));
    r.headers.emplace_back("Location", std::move(second));
    return r;
  };
  auto spaced = [](std::string location) {
    FakeReply r = FakeReply::redirect(307, std::move(location));
    r.status_line = "HTTP/1.1  307 Temporary Redirect";
    return r;
  };
  for (const auto& [method, path, args] :
       {std::tuple<std::string, std::string, Args>{"POST", "/v1/tamsy/verdicts/v-1/vote",
                                                   {"tamsy", "verdict", "vote", "v-1", "--for", "--as", "h"}},
        std::tuple<std::string, std::string, Args>{"GET", "/v1/tamsy/quorums/q1",
                                                   {"tamsy", "quorum", "show", "q1", "--as", "h"}}}) {
    const Case cases[] = {
        {"first of two", two_locations(elsewhere.base_url() + path, path + "-same"), elsewhere.base_url()},
        {"spaced status line", spaced(elsewhere.base_url() + path), elsewhere.base_url()},
        {"spaced, closed", [&] {
           FakeReply r = spaced(elsewhere.base_url() + path);
           r.close_after = true;
           return r;
         }(), elsewhere.base_url()},
        {"the same port by name", FakeReply::redirect(308, by_name + path), by_name},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(method + " " + c.name);
      service.on(method, path, c.reply);
      OrvelRun r = run(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_THAT(r.err, HasSubstr("refusing to follow a redirect from " + service.base_url() + " to " + c.to +
                                   ": Tamsy answered " + (c.name == "the same port by name" ? "308" : "307") +
                                   " with Location " + c.to + path + ", and the " + method + " was not sent there"));
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_EQ(elsewhere.request_count(), 0u);
  for (const RecordedRequest& req : service.requests()) EXPECT_EQ(req.path.find("-same"), std::string::npos);

  // The first Location is the one followed, also when it is the origin's own.
  service.on("POST", "/v1/tamsy/verdicts/v-1/vote", [&] {
    FakeReply r = FakeReply::redirect(307, "/v1/tamsy/verdicts/v-1/vote-same");
    r.headers.emplace_back("Location", elsewhere.base_url() + "/v1/tamsy/verdicts/v-1/vote");
    return r;
  }());
  service.on("POST", "/v1/tamsy/verdicts/v-1/vote-same",
             FakeReply::json(200, R"({"tally":{"for_count":1,"against_count":0},"viewer_vote":"for"})"));
  OrvelRun voted = run({"tamsy", "verdict", "vote", "v-1", "--for", "--as", "h"});
  EXPECT_EQ(voted.status, 0) << voted.err;
  EXPECT_EQ(service.last_request().header("x-tamsy-act-as"), "h");
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST_F(WriteOutcome, AStatusLineWithExtraBlanksStillCarriesAGoodReply) {
  FakeReply spaced = FakeReply::json(200, R"({"username":"ann"})");
  spaced.status_line = "HTTP/1.1  200 OK";
  service.on("GET", "/internal/whoami", spaced);
  OrvelRun r = run({"whoami"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("ann"));
}

// Every leg was answered: the end says so, and not that the write may have
// been applied.
TEST_F(WriteOutcome, RedirectsEndAtTheLimitAndReadsFollowThemUpToIt) {
  const std::string deleted = "/v1/repos/o/r/delete";
  service.on("POST", deleted, FakeReply::redirect(307, deleted));
  OrvelRun looped = run({"tdrl", "repo", "delete", "--confirm", "o/r", "o/r"});
  EXPECT_EQ(looped.status, 1);
  EXPECT_THAT(looped.err, HasSubstr("gave up after 10 redirects: Tindrel answered 307 with Location " +
                                    service.base_url() + deleted + " once more, and the POST was not sent there"));
  EXPECT_THAT(looped.err, Not(HasSubstr("may have")));
  EXPECT_EQ(sent("POST", deleted), 11u);

  // Ten hops along the origin are followed, by a read as before.
  for (int hop = 1; hop < 9; ++hop)
    service.on("GET", "/hop/" + std::to_string(hop), FakeReply::redirect(302, "/hop/" + std::to_string(hop + 1)));
  service.on("GET", "/hop/9", FakeReply::redirect(302, "/internal/whoami"));
  service.on("GET", "/internal/whoami", FakeReply::redirect(301, "/hop/1"));
  service.on("GET", "/internal/whoami-moved", FakeReply::json(200, R"({"username":"ann"})"));
  OrvelRun read_loop = run({"whoami"});
  EXPECT_EQ(read_loop.status, 1);
  EXPECT_THAT(read_loop.err, HasSubstr("gave up after 10 redirects"));
  service.on("GET", "/hop/9", FakeReply::redirect(302, "/internal/whoami-moved"));
  OrvelRun read = run({"whoami"});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_THAT(read.out, HasSubstr("ann"));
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

}  // namespace
}  // namespace orvel::testing
