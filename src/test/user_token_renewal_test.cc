// How a refused user-token renewal reads: the auth host's own reason when it
// gives one in the agreed shape, its text otherwise.

#include <gtest/gtest.h>

#include "lib/base/json/json.h"
#include "src/user_token_renewal.h"

namespace orvel {
namespace {

// A JSON body's error.message gives the reason. Any other body is trimmed and quoted after "the
// auth host answered", and a blank body says no reason was sent.
TEST(TokenRenewalError, WordsTheRefusal) {
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string message;
  };
  // Statuses 401 and 403 read as a refused stored credential and advise `orvel auth login`, while
  // 500 and 502 read as a failed renewal. token_chain_expired gives the same text under 429 and
  // 401 alike.
  const Case cases[] = {
      {401, R"({"error":{"message":"token revoked"}})",
       "the auth host refused the stored credential (HTTP 401): token revoked; run `orvel auth login`"},
      {403, "  forbidden here \n",
       "the auth host refused the stored credential (HTTP 403): the auth host answered forbidden here; run "
       "`orvel auth login`"},
      {500, " \n", "token renewal failed with HTTP 500: the auth host sent no reason"},
      {502, R"( {"error":"boom"} )", R"(token renewal failed with HTTP 502: the auth host answered {"error":"boom"})"},
      {429, R"({"error":{"message":"token_chain_expired"}})",
       "user-token chain expired (90-day ceiling); the operator must run `orvel auth login` to start a new "
       "chain"},
      {401, R"({"error":{"message":"token_chain_expired"}})",
       "user-token chain expired (90-day ceiling); the operator must run `orvel auth login` to start a new "
       "chain"},
  };
  for (const Case& c : cases) {
    Error e = token_renewal_error(c.status, c.body);
    EXPECT_EQ(e.message(), c.message) << c.body;
    // Each message stands alone, with no causes attached.
    EXPECT_TRUE(e.causes().empty());
  }
}

// Decoding succeeds with a negative expires_at and an unknown extra key. It fails when
// token_prefix is missing or expires_at is 1.5.
TEST(MintedApiToken, EveryKeyIsRequired) {
  EXPECT_TRUE(json::decode_text<MintedApiToken>(
                  R"({"id":"t","token":"x","token_prefix":"p","expires_at":-5,"other":1})")
                  .ok());
  EXPECT_FALSE(json::decode_text<MintedApiToken>(R"({"id":"t","token":"x","expires_at":1})").ok());
  EXPECT_FALSE(
      json::decode_text<MintedApiToken>(R"({"id":"t","token":"x","token_prefix":"p","expires_at":1.5})").ok());
}

}  // namespace
}  // namespace orvel
