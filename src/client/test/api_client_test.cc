/*
 * Exercises ApiClient against fake services held by the fixture (tindrel, auth, tamsy, quarin).
 * The tests cover routing by path prefix, segment and query encoding, header order and refusal of
 * control bytes, how failures are worded, redirects, uploads, and how unreadable successful writes
 * are recorded or handed over. Each test builds a client from the fixture, drives one awaitable
 * per request through `run` or `block_on`, and checks what the fake service recorded. A helper
 * coroutine drains an event stream's body into one string for the streaming tests.
 */
#include <chrono>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>

#include "lib/base/async/runtime.h"
#include "src/client/event_stream.h"
#include "src/client/test/client_fixture.h"

namespace orvel {
namespace {

using Json = nlohmann::ordered_json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Contains;

// Adds nothing to ClientFixture; naming it lets member pointers such as &ApiClientTest::quarin say
// which fake service a case expects to be reached.
class ApiClientTest : public ClientFixture {};

TEST_F(ApiClientTest, RoutesByTheFirstTwoSegments) {
  // Each case pairs a path with the fixture member that must receive it, so one loop checks every
  // host. The later cases show that routing away from Tindrel needs an exact, case-sensitive
  // prefix: "V1" and a bare "v1" stay on Tindrel, while a bare "api" already goes to the auth
  // host.
  struct Case {
    RequestPath path;
    testing::FakeService ApiClientTest::*service;
    std::string_view received;
  } cases[] = {
      {{"api", "quarin", "threads"}, &ApiClientTest::quarin, "/api/quarin/threads"},
      {{"api", "me"}, &ApiClientTest::auth, "/api/me"},
      {{"api"}, &ApiClientTest::auth, "/api"},
      {{"v1", "tamsy", "me"}, &ApiClientTest::tamsy, "/v1/tamsy/me"},
      {{"v1", "repos", "o", "n", "settings"}, &ApiClientTest::tindrel, "/v1/repos/o/n/settings"},
      {{"internal", "whoami"}, &ApiClientTest::tindrel, "/internal/whoami"},
      {{"V1", "tamsy"}, &ApiClientTest::tindrel, "/V1/tamsy"},
      {{"v1"}, &ApiClientTest::tindrel, "/v1"},
      {{}, &ApiClientTest::tindrel, "/"},
  };
  // One client serves every case, so the host is chosen per request from the path alone.
  ApiClient c = client();
  for (const auto& k : cases) {
    testing::FakeService& service = this->*k.service;
    // Comparing this service's count before and after proves that the expected service, and not
    // merely some service, took the case's one request.
    std::size_t before = service.request_count();
    auto r = run([&] { return c.get(k.path); });
    ASSERT_TRUE(r) << r.error().report();
    ASSERT_EQ(service.request_count(), before + 1) << k.received;
    EXPECT_EQ(service.last_request().path, k.received);
  }
}

// A failure names the service that answered: a refusal of the auth host is
// no trouble with Tindrel.
TEST_F(ApiClientTest, AStatusFailureNamesTheServiceThatAnswered) {
  struct Case {
    RequestPath path;
    testing::FakeService ApiClientTest::*service;
    std::string said;
  } cases[] = {
      {{"v1", "repos"}, &ApiClientTest::tindrel, "Tindrel API returned 404: gone"},
      {{"api", "me", "machine-tokens"}, &ApiClientTest::auth, "the auth host returned 404: gone"},
      {{"v1", "tamsy", "quorums"}, &ApiClientTest::tamsy, "Tamsy returned 404: gone"},
      {{"api", "quarin", "threads"}, &ApiClientTest::quarin, "Quarin returned 404: gone"},
  };
  ApiClient c = client();
  for (const Case& k : cases) {
    std::string received;
    // Rebuilds the path as received by joining the segments with '/'; none of these segments needs
    // escaping, so the joined text matches the route exactly.
    for (const std::string& segment : k.path) received += "/" + segment;
    (this->*k.service).on("GET", received, testing::FakeReply::json(404, R"({"message":"gone"})"));
    auto r = run([&] { return c.get(k.path); });
    ASSERT_TRUE(r) << r.error().report();
    // get hands back the 404 as a response, so the message comes from expect_status. It joins the
    // name of the service that answered with the body's `message`.
    EXPECT_EQ(expect_status(*r, 200).error().message(), k.said);
  }
}

TEST_F(ApiClientTest, EncodesSegmentsAndQueriesSoNothingSplits) {
  ApiClient c = client();
  auto r = run([&] {
    // The space and the '/' and '%' inside segments are escaped so that each stays one segment. In
    // the query value, '&' and '=' are escaped so that the value cannot split into further pairs.
    return c.get_with_query({"v1", "repos", "own er", "a/b", "50%"},
                            {{"q", "a b&c=d"}, {"cursor", "c2"}});
  });
  ASSERT_TRUE(r) << r.error().report();
  testing::RecordedRequest req = tindrel.last_request();
  // Inside a path segment a space is %20, while in the query below it becomes '+'.
  EXPECT_EQ(req.path, "/v1/repos/own%20er/a%2Fb/50%25");
  EXPECT_EQ(req.query, "q=a+b%26c%3Dd&cursor=c2");

  // An empty query list sends no '?' at all, so the recorded query is absent rather than an empty
  // string.
  ASSERT_TRUE(run([&] { return c.get_with_query({"v1", "x"}, {}); }));
  EXPECT_EQ(tindrel.last_request().query, std::nullopt);
}

TEST_F(ApiClientTest, RefusesADotOrEmptySegmentBeforeAnyRequest) {
  ApiClient c = client();
  // A dot segment, a double-dot segment and an empty segment are each refused by delete_. The zero
  // count at the end shows that the refusal happens before anything is sent.
  for (const char* dots : {".", "..", ""}) {
    auto r = run([&] { return c.delete_({"v1", "repos", "o", dots}); });
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message(), HasSubstr("refusing path segment"));
  }
  EXPECT_EQ(tindrel.request_count(), 0u);
}

TEST_F(ApiClientTest, SendsTheHeadersOfAGetAndNothingElse) {
  ApiClient c = client();
  ASSERT_TRUE(run([&] { return c.get({"internal", "whoami"}); }));
  testing::RecordedRequest req = tindrel.last_request();
  EXPECT_EQ(req.method, "GET");
  // The exact order is checked: host, the bearer token, user-agent, accept. A GET carries no
  // content-type and no content-length.
  EXPECT_THAT(req.header_names(), ElementsAre("host", "authorization", "user-agent", "accept"));
  EXPECT_EQ(req.headers[1].first, "authorization");  // lower case on the wire
  EXPECT_EQ(req.header("authorization"), "Bearer tok-123");
  EXPECT_EQ(req.header("user-agent"), "orvel-cli");
  EXPECT_EQ(req.header("accept"), "*/*");
  EXPECT_EQ(req.body, "");
}

TEST_F(ApiClientTest, PostCarriesHeadersInTheirOrder) {
  ApiClient c = client();
  c.set_act_as("helper-bot");
  // Large enough that a default HTTP client would ask "Expect: 100-continue".
  Json body = {{"client_operation_id", "orvel-op-1"}, {"text", std::string(2'000'000, 'x')}};
  auto r = run([&] {
    return c.post_with_headers({"v1", "tamsy", "quorums"}, body, {{"x-extra", "1"}, {"x-extra", "2"}});
  });
  ASSERT_TRUE(r) << r.error().report();
  testing::RecordedRequest req = tamsy.last_request();
  EXPECT_EQ(req.method, "POST");
  // The idempotency key is copied from the body's client_operation_id. Both duplicate extra
  // headers survive in the given order, the act-as header follows them, and content-length comes
  // last.
  EXPECT_THAT(req.header_names(),
              ElementsAre("host", "authorization", "content-type", "idempotency-key", "x-extra", "x-extra",
                          "x-tamsy-act-as", "user-agent", "accept", "content-length"));
  EXPECT_EQ(req.header("content-type"), "application/json");
  EXPECT_EQ(req.header("idempotency-key"), "orvel-op-1");
  EXPECT_EQ(req.header("x-tamsy-act-as"), "helper-bot");
  EXPECT_EQ(req.body, body.dump());  // compact: no spaces, no line breaks
  // Even with a 2,000,000-byte body there is no Expect header, and no accept-encoding is sent.
  EXPECT_THAT(req.header_names(), Not(Contains("expect")));
  EXPECT_THAT(req.header_names(), Not(Contains("accept-encoding")));
}

TEST_F(ApiClientTest, IdempotencyKeyOnlyFromAPlainPostsTopLevelString) {
  ApiClient c = client();
  const Json with_key = {{"client_operation_id", "k-1"}};
  // Only post with a top-level string client_operation_id produces the header. A number, a nested
  // key, an array body, patch and put send none; the delete variant takes its key as an argument
  // instead.
  struct Case {
    std::string_view name;
    std::function<boost::asio::awaitable<Result<ApiResponse>>()> send;
    std::optional<std::string> want;
  } cases[] = {
      {"post", [&] { return c.post({"v1", "x"}, with_key); }, "k-1"},
      {"post numeric", [&] { return c.post({"v1", "x"}, Json{{"client_operation_id", 7}}); }, std::nullopt},
      {"post nested",
       [&] { return c.post({"v1", "x"}, Json{{"inner", {{"client_operation_id", "k"}}}}); }, std::nullopt},
      {"post array", [&] { return c.post({"v1", "x"}, Json::array({"k"})); }, std::nullopt},
      {"patch", [&] { return c.patch({"v1", "x"}, with_key); }, std::nullopt},
      {"put", [&] { return c.put({"v1", "x"}, with_key); }, std::nullopt},
      {"delete with key", [&] { return c.delete_with_idempotency_key({"v1", "x"}, "grant-9"); }, "grant-9"},
  };
  for (const auto& k : cases) {
    auto r = run(k.send);
    ASSERT_TRUE(r) << k.name << ": " << r.error().report();
    EXPECT_EQ(tindrel.last_request().header("idempotency-key"), k.want) << k.name;
  }
  // Indices 4 to 6 are the patch, put and delete cases in table order, since each case made
  // exactly one Tindrel request.
  EXPECT_EQ(tindrel.requests()[4].method, "PATCH");
  EXPECT_EQ(tindrel.requests()[5].method, "PUT");
  EXPECT_EQ(tindrel.requests()[6].method, "DELETE");
}

TEST_F(ApiClientTest, ActAsGoesOnlyToTamsyPaths) {
  ApiClient c = client();
  ASSERT_TRUE(run([&] { return c.get({"v1", "tamsy", "me"}); }));
  // Before set_act_as is called, no act-as header goes out, even to Tamsy.
  EXPECT_EQ(tamsy.last_request().header("x-tamsy-act-as"), std::nullopt);

  c.set_act_as("bot\tone");  // a TAB is a valid header byte
  ASSERT_TRUE(run([&] { return c.get({"v1", "tamsy", "me"}); }));
  EXPECT_EQ(tamsy.last_request().header("x-tamsy-act-as"), "bot\tone");
  // Once set, act-as is still kept off the Quarin paths under /api and off Tindrel's paths.
  ASSERT_TRUE(run([&] { return c.get({"api", "quarin", "threads"}); }));
  EXPECT_EQ(quarin.last_request().header("x-tamsy-act-as"), std::nullopt);
  ASSERT_TRUE(run([&] { return c.get({"v1", "repos"}); }));
  EXPECT_EQ(tindrel.last_request().header("x-tamsy-act-as"), std::nullopt);
}

TEST_F(ApiClientTest, ControlBytesInHeaderValuesAreRefusedBeforeSending) {
  // Every refusal below has the same three-link chain; only the service name in its first link
  // changes.
  auto want = [](std::string service) {
    return std::vector<std::string>{"send " + service + " request", "builder error", "failed to parse header value"};
  };
  ApiClient acting = client();
  // A newline in the act-as value would start a second header, so it is refused. The same client
  // still reaches Tindrel, where act-as is not sent.
  acting.set_act_as("bot\nX-Injected: 1");
  auto refused = run([&] { return acting.get({"v1", "tamsy", "me"}); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(), want("Tamsy"));
  EXPECT_TRUE(run([&] { return acting.get({"v1", "repos"}); }));  // no act-as there

  // A CR LF in the token is refused for Quarin and for the auth host alike, because the
  // authorization header goes to both.
  ApiClient bad_token = client("tok\r\nX-Injected: 1");
  auto r = run([&] { return bad_token.get({"api", "quarin", "threads"}); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), want("Quarin"));
  auto account = run([&] { return bad_token.get({"api", "me"}); });
  ASSERT_FALSE(account);
  EXPECT_EQ(account.error().chain(), want("auth host"));

  ApiClient c = client();
  // A DEL byte in an extra header is refused too, worded for Tindrel.
  auto extra = run([&] { return c.post_with_headers({"v1", "x"}, Json::object(), {{"x-a", "v\x7f"}}); });
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error().chain(), want("Tindrel"));

  // Tindrel is left out of these checks because the acting client did reach it; Tamsy and Quarin
  // saw nothing.
  EXPECT_EQ(tamsy.request_count(), 0u);
  EXPECT_EQ(quarin.request_count(), 0u);
}

TEST_F(ApiClientTest, FailureStatusIsAResponseNotAnError) {
  // A 500 comes back as a successful Result holding the status and the parsed body. Judging the
  // status is left to expect_status and its callers.
  tindrel.on("GET", "/v1/boom", testing::FakeReply::json(500, R"({"error":"down"})"));
  ApiClient c = client();
  auto r = run([&] { return c.get({"v1", "boom"}); });
  ASSERT_TRUE(r) << r.error().report();
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body["error"], "down");
}

