// The wording of a refused renewal of the user's token.

#include "src/sign_in/user_token.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace orvel {
namespace {

TEST(TokenRenewalError, WordsEachShapeOfRefusal) {
  struct Case {
    std::uint16_t status;
    const char* body;
    const char* message;
  };
  for (const Case& c : {
           Case{401, R"({"error":{"message":"gone"}})",
                "the auth host refused the stored credential (HTTP 401): gone; run `orvel auth login`"},
           Case{200, R"({"error":{"message":"token_chain_expired"}})",
                "user-token chain expired (90-day ceiling); the operator must run `orvel auth login` "
                "to start a new chain"},
           Case{500, " \n\t", "token renewal failed with HTTP 500: the auth host sent no reason"},
           Case{403, "  denied\n", "the auth host refused the stored credential (HTTP 403): the auth "
                                   "host answered denied; run `orvel auth login`"},
           Case{418, R"( {"error":"x"} )", R"(token renewal failed with HTTP 418: the auth host answered {"error":"x"})"},
           Case{400, R"({"error":{"message":5}})",
                R"(token renewal failed with HTTP 400: the auth host answered {"error":{"message":5}})"},
       }) {
    Error e = token_renewal_error(c.status, c.body);
    EXPECT_EQ(e.message(), c.message);
    EXPECT_TRUE(e.causes().empty());
  }
}

}  // namespace
}  // namespace orvel
