// The pure pieces of sign-in: the PKCE pair, the authorize URL, masking,
// expiry arithmetic and the whoami lines.

#include <cstdint>
#include <limits>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/auth/auth.h"
#include "src/auth/browser_auth.h"
#include "src/auth/whoami.h"

namespace orvel {
namespace {

// The expected challenge is fixed text, so this checks `pkce_challenge` against a known answer
// rather than against itself.
TEST(Pkce, ChallengeIsTheS256OfTheVerifierText) {
  // Worked out independently (Python's hashlib and base64).
  EXPECT_EQ(pkce_challenge("abcdefghijklmnopqrstuvwxyz0123456789-_ABCDE"),
            "MDKeZnLUftaDNbKvEsEplWNFxhGIFS6CGMSFvX1sw1Y");
}

// Four calls to `new_pkce` yield twelve values, and all must pass the checks below. 43 characters
// is the unpadded URL-safe Base64 length of 32 bytes (256 bits / 6, rounded up).
TEST(Pkce, FreshUrlSafeValuesEveryRun) {
  std::set<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    Result<PkceParams> p = new_pkce();
    ASSERT_TRUE(p);
    for (const std::string* v : {&p->state, &p->verifier, &p->challenge}) {
      EXPECT_EQ(v->size(), 43u);
      EXPECT_EQ(v->find_first_not_of(
                    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                std::string::npos);
      // `seen` spans every run, and `insert(...).second` is false on a repeat. A value repeated
      // across runs, or between the three fields of one run, therefore fails.
      EXPECT_TRUE(seen.insert(*v).second);
    }
    // Ties each challenge to the verifier of the same run, so a mismatched pair fails even when
    // both values look well formed.
    EXPECT_EQ(p->challenge, pkce_challenge(p->verifier));
  }
}

TEST(AuthorizeUrl, SevenPairsInOrderWhateverTheTrailingSlashes) {
  PkceParams p{"st", "ver", "ch"};
  const std::string expected =
      "https://auth.example/base/oauth/authorize?client_id=orvel-cli&response_type=code"
      "&redirect_uri=https%3A%2F%2Fauth.example%2Fbase%2Foauth%2Fcode%2Fcallback"
      "&scope=repo%3Aread+repo%3Awrite+diff%3Awrite+release%3Awrite&code_challenge=ch"
      "&code_challenge_method=S256&state=st";
  // Both bases must give the same URL, so any run of trailing slashes is dropped before the
  // `/oauth/...` paths are appended. The redirect URI is percent-encoded, and the scopes are
  // joined with `+`.
  for (const char* base : {"https://auth.example/base", "https://auth.example/base///"}) {
    Result<std::string> url = authorize_url(base, p);
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, expected);
  }
  // A base that cannot be parsed as a URL is an error, with this exact message.
  Result<std::string> bad = authorize_url("not a url", p);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "parse auth URL");
}

TEST(MaskToken, CountsCharactersNotBytes) {
  struct Case {
    const char* token;
    const char* masked;
  };
  // Six characters or fewer become one `*` each; "abcdef" gives "******". Longer tokens keep the
  // first two and last four characters around "...": "abcdefg" gives "ab...defg". Six `é` are
  // twelve bytes yet still give six stars, and the last case keeps its accented letters whole.
  for (const Case& c : {Case{"", ""}, Case{"abcdef", "******"}, Case{"abcdefg", "ab...defg"},
                        Case{"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "******"},
                        Case{"\u00e9\u00e8cdef\u00e0", "\u00e9\u00e8...def\u00e0"}})
    EXPECT_EQ(mask_token(c.token), c.masked) << c.token;
}

// `kMax - 5` plus 6 would wrap to 0 in plain `uint64_t` arithmetic. Instead, every sum above the
// maximum is pinned to `kMax`.
TEST(ExpiryAfter, SaturatesInsteadOfWrapping) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(expiry_after(100, 20), 120u);
  EXPECT_EQ(expiry_after(100, kMax), kMax);
  EXPECT_EQ(expiry_after(kMax - 5, 5), kMax);
  EXPECT_EQ(expiry_after(kMax - 5, 6), kMax);
}

TEST(RenderWhoami, ReadsOnlyStringMembers) {
  using Json = nlohmann::ordered_json;
  struct Case {
    const char* reply;
    bool no_agent;
    const char* text;
  };
  // The numeric `user_id` 7 is left out. `" persona "` with its spaces does not equal "persona",
  // so that reply renders as a user and its `sign_in_user_id` is ignored. A missing display name
  // or slug shows "?". Replies of `null` and an array read as "unknown".
  for (const Case& c : {
           Case{R"({"username":"ann","actor_kind":"user","user_id":"u1"})", true,
                "Acting as USER ann (no ORVEL_AGENT set).\nTindrel user id: u1"},
           Case{R"({"username":"ann","user_id":7})", false, "Acting as user ann."},
           Case{R"({"username":"ann","actor_kind":" persona ","sign_in_user_id":"o"})", false,
                "Acting as user ann."},
           Case{R"({"actor_kind":"persona","username":"ann"})", false,
                "Acting as persona \"?\" (?) \u2014 owned by ann."},
           Case{R"({"actor_kind":"persona","display_name":"B","persona_slug":"b","username":"ann","user_id":"u2","sign_in_user_id":"u1"})",
                true, "Acting as persona \"B\" (b) \u2014 owned by ann.\nTindrel user id: u2\nOwner sign-in user id: u1"},
           Case{"null", false, "Acting as user unknown."},
           Case{R"(["x"])", true, "Acting as USER unknown (no ORVEL_AGENT set)."},
       })
    EXPECT_EQ(render_whoami(Json::parse(c.reply), c.no_agent), c.text) << c.reply;
}

}  // namespace
}  // namespace orvel
