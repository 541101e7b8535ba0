/*
 * Tests request_git_cert against the auth fake. A request posts the public key as JSON to the path
 * it is given and reads back a certificate record, either as an object or as an array. Any other
 * reply becomes one error with no causes. Each test registers a reply with on, makes the request,
 * then checks the record or the recorded request.
 */
#include "src/client/git_cert.h"

#include <gmock/gmock.h>

#include "src/client/test/client_fixture.h"

namespace orvel {
namespace {

using ::testing::StartsWith;

class GitCertTest : public ClientFixture {
 protected:
  // Builds a new client from the fixture's environment, so every request carries the default
  // token.
  Result<IssuedGitCert> request(RequestPath path = {"api", "me", "machine-cert"}) {
    ApiClient c = client();
    return block_on([&] { return request_git_cert(c, path, "ssh-ed25519 AAAAC3Nz me@host"); });
  }
};

TEST_F(GitCertTest, PostsThePublicKeyAndReadsTheCertificate) {
  auth.on("POST", "/api/me/personas/p-1/machine-cert",
          testing::FakeReply::json(200, R"({"certificate":"ssh-ed25519-cert-v01 AAA","expires_at":1767225600,"serial":7})"));
  auto cert = request({"api", "me", "personas", "p-1", "machine-cert"});
  ASSERT_TRUE(cert) << cert.error().report();
  EXPECT_EQ(cert->certificate, "ssh-ed25519-cert-v01 AAA");
  EXPECT_EQ(cert->expires_at, 1767225600);

  testing::RecordedRequest req = auth.last_request();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.body, R"({"public_key":"ssh-ed25519 AAAAC3Nz me@host"})");
  // No idempotency key is sent with this post.
  EXPECT_EQ(req.header("idempotency-key"), std::nullopt);
  EXPECT_EQ(req.header("authorization"), "Bearer tok-123");
}

TEST_F(GitCertTest, AcceptsTheArrayFormOfTheRecord) {
  // An array is read by position: certificate first, then expiry, which may be negative.
  auth.on("POST", "/api/me/machine-cert", testing::FakeReply::json(200, R"(["cert",-5])"));
  auto cert = request();
  ASSERT_TRUE(cert) << cert.error().report();
  EXPECT_EQ(cert->expires_at, -5);
}

TEST_F(GitCertTest, WordsEveryReplyThatIsNoCertificate) {
  const std::string unreadable = "the auth host returned a git certificate this build cannot read: ";
  struct Case {
    int status;
    std::string body;
    std::string want;
  } cases[] = {
      {200, R"({"certificate":"c"})", unreadable + "missing field `expires_at`"},
      {200, R"({"certificate":"c","expires_at":"1"})", unreadable},
      {200, R"({"certificate":"c","expires_at":1.5})", unreadable},
      {200, R"({"certificate":"c","expires_at":9223372036854775808})", unreadable},
      {200, "", unreadable},
      {403, R"({"message":"persona archived"})", "the auth host returned 403: persona archived"},
      {201, R"({"certificate":"c","expires_at":1})", "the auth host returned 201: unexpected response"},
  };
  // The route is registered again for each case. Any status other than 200, even 201, is worded
  // from the body's message. A 200 with an empty body, a string or fractional expiry, or an expiry
  // past the signed 64-bit range is the unreadable error.
  for (const auto& c : cases) {
    auth.on("POST", "/api/me/machine-cert", testing::FakeReply::json(c.status, c.body));
    auto cert = request();
    ASSERT_FALSE(cert) << c.body;
    EXPECT_THAT(cert.error().message(), StartsWith(c.want)) << c.body;
    EXPECT_TRUE(cert.error().causes().empty());
  }
}

}  // namespace
}  // namespace orvel