TEST_F(ApiClientTest, TransportFailuresNameTheStepThatFailed) {
  testing::FakeReply closed;
  closed.close_without_reply = true;
  tindrel.on("GET", "/v1/closed", closed);
  testing::FakeReply cut = testing::FakeReply::json(200, R"({"items":[1,2,3]})");
  // Cutting the body after 5 bytes lets the status and headers arrive, so the failure is worded as
  // a read instead of a send.
  cut.cut_body_after = 5;
  tindrel.on("GET", "/v1/cut", cut);
  ApiClient c = client();

  auto sent = run([&] { return c.get({"v1", "closed"}); });
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message(), "send Tindrel request");
  // The cause names the full URL, base and path together.
  EXPECT_EQ(sent.error().causes().at(0), "error sending request for url (" + tindrel.base_url() + "/v1/closed)");

  auto read = run([&] { return c.get({"v1", "cut"}); });
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "read Tindrel response");

  int port;
  {
    // Once this scope ends, the fake service is gone and its port has no listener, so connecting
    // to it fails; the environment points the base URL there.
    testing::FakeService gone;
    port = gone.port();
  }
  testing::EnvSandbox::set("ORVEL_BASE_URL", "http://127.0.0.1:" + std::to_string(port));
  ApiClient unreachable = client();
  auto refused = run([&] { return unreachable.get({"v1", "x"}); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain().at(0), "send Tindrel request");
  EXPECT_EQ(refused.error().chain().at(1),
            "error sending request for url (http://127.0.0.1:" + std::to_string(port) + "/v1/x)");
}

