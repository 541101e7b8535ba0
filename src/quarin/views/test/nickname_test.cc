// Nicknames and the other command-line values of the board verbs: what is
// refused and why, what is sent, and the prompt loop at a terminal.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "src/quarin/views/homes.h"
#include "src/quarin/views/nickname.h"
#include "test/support/scripted_terminal.h"

namespace orvel::quarin {
namespace {

using testing::ScriptedTerminal;

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// What validation yields, as one comparable text: the nickname or "!reason".
std::string validated(std::string_view text) {
  // validate_nickname returns either the accepted, normalized nickname or a NicknameError; folding
  // both into one string lets every case below be a single EXPECT_EQ, with the "!" prefix marking
  // the refusal texts.
  std::variant<std::string, NicknameError> r = validate_nickname(text);
  if (const std::string* ok = std::get_if<std::string>(&r)) return *ok;
  return "!" + std::string(nickname_error_text(std::get<NicknameError>(r)));
}

// Each constant already carries the "!" that validated adds, so it compares directly with that
// helper's result.
constexpr const char* kEmpty = "!a nickname cannot be empty";
constexpr const char* kTooLong = "!a nickname is at most 24 characters";
constexpr const char* kLineBreak = "!a nickname is one line, with no line breaks";
constexpr const char* kControl = "!a nickname cannot hold control or text-direction characters";
constexpr const char* kLooksLikeId = "!a nickname cannot look like an id (qt-xxxx or qh-xxxx)";

// The cases fix the order of the rules: a CR or LF is refused first, then control and direction
// characters, then emptiness and length, then the id look. Length and emptiness are judged after
// trimming and collapsing white space, so 30 spaces, "ab", 30 spaces gives "ab". U+2028, U+2029,
// U+0085, tab, VT and FF collapse to one space, but CR and LF are refused. The id look is qt- or
// qh- in either case followed only by hex digits, at least four in these cases, so "qt-abc" and
// "qt-abcg" pass.
TEST(ValidateNickname, DecidesByTheFirstRuleThatApplies) {
  const std::string spaces30(30, ' ');
  const struct {
    std::string text, expected;
  } cases[] = {
      {std::string(24, 'a'), std::string(24, 'a')},
      {std::string(25, 'a'), kTooLong},
      {repeat("\u00e9", 24), repeat("\u00e9", 24)},  // 48 bytes, 24 characters
      {repeat("\u00e9", 25), kTooLong},
      {"Stripe   Billing", "Stripe Billing"},
      {"\tStripe\tBilling ", "Stripe Billing"},
      {"a\u2028b", "a b"},
      {"a\u2029b", "a b"},
      {"a\u0085b", "a b"},
      {"a\vb", "a b"},
      {"a\fb", "a b"},
      {spaces30 + "ab" + spaces30, "ab"},
      {"\n", kLineBreak},
      {"fine\n", kLineBreak},
      {"a\rb", kLineBreak},
      {"\n" + std::string(30, 'x'), kLineBreak},  // before TooLong
      {" \r ", kLineBreak},                          // before Empty
      // Controls that are not white space, and the direction controls.
      {"a\x1b[8mb", kControl},
      {std::string("a\0b", 3), kControl},
      {"ab\x7f", kControl},
      {"\u009b" "2J", kControl},
      {"ab\u202e", kControl},
      {"\u2066ab", kControl},
      {"a\u061cb", kControl},
      {"\u200eab", kControl},
      {"ab\u200f", kControl},
      {"\x1b\n", kLineBreak},                           // the line break first
      {"\x1b" + std::string(30, 'x'), kControl},        // before TooLong
      {"\x1b" "qt-abcd", kControl},
      {"", kEmpty},
      {" \t ", kEmpty},
      {"qt-abcd", kLooksLikeId},
      {"QT-ABCD", kLooksLikeId},
      {"Qh-0123456789abcdef", kLooksLikeId},
      {"  qt-abcd  ", kLooksLikeId},
      {"qt-" + std::string(21, 'a'), kLooksLikeId},
      {"qt-" + std::string(22, 'a'), kTooLong},
      {"qt-abc", "qt-abc"},
      {"qt-abcg", "qt-abcg"},
      {"qt-ab cd", "qt-ab cd"},
      {"qt-", "qt-"},
      {"qi-abcd", "qi-abcd"},
      {"qtabcd", "qtabcd"},
      {"!!!", "!!!"},
  };
  // Quoting the input in the failure message makes leading and trailing white space of the failing
  // case visible.
  for (const auto& c : cases) EXPECT_EQ(validated(c.text), c.expected) << '"' << c.text << '"';
}

// The proposal keeps at most 24 characters and drops a word the cut falls inside. "Improve the
// onboarding flow..." has "Improve the onboarding f" as its first 24, so "flow" goes and "Improve
// the onboarding" stays. "Review the launch budget" is exactly 24, so the comma after it is
// outside. A single 34-character word is cut hard at 24. Trailing non-alphanumerics are then
// trimmed, which turns 30 dashes into "".
TEST(ProposeNickname, CutsAtAWordWithinTheLimit) {
  const struct {
    std::string title, expected;
  } cases[] = {
      {"", ""},
      {"Fix login!", "Fix login!"},
      {"Improve the onboarding flow for new teams", "Improve the onboarding"},
      {"Refactor payment service module", "Refactor payment service"},
      {"Billing: retry failed webhooks now", "Billing: retry failed"},
      {"Review the launch budget, then ship", "Review the launch budget"},
      {std::string(34, 'x'), std::string(24, 'x')},
      {std::string(30, '-'), ""},
      {"qt-1234", "qt-1234"},
      {"Two\nlines", "Two lines"},
      // Controls leave no trace; what their sequences spell stays as text.
      {"\x1b]52;c;aGk=\x07" "Fix\x1b[8m \u202elogin\u2069\u009b", "]52;c;aGk=Fix[8m login"},
      {"a\x1b\tb", "a b"},
      // Broken bytes are shown as U+FFFD: removing the NUL between C2 and 81
      // must not join them into U+0081.
      {std::string("a\xc2\0\x81", 4), "a\ufffd\ufffd"},
      // U+093E (a vowel sign, Other_Alphabetic) as the 25th character lies
      // inside a word, so the word is dropped.
      {"abcd efghijklmnopqrstuvw\u093Ex", "abcd"},
      // ... and at the end of the cut it is a letter, not trimmed away.
      {"abcd efghijklmnopqrstuv\u093E yz", "abcd efghijklmnopqrstuv\u093E"},
  };
  // Each case title is streamed in quotes so a failure shows the exact input.
  for (const auto& c : cases) EXPECT_EQ(propose_nickname(c.title), c.expected) << '"' << c.title << '"';
  // A proposal is not guaranteed valid: the all-dash title proposes an empty name and "qt-1234"
  // proposes an id-like one, and both fail validation.
  EXPECT_EQ(validated(propose_nickname(std::string(30, '-'))), kEmpty);
  EXPECT_EQ(validated(propose_nickname("qt-1234")), kLooksLikeId);
}

// Letters and digits outside ASCII count as alphanumeric: the circled letter U+24B6 and the vulgar
// fraction U+00BD, a number of category No, both stay, while the ellipsis, dots and spaces are
// trimmed. A string of only punctuation and spaces becomes empty.
TEST(TrimTrailingNonAlnum, KeepsWideLettersAndDigits) {
  EXPECT_EQ(trim_trailing_non_alnum("done!? "), "done");
  EXPECT_EQ(trim_trailing_non_alnum("\u24B6\u2026"), "\u24B6");  // a circled letter
  EXPECT_EQ(trim_trailing_non_alnum("x\u00bd."), "x\u00bd");       // No
  EXPECT_EQ(trim_trailing_non_alnum("-- ."), "");
}

// ---- The prompt loop ------------------------------------------------------

const std::string kNeedsNickname =
    "this needs a nickname: pass --nickname \"<short name>\" (at most 24 characters). It names the row wherever a "
    "surface would otherwise show its id.";

// ScriptedTerminal hands out the listed answers in order and records every prompt in asked. With
// an empty proposal the brackets are empty, so a blank answer is refused as empty. The id check
// runs after trimming. Each refusal's reason, with a period and a newline, prefixes the next
// prompt. The third answer is normalized to "Core Sync".
TEST(RequireNickname, AsksUntilAnAnswerIsUsable) {
  ScriptedTerminal terminal({"", " qt-abcd ", "  Core   Sync "});
  Result<std::string> got = require_nickname(std::nullopt, "", false, terminal);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, "Core Sync");
  EXPECT_EQ(terminal.asked, (std::vector<std::string>{
                                "nickname []: ",
                                "a nickname cannot be empty.\nnickname []: ",
                                "a nickname cannot look like an id (qt-xxxx or qh-xxxx).\nnickname []: ",
                            }));
}

// An answer of only spaces counts as Enter and takes the bracketed proposal, which here is the
// 24-character cut of the title.
TEST(RequireNickname, EnterTakesTheProposal) {
  ScriptedTerminal terminal({"  "});
  Result<std::string> got = require_nickname(std::nullopt, "Refactor payment service module", false, terminal);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "Refactor payment service");
  EXPECT_EQ(terminal.asked, std::vector<std::string>{"nickname [Refactor payment service]: "});
}

