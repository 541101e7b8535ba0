// Unit tests of the runner's shared steps: values read from standard input,
// repeated options cleaned before they are sent, and the thread patch that
// no verb of this build sends yet (in-process, against a loopback board).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "src/program/block_on.h"
#include "src/quarin/runner.h"
#include "test/support/env_sandbox.h"
#include "test/support/fake_service.h"
#include "test/support/stdin_from.h"

namespace orvel::quarin {
namespace {

// Only the exact value "-" reads standard input. Any other value, including an empty one, a "--"
// or a dash with text around it, is returned unchanged, and an absent value stays absent. Text
// that is read is trimmed at both ends, Unicode spaces included, but inner blank lines are kept.
TEST(StdinOrValue, OnlyADashAloneReadsStandardInput) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    std::string input;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"absent stays absent", std::nullopt, "unused", std::nullopt},
      {"a dash reads and trims", "-", "  Fix the importer \n", "Fix the importer"},
      {"inner lines are kept", "-", "\nline one\n\nline two\n", "line one\n\nline two"},
      {"no-break and ideographic spaces are trimmed", "-", "\u00a0\u3000title\u3000\u00a0", "title"},
      {"two dashes are literal", "--", "unused", "--"},
      {"a dash after a blank is literal", " -", "unused", " -"},
      {"a dash with more is literal", "-x", "unused", "-x"},
      {"an empty value is literal", "", "unused", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Feeds the case's text as standard input. Cases whose input is "unused" show that a literal
    // value never reads it.
    testing::StdinFrom input(c.input);
    Result<std::optional<std::string>> got = stdin_or_value("--goal", c.value);
    ASSERT_TRUE(got.ok()) << got.error().report();
    EXPECT_EQ(*got, c.expected);
  }
}

// A "-" that reads nothing is refused rather than taken as "no value": an
// empty pipe is most often a command before it that failed.
TEST(StdinOrValue, StandardInputThatHoldsNothingIsRefused) {
  // Empty input, ASCII white space and an ideographic space followed by a newline all count as
  // nothing to read.
  for (const char* input : {"", " \t\r\n", "\u3000\n"}) {
    testing::StdinFrom from(input);
    Result<std::optional<std::string>> got = stdin_or_value("--title", "-");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "--title -: stdin was empty or only white space; nothing was changed");
  }
}

// A 0xFF byte can never appear in UTF-8, so the read itself fails. The error is the stdin read
// with the decoder's reason as its cause, not the empty-input message.
TEST(StdinOrValue, InputThatIsNotUtf8FailsAsAStdinRead) {
  testing::StdinFrom input("ab\xff");
  Result<std::optional<std::string>> got = stdin_or_value("--goal", "-");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "read stdin");
  EXPECT_EQ(got.error().causes(), std::vector<std::string>{"stream did not contain valid UTF-8"});
}

TEST(RefuseTwoStdinOptions, StandardInputGoesToOneOptionAtMost) {
  const std::optional<std::string> dash = "-", text = "t", none;
  // No dash at all, or one dash, passes. Absent options are ignored.
  EXPECT_TRUE(refuse_two_stdin_options({{"--goal", dash}, {"--problem", text}, {"--description", none}}));
  EXPECT_TRUE(refuse_two_stdin_options({{"--goal", text}, {"--problem", text}}));
  // The message names the two dash options in the order they were given and skips the absent
  // --problem.
  Status two = refuse_two_stdin_options({{"--title", text}, {"--goal", dash}, {"--problem", none},
                                         {"--description", dash}});
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().message(),
            "--goal - and --description - both name stdin, which can be read once; give one of them as text");
}

TEST(DropBlankItems, KeepsTheOthersUntrimmedAndInOrder) {
  using Items = std::vector<std::string>;
  const std::pair<Items, Items> cases[] = {
      {{"word", "  ", ""}, {"word"}},
      {{" a ", "\t\n", "b", "\u3000"}, {" a ", "b"}},
      {{"", " "}, {}},
      {{}, {}},
  };
  // Removes empty items and items made only of white space, including U+3000. Every other item is
  // kept with its own spaces and in its original place.
  for (const auto& [items, kept] : cases) EXPECT_EQ(drop_blank_items(items), kept);
}

TEST(PatchThread, SendsTheBodyAndReadsTheBoardsThread) {
  testing::EnvSandbox env;
  testing::FakeService board;
  // Points the client at the fake board through the environment before create reads it, so the
  // client must be created after this line.
  testing::EnvSandbox::set("ORVEL_QUARIN_BASE_URL", board.base_url());
  Result<ApiClient> client = ApiClient::create("tok");
  ASSERT_TRUE(client.ok());
  board.on("PATCH", "/api/quarin/threads/qt-1", testing::FakeReply::json(200, R"({"id":"qt-1","state":"ready"})"));
  board.on("PATCH", "/api/quarin/threads/qt-2", testing::FakeReply::json(400, R"({"message":"no such state"})"));
  auto patch = [&](std::string id) {
    Json body = Json::object();
    body["state"] = "ready";
    // waitingOn is set to nullptr so that it is sent as an explicit JSON null rather than dropped,
    // as the body check below confirms.
    body["waitingOn"] = nullptr;
    // block_on runs the patch to completion on this thread, so each call returns a finished
    // result.
    return block_on([&] { return patch_thread(*client, id, body, "state change"); });
  };

  Result<ApiResponse> patched = patch("qt-1");
  ASSERT_TRUE(patched.ok()) << patched.error().report();
  EXPECT_EQ(text(patched->body, "state"), "ready");
  EXPECT_EQ(board.last_request().body, R"({"state":"ready","waitingOn":null})");

  Result<ApiResponse> refused = patch("qt-2");
  ASSERT_FALSE(refused.ok());
  // A refused patch keeps the board's own message, together with the status and the action label.
  EXPECT_EQ(refused.error().message(), "Quarin state change request failed (400: no such state)");

  // qt-3 has no route on the fake board. The expected message shows patch_thread wording that
  // reply as an unknown thread, pointing to `ls`.
  Result<ApiResponse> unknown = patch("qt-3");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(), "no thread qt-3. Run `orvel quarin ls` to see what exists.");
  // Three patches and three requests: each call reached the board exactly once.
  EXPECT_EQ(board.request_count(), 3u);
}

}  // namespace
}  // namespace orvel::quarin