TEST_F(ApiClientTest, AnUnusableBaseUrlIsReportedByTheFirstRequestThatNeedsIt) {
  // A bad Quarin base URL neither stops the client from being built nor blocks Tindrel. Only the
  // first Quarin request fails, worded as parsing the base URL.
  testing::EnvSandbox::set("ORVEL_QUARIN_BASE_URL", "not a url");
  ApiClient c = client();
  EXPECT_TRUE(run([&] { return c.get({"v1", "x"}); }));
  auto r = run([&] { return c.get({"api", "quarin", "threads"}); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "parse Orvel base URL");
}

// A service request's headers (the token, the handle it acts as) are for
// its service: it follows a redirect only within the origin it was sent to.
TEST_F(ApiClientTest, RedirectsNeverCarryTheTokenToAnotherHost) {
  testing::FakeService elsewhere;
  // A relative 307 stays on Tindrel's origin. The two 302s lead to another service, one spelled by
  // address and one by the name localhost, and both must be refused.
  tindrel.on("GET", "/v1/same", testing::FakeReply::redirect(307, "/v1/landed"));
  tindrel.on("GET", "/v1/away", testing::FakeReply::redirect(302, elsewhere.base_url() + "/v1/landed"));
  tindrel.on("GET", "/v1/away-by-name",
             testing::FakeReply::redirect(302, "http://localhost:" + std::to_string(elsewhere.port()) + "/v1/n"));
  ApiClient c = client();

  ASSERT_TRUE(run([&] { return c.get({"v1", "same"}); }));
  EXPECT_EQ(tindrel.last_request().path, "/v1/landed");
  // The followed same-origin redirect still carries the token.
  EXPECT_EQ(tindrel.last_request().header("authorization"), "Bearer tok-123");

  for (const char* path : {"away", "away-by-name"}) {
    auto r = run([&] { return c.get({"v1", path}); });
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().message(), "send Tindrel request");
    EXPECT_THAT(r.error().causes().at(0), HasSubstr("refusing to follow a redirect from " + tindrel.base_url()));
  }
  // The other service saw no request, so the refusal comes before the redirect is followed.
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

// A 3xx that leads nowhere is the reply, body and all.
TEST_F(ApiClientTest, ARedirectStatusWithoutALocationIsTheReply) {
  testing::FakeReply choose = testing::FakeReply::json(300, R"({"message":"choose"})");
  // The status line has two spaces before the code, so the reply must still be read as a 300.
  choose.status_line = "HTTP/1.1  300 Multiple Choices";
  tindrel.on("GET", "/v1/choices", choose);
  ApiClient c = client();
  auto r = run([&] { return c.get({"v1", "choices"}); });
  ASSERT_TRUE(r) << r.error().report();
  EXPECT_EQ(r->status, 300);
  EXPECT_EQ(r->body, Json({{"message", "choose"}}));
  // Exactly one request was made: a 300 with no Location is taken as the reply, not followed.
  EXPECT_EQ(tindrel.request_count(), 1u);
}

TEST_F(ApiClientTest, UploadsAFileAsItIs) {
  auto file = sandbox.root() / "orvel-linux-x86_64.tar.gz";
  // The explicit length of 10 keeps the embedded NUL, so the upload must send the file byte for
  // byte, CR LF included.
  const std::string bytes("\x1f\x8b\0binary\r\n", 10);
  testing::EnvSandbox::write(file, bytes);
  ApiClient c = client();
  // Act-as is set here, yet the header list below shows it is not sent to a Tindrel path.
  c.set_act_as("ignored-off-tamsy");
  auto r = run([&] { return c.upload_artifact({"v1", "repos", "o", "n", "releases", "1", "artifacts"},
                                              "linux-x86_64", file.string()); });
  ASSERT_TRUE(r) << r.error().report();
  testing::RecordedRequest req = tindrel.last_request();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.body, bytes);
  EXPECT_THAT(req.header_names(), ElementsAre("host", "authorization", "x-tindrel-platform",
                                              "x-tindrel-filename", "user-agent", "accept", "content-length"));
  // The filename header carries only the file's last path component.
  EXPECT_EQ(req.header("x-tindrel-filename"), "orvel-linux-x86_64.tar.gz");

  auto missing = run([&] { return c.upload_artifact({"v1", "x"}, "p", (sandbox.root() / "nope").string()); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "read " + (sandbox.root() / "nope").string());
  // The cause keeps the operating system's error code, as the read of a missing file reports it.
  EXPECT_THAT(missing.error().causes().at(0), HasSubstr("(os error 2)"));

  // A path ending in ".." has no file name, so the upload is refused with its own message.
  auto nameless = run([&] { return c.upload_artifact({"v1", "x"}, "p", sandbox.root().string() + "/.."); });
  ASSERT_FALSE(nameless);
  EXPECT_EQ(nameless.error().message(), "upload file must have a UTF-8 filename");

  testing::FakeReply closed;
  closed.close_without_reply = true;
  tindrel.on("POST", "/v1/dead", closed);
  auto dropped = run([&] { return c.upload_artifact({"v1", "dead"}, "p", file.string()); });
  ASSERT_FALSE(dropped);
  // The connection closed after the upload went out, so the error warns that Tindrel may have
  // applied it.
  EXPECT_THAT(dropped.error().message(), HasSubstr("so Tindrel may have applied it"));

  int port;
  {
    testing::FakeService gone;
    port = gone.port();
  }
  testing::EnvSandbox::set("ORVEL_BASE_URL", "http://127.0.0.1:" + std::to_string(port));
  ApiClient unreachable = client();
  auto unsent = run([&] { return unreachable.upload_artifact({"v1", "x"}, "p", file.string()); });
  ASSERT_FALSE(unsent);
  // When no connection opens at all, the message is the bare send failure, without the
  // may-have-applied warning.
  EXPECT_EQ(unsent.error().message(), "send Tindrel artifact upload");
}

// The service applied a write it answered with a success, whatever follows:
// a reply that cannot be read is recorded for the command to tell, once.
TEST_F(ApiClientTest, AnAcceptedWriteWhoseReplyCannotBeReadIsRecorded) {
  testing::FakeReply cut = testing::FakeReply::json(201, R"({"id":"x1"})");
  // The body is cut after 4 bytes of a 201; with the plain-text 200 below, these are two
  // successful writes whose bodies cannot be read as JSON.
  cut.cut_body_after = 4;
  tindrel.on("POST", "/v1/cut", cut);
  tindrel.on("POST", "/v1/text", testing::FakeReply::text(200, "done"));
  tindrel.on("GET", "/v1/text", testing::FakeReply::text(200, "done"));
  tindrel.on("POST", "/v1/refused", testing::FakeReply::text(500, "down"));
  ApiClient c = client();
  // The copy shares the record of unread replies with c: what c's post records, the copy can take.
  ApiClient copy = c;

  for (const char* path : {"cut", "text"}) {
    auto r = run([&] { return c.post({"v1", path}, Json::object()); });
    ASSERT_FALSE(r) << path;
    // Context is added on top of the failure, so take_unread_reply must still recognize it when it
    // is wrapped.
    const Error failure = r.error().context("what the command was doing");
    std::optional<UnreadReply> unread = copy.take_unread_reply(failure);
    ASSERT_TRUE(unread) << path;
    EXPECT_THAT(unread->accepted, HasSubstr("Tindrel accepted POST " + tindrel.base_url() + "/v1/" + path));
    // Taking the record once clears it, so the original client finds nothing after the copy took
    // it.
    EXPECT_FALSE(c.take_unread_reply(failure));
  }

  // A GET answered the same way is a plain parse failure with nothing recorded, since a read
  // applies nothing.
  auto read = run([&] { return c.get({"v1", "text"}); });
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "parse HTTP 200 OK JSON body");
  EXPECT_FALSE(c.take_unread_reply(read.error()));
  auto refused = run([&] { return c.post({"v1", "refused"}, Json::object()); });
  // A refused write is a response carrying its status, not a failure.
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 500);
}

