// Reading a minted persona token and writing a mint request: what the auth
// host sends is taken leniently where the token is still usable, strictly
// where it is not.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/base/json/json.h"
#include "src/persona_tokens/mint.h"

namespace orvel {
namespace {

using Json = nlohmann::ordered_json;

// Missing, non-string and non-object cases share one error; only a string token that trims to
// nothing gets the blank-token error.
TEST(ParseMintedToken, RefusesWhatCannotBeUsed) {
  struct Case {
    const char* name;
    Json body;
    const char* error;
  };
  const Case cases[] = {
      {"not an object", Json::array({"tok"}), "mint response missing token"},
      {"no token", Json{{"id", "t"}}, "mint response missing token"},
      {"token not a string", Json{{"token", 5}}, "mint response missing token"},
      {"blank token", Json{{"token", " \n"}}, "mint response carried a blank token"},
  };
  for (const Case& c : cases) {
    Result<MintedPersonaToken> minted = parse_minted_token(c.body);
    ASSERT_FALSE(minted.ok()) << c.name;
    EXPECT_EQ(minted.error().message(), c.error) << c.name;
  }
}

TEST(ParseMintedToken, AnUnusableExpiryIsUnknown) {
  struct Case {
    const char* json;
    std::int64_t expires_at;
  };
  // -5 is clamped to 0 by std::max, while 1.5e9 (not an integer), the quoted string and
  // 9223372036854775808 (one past the largest int64) are not read as integers and fall back to the
  // default 0.
  const Case cases[] = {
      {R"({"token":"t","expires_at":1900000000})", 1900000000},
      {R"({"token":"t","expires_at":-5})", 0},
      {R"({"token":"t","expires_at":1.5e9})", 0},
      {R"({"token":"t","expires_at":"1900000000"})", 0},
      {R"({"token":"t","expires_at":9223372036854775808})", 0},
      {R"({"token":"t"})", 0},
  };
  for (const Case& c : cases) {
    auto body = json::parse_value(c.json);
    ASSERT_TRUE(body.ok()) << c.json;
    Result<MintedPersonaToken> minted = parse_minted_token(*body);
    ASSERT_TRUE(minted.ok()) << c.json;
    EXPECT_EQ(minted->expires_at, c.expires_at) << c.json;
  }
}

TEST(ParseMintedToken, KeepsTheTokenAsSentAndDefaultsTheRest) {
  // The token is kept with its spaces, since only the blank check trims it; the numeric id 3 is
  // not a string and becomes "".
  Result<MintedPersonaToken> minted = parse_minted_token(Json{{"token", " tok "}, {"id", 3}});
  ASSERT_TRUE(minted.ok());
  EXPECT_EQ(minted->token, " tok ");
  EXPECT_EQ(minted->id, "");
  EXPECT_EQ(minted->token_prefix, "");
}

TEST(MachineTokenBody, MembersOnlyWhenGivenInOrder) {
  // Absent options leave their keys out, and ordered_json keeps ttl_days ahead of label in the
  // output.
  EXPECT_EQ(json::to_compact(machine_token_body(std::nullopt, std::nullopt)), "{}");
  EXPECT_EQ(json::to_compact(machine_token_body(30, std::nullopt)), R"({"ttl_days":30})");
  EXPECT_EQ(json::to_compact(machine_token_body(30, "ops box")), R"({"ttl_days":30,"label":"ops box"})");
}

}  // namespace
}  // namespace orvel