// Only Enter takes the proposal: the end of input, at the first question or
// after a refused answer, ends the verb instead.
TEST(RequireNickname, TheEndOfInputIsNoAnswer) {
  // With no answers one question is asked; with one refused answer a second question meets the end
  // of input, so the prompts always number one more than the answers.
  for (const std::vector<std::string>& answers : {std::vector<std::string>{}, {"qt-abcd"}}) {
    ScriptedTerminal terminal(answers);
    Result<std::string> got = require_nickname(std::nullopt, "Refactor payment service module", false, terminal);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "no answer: the input ended at the nickname question; nothing was changed");
    EXPECT_EQ(terminal.asked.size(), answers.size() + 1);
  }
}

// The bracketed proposal is the title with its control and direction characters removed, so the
// printable rest of the escape sequence, "]0;x", stays. The first answer holds a control and is
// refused; the following Enter takes that cleaned proposal.
TEST(RequireNickname, AControlIsNeitherProposedNorTaken) {
  ScriptedTerminal terminal({"Sync\x1b[8m", ""});
  Result<std::string> got = require_nickname(std::nullopt, "\x1b]0;x\x07" "Core \u202eSync", false, terminal);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, "]0;x" "Core Sync");
  EXPECT_EQ(terminal.asked, (std::vector<std::string>{
                                "nickname []0;xCore Sync]: ",
                                "a nickname cannot hold control or text-direction characters.\n"
                                "nickname []0;xCore Sync]: ",
                            }));
}