// A command whose writes are answered with no record needs nothing of their
// replies: an unreadable success is handed over as a reply without a body,
// saying why, never as a failure; a read, a refusal and a readable reply stay
// what they were.
TEST_F(ApiClientTest, AWriteWithoutRecordTakesAnUnreadableSuccessAsAReplyWithoutBody) {
  testing::FakeReply cut = testing::FakeReply::json(200, R"({"status":"done"})");
  // The same kinds of unreadable successes as before, but on a client told that its writes expect
  // no record.
  cut.cut_body_after = 4;
  tindrel.on("DELETE", "/v1/cut", cut);
  tindrel.on("POST", "/v1/page", testing::FakeReply::text(202, "<html>done</html>"));
  tindrel.on("POST", "/v1/said", testing::FakeReply::json(200, R"({"status":"already"})"));
  tindrel.on("GET", "/v1/page", testing::FakeReply::text(200, "<html>done</html>"));
  tindrel.on("POST", "/v1/refused", testing::FakeReply::text(500, "down"));
  ApiClient c = client();
  // The setting is made before the copy, and the copy keeps it: the requests below go through the
  // copy.
  c.set_writes_without_record(true);
  ApiClient copy = c;

  auto deleted = run([&] { return copy.delete_({"v1", "cut"}); });
  auto posted = run([&] { return copy.post({"v1", "page"}, Json::object()); });
  // Both come back as successes with a null body, empty text, and the parse error kept in unread.
  for (auto* r : {&deleted, &posted}) {
    ASSERT_TRUE(*r) << r->error().report();
    EXPECT_TRUE((*r)->body.is_null());
    EXPECT_EQ((*r)->text, "");
    ASSERT_TRUE((*r)->unread);
  }
  EXPECT_EQ(deleted->status, 200);
  EXPECT_EQ(posted->status, 202);
  EXPECT_EQ(posted->unread->message(), "parse HTTP 202 Accepted JSON body");

  // A readable reply is parsed as usual, and unread stays empty.
  auto said = run([&] { return c.post({"v1", "said"}, Json::object()); });
  ASSERT_TRUE(said);
  EXPECT_EQ(said->body.value("status", ""), "already");
  EXPECT_FALSE(said->unread);
  // The setting changes only writes, so this GET still fails as a parse error.
  auto read = run([&] { return c.get({"v1", "page"}); });
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "parse HTTP 200 OK JSON body");
  auto refused = run([&] { return c.post({"v1", "refused"}, Json::object()); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 500);
  // A refusal is returned as it always is, with nothing in unread.
  EXPECT_FALSE(refused->unread);
}

