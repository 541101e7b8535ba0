// `persona browse`'s page and instructions, and the revoke of a persona's
// merge grant, against loopback fakes of the hosted services.

#include "src/persona/persona_browse.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "src/client/test/client_fixture.h"
#include "test/support/fake_auth_host.h"

namespace orvel {
namespace {

using testing::FakeReply;

// Every successful browse ends with this exact text, after the URL line and any launch lines; each
// test compares the whole output, so a change in the printed wording must be made here too.
const std::string kInstructions =
    "The page shows an approval code. The parent user approves it with:\n\n"
    "    orvel persona browse-approve <code> --persona <slug>\n\n"
    "Once approved, that browser is signed in as the persona.\n";

// Binary mode keeps the bytes exactly as the browser stub or the launch log wrote them, so a
// newline check is exact.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test starts with no launch log and ORVEL_BROWSER set to "none"; tests that want a launch
// set their own browser and log over this default.
class PersonaBrowse : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    ::unsetenv("ORVEL_BROWSER_LAUNCH_LOG");
    testing::EnvSandbox::set("ORVEL_BROWSER", "none");
  }
  // Both variables are cleared here so that one test's browser or launch log cannot reach the next
  // test.
  void TearDown() override {
    ::unsetenv("ORVEL_BROWSER");
    ::unsetenv("ORVEL_BROWSER_LAUNCH_LOG");
  }

  /// What `persona browse` prints with this auth base.
  std::string browse(const std::string& auth_base, cli::PersonaBrowseArgs args) {
    // The auth base is set before the call because the printed login URL and its return address
    // are derived from it.
    testing::EnvSandbox::set("ORVEL_AUTH_BASE_URL", auth_base);
    StringOutput out;
    Status done = open_persona_browser_login(client(), args, out);
    // EXPECT rather than ASSERT, so the printed text is still returned and a failed run shows what
    // it printed in the comparison below.
    EXPECT_TRUE(done) << done.error().report();
    return out.text();
  }
};

// Traced cases: a trailing slash on the base is dropped before "/agent-login"; the default return
// address drops a leading "auth." from the host ("auth.example.com/base" returns to
// "example.com/base/") but keeps "x.auth." and other hosts whole; an explicit return address is
// form-encoded, with space as '+', '~' as %7E and "*-._" left bare; an empty one stays empty
// rather than falling back to the default.
TEST_F(PersonaBrowse, PrintsTheLoginPageAndTheInstructions) {
  struct Case {
    const char* what;
    const char* auth_base;
    std::optional<std::string> return_to;
    const char* url;
  };
  const Case cases[] = {
      {"auth. host: the bare domain", "https://auth.example.com/", std::nullopt,
       "https://auth.example.com/agent-login?return_to=https%3A%2F%2Fexample.com%2F"},
      {"path kept after the domain", "https://auth.example.com/base", std::nullopt,
       "https://auth.example.com/base/agent-login?return_to=https%3A%2F%2Fexample.com%2Fbase%2F"},
      {"another host: the base itself", "https://login.example.com", std::nullopt,
       "https://login.example.com/agent-login?return_to=https%3A%2F%2Flogin.example.com%2F"},
      {"auth. not at the host's start", "https://x.auth.example.com", std::nullopt,
       "https://x.auth.example.com/agent-login?return_to=https%3A%2F%2Fx.auth.example.com%2F"},
      {"return address encoded", "https://auth.example.com",
       "https://example.com/a b?x=1&y=~z*-._",
       "https://auth.example.com/agent-login?return_to="
       "https%3A%2F%2Fexample.com%2Fa+b%3Fx%3D1%26y%3D%7Ez*-._"},
      {"return address used as typed", "https://auth.example.com", "",
       "https://auth.example.com/agent-login?return_to="},
      {"bytes beyond ASCII", "https://auth.example.com", "/caf\xC3\xA9",
       "https://auth.example.com/agent-login?return_to=%2Fcaf%C3%A9"},
  };
  // With no_open every case is only printed, so nothing is launched and the output is the URL line
  // followed directly by the instructions.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(browse(c.auth_base, {.return_to = c.return_to, .no_open = true}),
              std::string(c.url) + "\n" + kInstructions);
  }
}

TEST_F(PersonaBrowse, OpensTheBrowserUnlessNoOpen) {
  // "/bin/false" as the browser would fail if it were run; with the launch log set, the tests
  // below show the URL reached the log instead.
  const std::filesystem::path log = sandbox.root() / "launches";
  // The launch log takes the URL in place of any browser.
  testing::EnvSandbox::set("ORVEL_BROWSER", "/bin/false");
  testing::EnvSandbox::set("ORVEL_BROWSER_LAUNCH_LOG", log.string());
  const std::string url =
      "https://auth.example.com/agent-login?return_to=https%3A%2F%2Fexample.com%2F";

  EXPECT_EQ(browse("https://auth.example.com", {.no_open = true}), url + "\n" + kInstructions);
  // With no_open nothing is launched, so the log file is never even created.
  EXPECT_FALSE(std::filesystem::exists(log));

  // Without no_open, "Opening browser..." sits between the URL and the instructions, and the log
  // holds that one URL line.
  EXPECT_EQ(browse("https://auth.example.com", {}),
            url + "\nOpening browser...\n" + kInstructions);
  EXPECT_EQ(read_file(log), url + "\n");
}

