// Unit tests of the capsule parse: how a short markdown note becomes the
// record the board keeps, and the addressee forms it accepts.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lib/base/json/json_writer.h"
#include "src/quarin/views/capsule.h"

namespace orvel::quarin {
namespace {

// This must match the parser's addressee error text byte for byte, since the tests compare whole
// strings.
const std::string kToError =
    "--to names an identity: `persona:<slug>` or `user:<name>`. A bare name cannot say which of the two it is, and "
    "the capsule records the kind.";
const std::string kHeadlineError =
    "the capsule needs a headline \u2014 its first line. Pass structured markdown to `--capsule`: headline, then "
    "`## done` / `## next` / `## watch out` bullet sections.";

/// The body as compact JSON, or the error text.
std::string handoff_parsed(std::string_view capsule, std::optional<std::string> to = std::nullopt,
                   std::optional<std::string> next = std::nullopt) {
  // On success this gives the compact JSON. On failure it gives "error: " plus the message, so one
  // string comparison checks both outcomes.
  Result<Json> body = parse_capsule(capsule, to, next);
  return body ? json::to_compact(*body) : "error: " + body.error().message();
}

// The headline is pasted in without escaping, and `rest` supplies the remaining keys in their
// expected order.
std::string body(const std::string& headline, const std::string& rest) {
  return R"({"headline":")" + headline + R"(",)" + rest + "}";
}

TEST(Capsule, MarkdownBecomesTheRecord) {
  struct Case {
    const char* name;
    const char* capsule;
    std::string expected;
  };
  // From these cases: a blank line splits context into separate entries, plain lines join with
  // '\n', and a plain line does not close an open section. A "-" not followed by an ASCII space
  // stays as context text.
  const Case cases[] = {
      {"one line", "Ship the importer", body("Ship the importer", R"("done":[],"next":[],"watchOut":[],"context":[])")},
      {"a heading's hashes leave the headline", "### Ship it now\n",
       body("Ship it now", R"("done":[],"next":[],"watchOut":[],"context":[])")},
      {"hash-only and blank lines are skipped", "\n  #\n###\n\n- first real line",
       body("- first real line", R"("done":[],"next":[],"watchOut":[],"context":[])")},
      {"sections in any case and spacing",
       "H\n## DONE\n- parsed\n##next\n- tests\n##   Watch-Out\n- sizes\n## watchout\n- more",
       body("H", R"("done":["parsed"],"next":["tests"],"watchOut":["sizes","more"],"context":[])")},
      {"other headings are context and close the section", "H\n## done\n- a\n## watch  out\n- b\n### deeper\n##",
       body("H", R"("done":["a"],"next":[],"watchOut":[],"context":["## watch  out","- b","### deeper","##"])")},
      {"bullets outside a section are context", "H\n- loose\n-tight\n* star\n# one hash",
       body("H", R"("done":[],"next":[],"watchOut":[],"context":["- loose\n-tight\n* star\n# one hash"])")},
      {"a lone dash is context", "H\n## next\n-   \n- kept  ",
       body("H", R"("done":[],"next":["kept"],"watchOut":[],"context":["-"])")},
      {"a section stays open across plain lines", "H\n## done\n- a\n\nnote one\nnote two\n- b\n\nlast",
       body("H", R"("done":["a","b"],"next":[],"watchOut":[],"context":["note one\nnote two","last"])")},
      {"CRLF reads as LF", "H\r\n## done\r\n- a\r\n\r\np1\r\np2\r\n",
       body("H", R"("done":["a"],"next":[],"watchOut":[],"context":["p1\np2"])")},
      {"Unicode blanks are trimmed", "\u3000H\u00a0\n## done\n- \u2003a\u2003\n-\u2003b\n",
       body("H", std::string(R"("done":["a"],"next":[],"watchOut":[],"context":["-)") + "\u2003" + R"(b"])")},
      {"no headline", "\n#\n  \n##\n", "error: " + kHeadlineError},
      {"empty text", "", "error: " + kHeadlineError},
  };
  // SCOPED_TRACE labels any failure with the case's name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(handoff_parsed(c.capsule), c.expected);
  }
}

TEST(Capsule, TheAddresseeIsCheckedBeforeTheText) {
  struct Case {
    std::string to;
    std::string sent;
  };
  // Cases with empty `sent` must be refused. Those shown are refused for a missing prefix, an
  // empty or blank name, a wrongly cased or unknown prefix, a leading space, or an empty prefix.
  // The name is trimmed, and only the first colon splits it.
  const Case cases[] = {
      {"persona:builder", R"({"kind":"persona","name":"builder"})"},
      {"user:  ana bo \t", R"({"kind":"user","name":"ana bo"})"},
      {"user:a:b", R"({"kind":"user","name":"a:b"})"},
      {"builder", ""},
      {"persona:", ""},
      {"persona:   ", ""},
      {"Persona:builder", ""},
      {" persona:builder", ""},
      {"team:x", ""},
      {":x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    if (c.sent.empty()) {
      // Refused even when the text has no headline: the addressee comes first.
      EXPECT_EQ(handoff_parsed("", c.to), "error: " + kToError);
    } else {
      EXPECT_EQ(handoff_parsed("H", c.to),
                body("H", R"("done":[],"next":[],"watchOut":[],"context":[],"to":)" + c.sent));
    }
  }
}

TEST(Capsule, KeysComeInOrderWithTheNextStageExactlyAsGiven) {
  // The next stage keeps its surrounding spaces and comes after `to`.
  EXPECT_EQ(handoff_parsed("H", "user:ana", " plan_review "),
            body("H", R"("done":[],"next":[],"watchOut":[],"context":[],"to":{"kind":"user","name":"ana"},)"
                      R"("nextStage":" plan_review ")"));
  // With no addressee `to` is left out, and an empty next stage is still written as "".
  EXPECT_EQ(handoff_parsed("H", std::nullopt, ""), body("H", R"("done":[],"next":[],"watchOut":[],"context":[],"nextStage":"")"));
}

}  // namespace
}  // namespace orvel::quarin