// Each answer is "a", a U+2028 that collapses to a space, and 30 b's: 32 characters, so always too
// long. Six answers are supplied but only five are asked for, which shows the loop stops after the
// fifth refusal without reading more.
TEST(RequireNickname, GivesUpAfterFiveRefusals) {
  ScriptedTerminal terminal(std::vector<std::string>(6, "a\u2028" + std::string(30, 'b')));
  Result<std::string> got = require_nickname(std::nullopt, "t", false, terminal);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "no usable nickname after 5 tries; pass --nickname instead");
  EXPECT_EQ(terminal.asked.size(), 5u);
}

// The second ScriptedTerminal argument says whether a terminal is present, so json=false means no
// terminal and json=true means a terminal under JSON output. Both refuse at once with the
// --nickname hint and ask nothing.
TEST(RequireNickname, NeverAsksWithoutATerminalOrUnderJson) {
  for (bool json : {false, true}) {
    ScriptedTerminal terminal({"x"}, /*terminal=*/json);
    Result<std::string> got = require_nickname(std::nullopt, "t", json, terminal);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), kNeedsNickname);
    EXPECT_TRUE(terminal.asked.empty());
  }
  ScriptedTerminal terminal({"x"});
  // A nickname passed on the command line is validated and normalized, " Ops " to "Ops", without
  // prompting even though a terminal is present.
  Result<std::string> given = require_nickname(std::string(" Ops "), "t", false, terminal);
  ASSERT_TRUE(given.ok());
  EXPECT_EQ(*given, "Ops");
  // A refused command-line nickname is not replaced by a prompt; its reason comes back prefixed
  // with "--nickname: ".
  Result<std::string> refused = require_nickname(std::string("qh-0000"), "t", false, terminal);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "--nickname: a nickname cannot look like an id (qt-xxxx or qh-xxxx)");
  EXPECT_TRUE(terminal.asked.empty());
}