TEST_F(ApiClientTest, LoadSendsTheEnvironmentsTokenExactlyAsSet) {
  testing::EnvSandbox::set("ORVEL_TOKEN", " spaced token ");
  // With and without a persona, ORVEL_TOKEN is sent exactly as set, its leading and trailing
  // spaces kept; that is why two spaces follow "Bearer".
  for (std::optional<std::string> persona : {std::optional<std::string>(), std::optional<std::string>("bot")}) {
    auto c = ApiClient::load(persona);
    ASSERT_TRUE(c) << c.error().report();
    ASSERT_TRUE(run([&] { return c->get({"v1", "x"}); }));
    EXPECT_EQ(tindrel.last_request().header("authorization"), "Bearer  spaced token ");
  }
}

TEST(ParseOwnerNameTest, SplitsAtTheOneSlash) {
  // Only the single slash matters. Spaces around either part are kept, while an empty side, no
  // slash or two slashes all fail with one message.
  auto ok = parse_owner_name(" me / repo ");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->first, " me ");
  EXPECT_EQ(ok->second, " repo ");
  for (const char* bad : {"/repo", "me/", "repo", "a/b/c", "/", ""}) {
    auto r = parse_owner_name(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "repository must be in owner/name form");
  }
}

}  // namespace
}  // namespace orvel

