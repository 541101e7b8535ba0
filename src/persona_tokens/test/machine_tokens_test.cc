// The two lookups the persona verbs share: which persona a token listing is
// for, and a persona's id from the user's list by its slug.

#include "src/persona_tokens/machine_tokens.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "src/client/test/client_fixture.h"

namespace orvel {
namespace {

using testing::EnvSandbox;
using testing::FakeReply;

// Each case sets or unsets ORVEL_AGENT before calling, so no case sees the previous case's agent;
// a blank or empty argument falls through to the agent, and " beta " then yields "beta".
TEST(TokenListSlug, TakesTheTrimmedArgumentElseTheAgent) {
  EnvSandbox sandbox;
  struct Case {
    const char* what;
    std::optional<std::string> arg;
    std::optional<std::string> agent;  // ORVEL_AGENT; absent: unset
    // When `want` is absent the call must fail with the exact "no persona slug" message checked
    // below, as in "blank agent" (" " and "\t" both trim to nothing) and "agent not UTF-8", where
    // the agent is refused outright.
    std::optional<std::string> want;   // absent: the command cannot tell
  };
  const Case cases[] = {
      {"argument", " alpha ", std::nullopt, "alpha"},
      {"argument over the agent", "alpha", "beta", "alpha"},
      {"Unicode white space trimmed", "\xE2\x80\x83" "alpha\t", std::nullopt, "alpha"},
      {"inner space kept", " al pha ", std::nullopt, "al pha"},
      {"blank argument", "  ", " beta ", "beta"},
      {"empty argument", "", "beta", "beta"},
      {"no argument", std::nullopt, "beta", "beta"},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
      {"blank agent", " ", "\t", std::nullopt},
      {"agent not UTF-8", std::nullopt, "b\xFF", std::nullopt},
  };
  // The first pass leaves ORVEL_TOKEN as the sandbox has it; the second sets it to "tok" once and
  // keeps it for every case of that pass.
  for (const char* token : {static_cast<const char*>(nullptr), "tok"}) {
    // An explicit token decides whose credential is used, never whose tokens
    // are listed.
    if (token) EnvSandbox::set("ORVEL_TOKEN", token);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (token ? " with ORVEL_TOKEN" : ""));
      if (c.agent) {
        EnvSandbox::set("ORVEL_AGENT", *c.agent);
      } else {
        EnvSandbox::unset("ORVEL_AGENT");
      }
      Result<std::string> slug = token_list_slug(c.arg);
      if (c.want) {
        ASSERT_TRUE(slug) << slug.error().report();
        EXPECT_EQ(*slug, *c.want);
      } else {
        ASSERT_FALSE(slug);
        EXPECT_EQ(slug.error().message(),
                  "no persona slug: pass one positionally or set ORVEL_AGENT");
      }
    }
  }
}

class PersonaLookup : public ClientFixture {
 protected:
  // Runs the coroutine to completion on the fixture's client, so each case sees a finished result.
  Result<PersonaRef> lookup(std::string slug) {
    ApiClient c = client();
    return block_on([&] { return persona_id_by_slug(c, slug); });
  }
  // Makes the fake auth host answer GET /api/me/personas with this status and JSON body.
  void personas(int status, std::string body) {
    auth.on("GET", "/api/me/personas", FakeReply::json(status, std::move(body)));
  }
};

TEST_F(PersonaLookup, FirstPersonaWithExactlyThatSlugWins) {
  // Entries that are not objects, lack a slug or carry a non-string slug are passed over, so "bot"
  // skips the first five entries and lands on p-1; p-2 shows that a later duplicate slug never
  // wins.
  personas(200, R"([
    "bot", 7, null, {"id": "p-0"},
    {"slug": 5, "id": "p-num"},
    {"slug": " bot", "id": "p-space"},
    {"slug": "Bot", "id": "p-case"},
    {"slug": "bot", "id": "p-1", "display_name": "first"},
    {"slug": "bot", "id": "p-2"},
    {"slug": "odd", "id": 42},
    {"slug": "blank", "id": ""}
  ])");
  struct Case {
    std::string slug;
    std::string id;
  };
  // Matching is exact, with no trimming or case folding, so " bot" and "Bot" find their own
  // entries, and an empty string id stays empty, unlike a numeric one.
  const Case cases[] = {
      {"bot", "p-1"},
      {" bot", "p-space"},
      {"Bot", "p-case"},
      // An id that is not a string gives a placeholder, so the request that
      // follows reaches the service, which reports the failure.
      {"odd", "-"},
      {"blank", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slug);
    Result<PersonaRef> found = lookup(c.slug);
    ASSERT_TRUE(found) << found.error().report();
    EXPECT_EQ(found->id, c.id);
    EXPECT_EQ(found->slug, c.slug);
  }
  // The lookup carries the fixture client's bearer token.
  const testing::RecordedRequest req = auth.last_request();
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.header("authorization"), "Bearer tok-123");
}

TEST_F(PersonaLookup, FailuresSayWhatWasWrong) {
  struct Case {
    int status;
    std::string body;
    std::string slug;
    std::string error;
  };
  // A slug with a trailing space is not trimmed and so is not found; an object that wraps the
  // array, or null, is refused as not an array; a 401 reports the body's message.
  const Case cases[] = {
      {200, R"([{"slug": "bot", "id": "p-1"}])", "bo", "persona not found: bo"},
      {200, R"([{"slug": "bot", "id": "p-1"}])", "bot ", "persona not found: bot "},
      {200, "[]", "bot", "persona not found: bot"},
      {200, R"({"personas": [{"slug": "bot", "id": "p-1"}]})", "bot",
       "unexpected /api/me/personas response: not an array"},
      {200, "null", "bot", "unexpected /api/me/personas response: not an array"},
      {401, R"({"message": "token expired"})", "bot", "the auth host returned 401: token expired"},
      // Only the one status counts as success.
      {201, R"([{"slug": "bot", "id": "p-1"}])", "bot",
       "the auth host returned 201: unexpected response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    personas(c.status, c.body);
    Result<PersonaRef> found = lookup(c.slug);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message(), c.error);
  }
}

}  // namespace
}  // namespace orvel
