/*
 * Checks that serialize_credential writes a Credential as compact JSON and that parse_credential
 * reads one back from an object or a positional array. Each table pairs an input with either the
 * Credential it must yield or the message it must fail with. The serialized text of full() is also
 * fed back to the parser as one of the accepted forms, so every member is checked in a round trip.
 */
#include "src/config/credential.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvel {
namespace {

using ::testing::StartsWith;

// Sets all seven members, so it is both the largest expected serialization and a parse target.
Credential full() {
  return Credential{"at", "rt", "https://auth.example", 1700000000, 1800000000, "tok_1", "orv_"};
}

TEST(SerializeCredential, CompactInMemberOrderWithoutAbsentMembers) {
  // Leaves the optional members unset and access_expires_at at its default. The expected text
  // shows that unset members are left out, while access_expires_at is still written, as 0.
  Credential hand_set;
  hand_set.access_token = "t";
  hand_set.auth_base_url = "https://auth.example";
  EXPECT_EQ(serialize_credential(hand_set),
            R"({"access_token":"t","auth_base_url":"https://auth.example","access_expires_at":0})");
  EXPECT_EQ(serialize_credential(full()),
            R"({"access_token":"at","refresh_token":"rt","auth_base_url":"https://auth.example",)"
            R"("access_expires_at":1700000000,"refresh_expires_at":1800000000,"token_id":"tok_1","token_prefix":"orv_"})");
  Credential escaped = hand_set;
  escaped.access_token = "q\"b\\c\n\x1f\x7f";
  EXPECT_EQ(serialize_credential(escaped),
            "{\"access_token\":\"q\\\"b\\\\c\\n\\u001f\\u007f\",\"auth_base_url\":\"https://auth.example\","
            "\"access_expires_at\":0}");
}

TEST(ParseCredential, AcceptedForms) {
  // Only the members that may not be omitted are set, with access_expires_at 0.
  Credential minimal{"t", std::nullopt, "a", 0, std::nullopt, std::nullopt, std::nullopt};
  // The second case shows null reads the same as an absent optional member. The third shows that
  // names are case-sensitive, so "Access_token" is skipped as unknown and never type-checked, and
  // that nested unknown values and surrounding white space are passed over. The array forms are
  // positional in member order, and may stop after the fourth element. The last case shows that
  // empty strings and the largest u64 are accepted.
  const std::pair<std::string, Credential> cases[] = {
      {serialize_credential(full()), full()},
      {R"({"access_token":"t","refresh_token":null,"auth_base_url":"a","access_expires_at":0,"token_id":null})", minimal},
      {" {\n \"access_expires_at\" : 0 ,\"Access_token\":1, \"extra\": {\"deep\": [null]}, \"auth_base_url\":\"a\","
       "\"access_token\":\"t\"}\n\t",
       minimal},
      {R"(["t",null,"a",0])", minimal},
      {R"(["at","rt","https://auth.example",1700000000,1800000000,"tok_1","orv_"])", full()},
      {R"({"access_token":"","auth_base_url":"","access_expires_at":18446744073709551615})",
       Credential{"", std::nullopt, "", 18446744073709551615ULL, std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    Result<Credential> got = parse_credential(text);
    // On failure the full error report is printed, so a broken case shows why it was refused.
    ASSERT_TRUE(got) << got.error().report();
    EXPECT_EQ(got.value(), want);
  }
}

TEST(ParseCredential, Refusals) {
  struct Case {
    std::string text;
    std::string error;  // full message, or its start when `prefix`
    bool prefix = false;
  };
  // Missing members are named one at a time, in the order access_token, auth_base_url,
  // access_expires_at. A duplicate or a wrongly typed member is refused as soon as it is read,
  // before any missing-field check, so {"access_token":5} reports the type, not the absent
  // auth_base_url. A number past the u64 range is read as floating point, which is why its message
  // shows 1.8446744073709552e19. An array longer than seven elements is refused as trailing
  // characters.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"{}", "missing field `access_token` at line 1 column 2"},
      {R"(["abc"])", "invalid length 2, expected struct Credential with 7 elements at line 1 column 7"},
      {R"([])", "invalid length 0, expected struct Credential with 7 elements", true},
      {R"(["t",null])", "invalid length 2, expected struct Credential with 7 elements", true},
      {R"(["t",null,"a"])", "invalid length 3, expected struct Credential with 7 elements", true},
      {R"("orv_token")", "invalid type: string \"orv_token\", expected struct Credential", true},
      {"null", "invalid type: null, expected struct Credential", true},
      {R"({"ACCESS_TOKEN":"t","auth_base_url":"a","access_expires_at":0})", "missing field `access_token`", true},
      {R"({"access_token":"t","access_expires_at":0})", "missing field `auth_base_url`", true},
      {R"({"access_token":"t","auth_base_url":"a"})", "missing field `access_expires_at`", true},
      {R"({"access_token":"t","access_token":"u"})", "duplicate field `access_token`", true},
      {R"({"token_prefix":null,"token_prefix":null})", "duplicate field `token_prefix`", true},
      {R"({"access_token":5})", "invalid type: integer `5`, expected a string", true},
      {R"({"access_token":null})", "invalid type: null, expected a string", true},
      {R"({"access_expires_at":-1})", "invalid value: integer `-1`, expected u64", true},
      {R"({"refresh_expires_at":-1})", "invalid value: integer `-1`, expected u64", true},
      {R"({"access_expires_at":1.0})", "invalid type: floating point `1.0`, expected u64", true},
      {R"({"access_expires_at":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64", true},
      {R"({"access_expires_at":null})", "invalid type: null, expected u64", true},
      {R"(["t",null,"a",0,null,null,null,null])", "trailing characters", true},
      {R"(["t",null,"a",0,])", "trailing comma", true},
      {serialize_credential(full()) + " x", "trailing characters", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Credential> got = parse_credential(c.text);
    ASSERT_FALSE(got);
    // Each refusal is one message with no chained cause beneath it.
    ASSERT_EQ(got.error().chain().size(), 1u);
    if (c.prefix) {
      // In prefix mode the position text is required, but the column number itself is not
      // compared.
      EXPECT_THAT(got.error().message(), StartsWith(c.error + " at line 1 column "));
    } else {
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace orvel