namespace orvel {
namespace {

// Opens a stream and appends every piece its body channel delivers until recv yields nothing. The
// first failed piece becomes the result; otherwise the stream is returned beside the body so
// callers can check its status.
boost::asio::awaitable<Result<std::pair<EventStream, std::string>>> read_stream(const ApiClient& c,
                                                                                RequestPath path,
                                                                                QueryPairs query = {}) {
  Result<EventStream> stream = co_await c.open_event_stream(std::move(path), std::move(query));
  if (!stream) co_return std::move(stream).error();
  std::string body;
  // recv yields an empty optional when the body ends; each piece it yields is either text or a
  // failure.
  while (std::optional<Result<std::string>> piece = co_await stream->body.recv()) {
    if (!*piece) co_return std::move(*piece).error();
    body += **piece;
  }
  co_return std::pair{std::move(*stream), std::move(body)};
}

TEST_F(ApiClientTest, EventStreamHandsTheBodyOverAsItArrives) {
  // The second chunk is sent 100 ms after the first, and both must arrive joined in order.
  tamsy.on("GET", "/v1/tamsy/quorums/q1/events",
           testing::FakeReply::event_stream({{"event: status\ndata: {\"s\":1}\n\n"},
                                             {"data: {\"s\":2}\n\n", std::chrono::milliseconds(100)}}));
  ApiClient c = client();
  c.set_act_as("bot");
  auto r = block_on([&] { return read_stream(c, {"v1", "tamsy", "quorums", "q1", "events"}); });
  ASSERT_TRUE(r) << r.error().report();
  EXPECT_EQ(r->first.status, 200);
  EXPECT_EQ(r->second, "event: status\ndata: {\"s\":1}\n\ndata: {\"s\":2}\n\n");
  testing::RecordedRequest req = tamsy.last_request();
  EXPECT_EQ(req.header("accept"), "text/event-stream");
  EXPECT_EQ(req.header("authorization"), "Bearer tok-123");
  EXPECT_EQ(req.header("x-tamsy-act-as"), "bot");

  testing::FakeReply closed;
  closed.close_without_reply = true;
  tamsy.on("GET", "/v1/tamsy/dead", closed);
  auto failed = block_on([&] { return read_stream(c, {"v1", "tamsy", "dead"}); });
  ASSERT_FALSE(failed);
  // A stream that cannot be opened is worded as opening it, unlike the send failure of an ordinary
  // request.
  EXPECT_EQ(failed.error().message(), "open Orvel event stream");
}

TEST_F(ApiClientTest, EventStreamSendsItsQueryAndWordsABodyThatBreaksOff) {
  testing::FakeReply cut = testing::FakeReply::event_stream({{"data: 1\n\n"}});
  // The connection drops inside the body after the first event, so the failure comes from the body
  // channel, worded for the Tamsy stream.
  cut.drop_inside_body = true;
  tamsy.on("GET", "/v1/tamsy/quorums/q1/events", cut);
  ApiClient c = client();
  auto r = block_on([&] { return read_stream(c, {"v1", "tamsy", "quorums", "q1", "events"}, {{"from_seq", "-3"}}); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "read the Tamsy event stream");
  // The query value -3 is sent as it is, with no escaping.
  EXPECT_EQ(tamsy.last_request().query, "from_seq=-3");
}

TEST_F(ApiClientTest, AnUnreadEventStreamEndsWhenDropped) {
  tamsy.on("GET", "/v1/tamsy/endless", testing::FakeReply::oversized(testing::FakeReply::kEndless));
  ApiClient c = client();
  // The service sends as fast as it can and nobody reads: the transfer waits
  // for room, and dropping the stream must free it, or the command would
  // never end (its runtime waits for blocking work).
  auto r = block_on([&]() -> boost::asio::awaitable<Result<std::uint16_t>> {
    RequestPath path = {"v1", "tamsy", "endless"};
    Result<EventStream> stream = co_await c.open_event_stream(std::move(path));
    if (!stream) co_return std::move(stream).error();
    // Holding a blocking-pool thread for 300 ms gives the endless transfer time to fill up while
    // nobody reads.
    co_await async::spawn_blocking([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return 0;
    });
    // The stream is dropped when this coroutine returns, and block_on returning at all shows the
    // stalled transfer was let go.
    co_return stream->status;
  });
  ASSERT_TRUE(r) << r.error().report();
  EXPECT_EQ(*r, 200);
}

}  // namespace
}  // namespace orvel
