/*
 * Tests for the Tamsy error-reply helpers. `tamsy_http_error` turns an HTTP status, a parsed JSON
 * body and a noun naming what was being read into one user-facing Error with no causes.
 * `check_cursor` refuses a cursor made only of white space and passes any other value through
 * unchanged. `verdict_not_found` quotes the id exactly as given. Each test compares whole message
 * strings.
 */
#include "src/tamsy/error_replies.h"

#include <gtest/gtest.h>

#include <string>

namespace orvel {
namespace {

using nlohmann::ordered_json;

// Shared tail of the generic 403 message, used whenever the body's code is not one of the
// entitlement codes.
constexpr const char* k403Tail =
    ". Either the account behind this credential has no Tamsy admit, or this is an admin-only "
    "surface (`comment moderate`) and the account is not an admin. Run `orvel tamsy me` to confirm "
    "which identity is acting.";

// The rows trace the precedence. On 403 with an entitlement code, Tamsy's message is used
// verbatim, untrimmed, if it holds any non-space character. Otherwise a fallback naming the code
// and status is used. On other statuses the code is ignored and the body's text follows "Tamsy
// returned N reading the …".
TEST(TamsyHttpError, WordsEachRefusalWithTheStepThatMendsIt) {
  // Reused by the 403 and 402 rows, so the same body gives different text by status alone.
  const ordered_json entitled = ordered_json::parse(
      R"({"error":{"code":"private_quorum_not_entitled","message":"Private quorums need the Team plan."}})");
  struct Case {
    std::uint16_t status;
    ordered_json body;
    std::string what;
    std::string want;
  } cases[] = {
      // Tamsy's own sentence, alone.
      {403, entitled, "quorum", "Private quorums need the Team plan."},
      {403,
       ordered_json::parse(R"({"error":{"code":"source_backed_quorum_not_entitled","message":"  x  "}})"),
       "quorum", "  x  "},
      {403, ordered_json::parse(R"({"error":{"code":"private_quorum_not_entitled","message":" \t "}})"),
       "quorum",
       "Tamsy refused the quorum with `private_quorum_not_entitled` (403) but sent no message saying "
       "why."},
      {403, ordered_json::parse(R"({"error":{"code":"source_backed_quorum_not_entitled"}})"), "quorum",
       "Tamsy refused the quorum with `source_backed_quorum_not_entitled` (403) but sent no message "
       "saying why."},
      // An entitlement code counts on 403 only.
      {402, entitled, "quorum", "Tamsy returned 402 reading the quorum: Private quorums need the Team plan."},
      // Codes are compared byte for byte.
      {403, ordered_json::parse(R"({"error":{"code":"Private_quorum_not_entitled","message":"M"}})"),
       "quorum", std::string("Tamsy refused this credential (403: M) reading the quorum") + k403Tail},
      {403, ordered_json::parse(R"({"message":"no admit"})"), "feed",
       std::string("Tamsy refused this credential (403: no admit) reading the feed") + k403Tail},
      {401, nullptr, "sources",
       "Tamsy rejected the credential (401: unexpected response). Run `orvel auth login` for your own "
       "credential, or `orvel persona ensure <slug>` for a persona's."},
      // The client turns a text body into {"message": …}.
      {500, ordered_json::parse(R"({"message":"upstream down"})"), "identity",
       "Tamsy returned 500 reading the identity: upstream down"},
      // `message` before `error` before `error.message`; nothing trimmed.
      {409, ordered_json::parse(R"({"error":"taken","message":""})"), "source",
       "Tamsy returned 409 reading the source: "},
      {409, ordered_json::parse(R"({"error":"taken"})"), "source", "Tamsy returned 409 reading the source: taken"},
      {418, ordered_json::parse(R"({"error":{"message":"inner"}})"), "source",
       "Tamsy returned 418 reading the source: inner"},
      {502, ordered_json::parse(R"([1,2])"), "feed", "Tamsy returned 502 reading the feed: unexpected response"},
  };
  // On failure the status and dumped body are streamed, so the failing row can be identified.
  for (const Case& c : cases) {
    Error e = tamsy_http_error(c.status, c.body, c.what);
    EXPECT_EQ(e.message(), c.want) << c.status << " " << c.body.dump();
    EXPECT_TRUE(e.causes().empty());
  }
}

TEST(CheckCursor, RefusesOnlyACursorOfWhiteSpace) {
  const std::string refusal =
      "--cursor was given an empty value. Pass the token printed by the previous page's footer, or "
      "omit --cursor for the first page.";
  // The last entry is a no-break space plus an ideographic space in UTF-8. It checks that the
  // blank test is Unicode-aware, not ASCII-only.
  for (const char* blank : {"", " ", "\t\n", "\u00a0\u3000"}) {
    auto r = check_cursor(std::string(blank));
    ASSERT_FALSE(r) << blank;
    EXPECT_EQ(r.error().message(), refusal);
  }
  // An absent cursor is accepted and stays absent.
  EXPECT_EQ(check_cursor(std::nullopt).value(), std::nullopt);
  // A non-blank cursor keeps its surrounding spaces rather than being trimmed.
  EXPECT_EQ(check_cursor(std::string(" c2 ")).value(), " c2 ");
}

// The leading space stays inside the quotes.
TEST(VerdictNotFound, QuotesTheIdAsTyped) {
  EXPECT_EQ(verdict_not_found(" V-1").message(),
            "no published verdict with id \" V-1\". Run `orvel tamsy feed` to list published cards.");
}

}  // namespace
}  // namespace orvel