TEST(NicknameForRecord, ABlankNicknameCountsAsNone) {
  ScriptedTerminal terminal({}, /*terminal=*/false);
  // A record that already has a non-blank nickname needs none, so the result is nullopt and
  // nothing is asked.
  Result<std::optional<std::string>> has = nickname_for_record(Json{{"nickname", "core"}}, std::nullopt, false, terminal);
  ASSERT_TRUE(has.ok());
  EXPECT_EQ(*has, std::nullopt);
  // A blank stored nickname counts as absent, so one is required; with no terminal that fails with
  // the same --nickname hint as require_nickname.
  Result<std::optional<std::string>> blank =
      nickname_for_record(Json{{"nickname", " \t"}, {"title", "x"}}, std::nullopt, false, terminal);
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().message(), kNeedsNickname);
}

// ---- Homes, lanes and what a thread waits on -------------------------------

TEST(ParseHome, EachFormGivesItsObject) {
  // The lane words are matched exactly, and the "horizon:" and "thread:" prefixes are matched
  // case-sensitively. Everything after the first colon becomes the id verbatim, including further
  // colons, leading spaces or nothing. Bare qh- and qt- ids map to horizon and thread, and the
  // empty string becomes a thread with an empty id. "ktlos" and "Horizon:x" are refused with
  // messages naming the accepted forms.
  const struct {
    std::string text, expected;
  } cases[] = {
      {"ktlo", R"({"kind":"ktlo"})"},
      {"papercut", R"({"kind":"papercut"})"},
      {"horizon:", R"({"kind":"horizon","id":""})"},
      {"horizon:a:b", R"({"kind":"horizon","id":"a:b"})"},
      {"thread: qt-1", R"({"kind":"thread","id":" qt-1"})"},
      {"qh-12ab", R"({"kind":"horizon","id":"qh-12ab"})"},
      {"qt-12ab", R"({"kind":"thread","id":"qt-12ab"})"},
      {"", R"({"kind":"thread","id":""})"},
      {"ktlos", "!`ktlos` is not a lane. The lanes are `ktlo` and `papercut` \u2014 one spelling everywhere on the "
                "wire, singular."},
      {"Horizon:x", "!a home is `horizon:<id>`, `thread:<id>`, a bare thread id, or the lane `ktlo` or `papercut`. "
                    "`Horizon:` is none of those."},
  };
  // Dumping the Json or prefixing the error with "!" folds both outcomes into one comparable
  // string.
  for (const auto& c : cases) {
    Result<Json> home = parse_home(c.text);
    EXPECT_EQ(home.ok() ? home->dump() : "!" + home.error().message(), c.expected) << c.text;
  }
  // parse_lane is checked on its own: it accepts "unit" and refuses the plural "papercuts".
  EXPECT_TRUE(parse_lane("unit").ok());
  EXPECT_FALSE(parse_lane("papercuts").ok());
}

TEST(ParseWaitingOn, TellsPeopleThreadsAndFreeText) {
  // The "user:" and "persona:" prefixes are case-sensitive, so "User:x" is free text. A name is
  // kept with its spaces, but a name of only spaces is refused. Only "qt-abcd" is read as a thread
  // id; the upper-case and five-character forms and the empty string stay free text.
  const struct {
    std::string text, expected;
  } cases[] = {
      {"user:ana", R"({"kind":"person","person":{"kind":"user","name":"ana"}})"},
      {"persona: scout ", R"({"kind":"person","person":{"kind":"persona","name":" scout "}})"},
      {"user:", "!--waiting-on user: has no name after the colon; write user:<name>"},
      {"persona:   ", "!--waiting-on persona: has no name after the colon; write persona:<name>"},
      {"User:x", R"("User:x")"},
      {"qt-abcd", R"({"id":"qt-abcd"})"},
      {"qt-ABCD", R"("qt-ABCD")"},
      {"qt-abcde", R"("qt-abcde")"},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    Result<Json> value = parse_waiting_on(c.text);
    EXPECT_EQ(value.ok() ? value->dump() : "!" + value.error().message(), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace orvel::quarin
