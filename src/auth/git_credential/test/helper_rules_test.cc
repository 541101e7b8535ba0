// The pure decisions of the Git credential helper and its renewal: what a
// request asks for, when a stored credential is renewed, and which identity
// replies a persona renewal accepts.

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/auth/git_credential/git_credential.h"
#include "src/auth/git_credential/renewal.h"

namespace orvel {
namespace {

using Json = nlohmann::ordered_json;

TEST(ParseCredentialRequest, ReadsUpToTheFirstEmptyLine) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> protocol, host;
    std::optional<std::size_t> malformed;
  };
  const Case cases[] = {
      {"empty", "", std::nullopt, std::nullopt, std::nullopt},
      {"plain", "protocol=https\nhost=h\n", "https", "h", std::nullopt},
      {"last host wins", "host=a\nhost=b\nprotocol=https", "https", "b", std::nullopt},
      {"value keeps further equals", "host=a=b\n", std::nullopt, "a=b", std::nullopt},
      {"empty value", "protocol=\n", "", std::nullopt, std::nullopt},
      {"keys are case sensitive", "Host=a\nPROTOCOL=https\n", std::nullopt, std::nullopt, std::nullopt},
      {"first malformed line counts", "protocol=https\nbad\nworse\nhost=h\n", "https", "h", 2},
      {"nothing after the blank line", "host=a\n\nhost=b\nbad\n", std::nullopt, "a", std::nullopt},
      {"CR LF endings", "protocol=https\r\nhost=h\r\n", "https", "h", std::nullopt},
      {"two trailing CRs go", "host=h\r\r\n", std::nullopt, "h", std::nullopt},
      {"a third CR stays", "host=h\r\r\r\n", std::nullopt, "h\r", std::nullopt},
      {"a lone CR ends the request", "host=a\n\r\nhost=b\n", std::nullopt, "a", std::nullopt},
      {"a blank line first ends it at once", "\nhost=a\n", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    CredentialRequest r = parse_credential_request(c.text);
    EXPECT_EQ(r.protocol, c.protocol) << c.name;
    EXPECT_EQ(r.host, c.host) << c.name;
    EXPECT_EQ(r.malformed_line, c.malformed) << c.name;
  }
}

TEST(DecideStoredCredential, RenewsWithinSevenDaysAndRefusesExpired) {
  constexpr std::uint64_t now = 1'800'000'000;
  constexpr std::uint64_t week = 604'800;
  struct Case {
    std::string token;
    std::uint64_t expires;
    StoredCredentialAction action;
  };
  using A = StoredCredentialAction;
  const Case cases[] = {
      {"tok", 0, A::kRenew},               // expiry not stated
      {"tok", now - 1, A::kExpired},
      {"tok", now, A::kExpired},
      {"tok", now + 1, A::kRenew},
      {"tok", now + week, A::kRenew},
      {"tok", now + week + 1, A::kAnswer},
      {" \t", now + 2 * week, A::kExpired},  // blank token, however far its expiry
      {"", 0, A::kExpired},
  };
  for (const Case& c : cases) {
    Credential credential;
    credential.access_token = c.token;
    credential.access_expires_at = c.expires;
    EXPECT_EQ(decide_stored_credential(credential, now), c.action)
        << "token '" << c.token << "' expires " << static_cast<std::int64_t>(c.expires - now);
  }
}

TEST(DecideStoredCredential, ClockBeforeTheEpochCountsAsZero) {
  Credential credential;
  credential.access_token = "tok";
  credential.access_expires_at = 1;
  EXPECT_EQ(decide_stored_credential(credential, 0), StoredCredentialAction::kRenew);
}

TEST(ExpiredCredentialError, NamesTheCommandThatHelps) {
  EXPECT_EQ(expired_credential_error(std::nullopt).message(),
            "the stored credential has expired; run `orvel auth login`");
  EXPECT_EQ(expired_credential_error("rev").message(),
            "no live credential for persona rev; run: orvel persona ensure");
}

TEST(CheckWhoamiPersona, AcceptsOnlyTheExpectedPersona) {
  const std::string base = "https://api.example";
  const std::string a = "https://api.example did not name a persona id for rev; run: orvel persona ensure";
  struct Case {
    const char* name;
    Json reply;
    std::string expected;  // the id, or the error message
    bool ok;
  };
  const Case cases[] = {
      {"array", Json::array(), a, false},
      {"null", Json(), a, false},
      {"no kind", Json{{"persona_slug", "rev"}, {"persona_id", "p"}}, a, false},
      {"kind not a string", Json{{"actor_kind", 1}, {"persona_slug", "rev"}, {"persona_id", "p"}}, a, false},
      {"user kind", Json{{"actor_kind", " user "}, {"persona_slug", "rev"}, {"persona_id", "p"}},
       "the credential stored for persona rev acts as user at https://api.example, not as that persona; "
       "run: orvel persona ensure",
       false},
      {"no slug", Json{{"actor_kind", "persona"}, {"persona_id", "p"}}, a, false},
      {"other slug by case", Json{{"actor_kind", "persona"}, {"persona_slug", "Rev"}, {"persona_id", "p"}},
       "the credential stored for persona rev acts as persona Rev at https://api.example; run: orvel "
       "persona ensure",
       false},
      {"no id", Json{{"actor_kind", "persona"}, {"persona_slug", "rev"}}, a, false},
      {"numeric id", Json{{"actor_kind", "persona"}, {"persona_slug", "rev"}, {"persona_id", 7}}, a, false},
      {"blank id", Json{{"actor_kind", "persona"}, {"persona_slug", "rev"}, {"persona_id", "  "}}, a, false},
      {"all padded", Json{{"actor_kind", " persona "}, {"persona_slug", "\trev "}, {"persona_id", " p-1\n"}},
       "p-1", true},
  };
  for (const Case& c : cases) {
    Result<std::string> id = check_whoami_persona(c.reply, "rev", base);
    ASSERT_EQ(id.ok(), c.ok) << c.name;
    EXPECT_EQ(c.ok ? *id : id.error().message(), c.expected) << c.name;
    if (!c.ok) {
      EXPECT_TRUE(id.error().causes().empty()) << c.name;
    }
  }
  // An address with user information is named without it.
  Result<std::string> id = check_whoami_persona(Json(), "rev", "https://ann:hunter2@api.example/v?k=s");
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error().message(),
            "https://api.example/v did not name a persona id for rev; run: orvel persona ensure");
}

}  // namespace
}  // namespace orvel