TEST_F(PersonaBrowse, TheBrowserFetchesThePage) {
  // The stub writes the arguments it got to args_log and requests the page, so this test sees both
  // the launch and the request that followed.
  const std::string stub = (sandbox.root() / "browser").string();
  const std::string args_log = (sandbox.root() / "browser-args").string();
  testing::write_browser_stub(stub, args_log);
  testing::EnvSandbox::set("ORVEL_BROWSER", stub);
  auth.on("GET", "/agent-login", FakeReply::text(200, "code"));

  // Both trailing slashes of the base are dropped, giving a single slash before "agent-login".
  const std::string printed = browse(auth.base_url() + "//", {.return_to = "https://example.com/x y"});
  const std::string url = auth.base_url() + "/agent-login?return_to=https%3A%2F%2Fexample.com%2Fx+y";
  EXPECT_EQ(printed, url + "\nOpening browser...\n" + kInstructions);
  EXPECT_EQ(read_file(args_log), url + "\n");
  // The request the fake auth host recorded carries the same encoded query, so the '+' for the
  // space survives a real request.
  const testing::RecordedRequest page = auth.last_request();
  EXPECT_EQ(page.path, "/agent-login");
  EXPECT_EQ(page.query, "return_to=https%3A%2F%2Fexample.com%2Fx+y");
}

TEST_F(PersonaBrowse, ABrowserThatFailsStillLeavesTheInstructions) {
  // "fail" makes the launch fail; the command still succeeds (browse checks the status) and still
  // prints the instructions after the failure line.
  testing::EnvSandbox::set("ORVEL_BROWSER", "fail");
  const std::string url =
      "https://auth.example.com/agent-login?return_to=https%3A%2F%2Fexample.com%2F";
  EXPECT_EQ(browse("https://auth.example.com", {}),
            url + "\nOpening browser...\nBrowser did not open: browser launch failed\n" +
                kInstructions);
}

class MergeGrantRevoke : public ClientFixture {
 protected:
  Status revoke(std::string persona, StringOutput& out) {
    // The client is copied into a local before block_on so the lambda captures a stable object;
    // the arguments are owner "acme", repo "api" and operation id "op-9", which becomes the
    // Idempotency-Key below.
    ApiClient c = client();
    return block_on([&] {
      return send_merge_grant_request(c, "acme", "api", std::move(persona), "op-9", out);
    });
  }
};

TEST_F(MergeGrantRevoke, DeletesWithoutABodyAndPrintsRevoked) {
  // The persona "p 1" goes into the path as one segment with the space encoded as %20, unlike the
  // '+' of a query string.
  tindrel.on("DELETE", "/v1/repos/acme/api/persona-merge-grants/p%201", FakeReply::text(204, ""));
  StringOutput out;
  Status done = revoke("p 1", out);
  ASSERT_TRUE(done) << done.error().report();
  EXPECT_EQ(out.text(), "{\n  \"status\": \"revoked\"\n}\n");

  const testing::RecordedRequest sent = tindrel.last_request();
  EXPECT_EQ(sent.method, "DELETE");
  // The bearer token "tok-123" comes from ClientFixture's setup, not from this test.
  EXPECT_EQ(sent.header("authorization"), "Bearer tok-123");
  EXPECT_EQ(sent.header("idempotency-key"), "op-9");
  // With no body there is no content type either.
  EXPECT_EQ(sent.header("content-type"), std::nullopt);
  EXPECT_EQ(sent.body, "");
}

// The revocation's record is the program's own, so any success status makes
// it, whatever the reply holds; a failure prints nothing.
TEST_F(MergeGrantRevoke, AnySuccessIsARevoke) {
  struct Case {
    FakeReply reply;
    // nullptr means the case must succeed and print the program's own "revoked" record.
    const char* error;  // none: revoked
  };
  const Case cases[] = {
      {FakeReply::json(200, R"({"status": "revoked"})"), nullptr},
      {FakeReply::json(202, R"({"message": "queued"})"), nullptr},
      {FakeReply::json(404, R"({"error": "no grant"})"), "Tindrel API returned 404: no grant"},
      {FakeReply::text(500, "boom"), "Tindrel API returned 500: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.status);
    // Each case registers its reply on the same route before the call, so the revoke below
    // receives that case's reply.
    tindrel.on("DELETE", "/v1/repos/acme/api/persona-merge-grants/p1", c.reply);
    StringOutput out;
    Status done = revoke("p1", out);
    if (!c.error) {
      ASSERT_TRUE(done) << done.error().message();
      EXPECT_EQ(out.text(), "{\n  \"status\": \"revoked\"\n}\n");
      continue;
    }
    ASSERT_FALSE(done) << c.error;
    EXPECT_EQ(done.error().message(), c.error);
    EXPECT_EQ(out.text(), "");
  }
}

// The service read the DELETE before the connection ended: it may have
// acted on it, and the one DELETE is all it received.
TEST_F(MergeGrantRevoke, ADeleteWithoutAReplyMayHaveBeenApplied) {
  FakeReply hang_up;
  hang_up.close_without_reply = true;
  tindrel.on("DELETE", "/v1/repos/acme/api/persona-merge-grants/p1", hang_up);
  StringOutput out;
  Status done = revoke("p1", out);
  ASSERT_FALSE(done);
  // The message says the service may have acted on the DELETE rather than reporting that nothing
  // happened.
  EXPECT_NE(done.error().message().find("so Tindrel may have applied it"), std::string::npos) << done.error().report();
  // A count of one shows the DELETE was not sent again after the connection ended.
  EXPECT_EQ(tindrel.request_count(), 1u);
  EXPECT_EQ(out.text(), "");
}

}  // namespace
}  // namespace orvel
