/*
 * Tests how a review comment's body is read, checked and encoded, and how the API's replies become
 * messages, tables or JSON. `read_comment_body` takes the body from `-m`, a file, a FIFO or stdin;
 * `check_review_comment` validates the whole comment, and `review_comment_body` turns it into the
 * request object. The error mappers turn refusals into user-facing messages, and the render
 * functions write replies into a `StringOutput` whose text is compared exactly. Each fixture test
 * gets a fresh temporary folder. Stdin is swapped per test for a pipe or a pseudo-terminal, and
 * the reader's behaviour depends on which one it sees.
 */
#include "src/comment_input/body.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "src/program/output.h"
#include "src/program/table.h"
#include "test/support/pty.h"
#include "test/support/stdin_from.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::StdinFrom;
using testing::StdinOnPty;

// Printable text followed by a byte that cannot occur in UTF-8. The same value serves as file
// contents and as stdin, so both paths are shown to reject it with the same cause.
const std::string kInvalidUtf8 = "bad \xFF";

// Gives each test a folder made by `mkdtemp`, which fills in the X's of the writable pattern
// buffer in place. `TearDown` deletes the folder with everything the test left in it.
class ReadCommentBodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orvel-body-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Always writes to the same name, `body.md`, so a second call in one test overwrites the first
  // file's bytes and returns the same path.
  fs::path file(const std::string& bytes) {
    const fs::path path = dir_ / "body.md";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  fs::path dir_;
};

// Whatever the source, the body comes back byte for byte: no trimming and no line-ending change.
// An empty `-m` is accepted here, because emptiness is refused only by `check_review_comment`.
TEST_F(ReadCommentBodyTest, TakesTheBodyUnchangedFromWhereItWasGiven) {
  StdinFrom stdin_from(" piped\r\n");
  EXPECT_EQ(*read_comment_body(std::string(""), std::nullopt), "");
  EXPECT_EQ(*read_comment_body(std::string("  -m text \n"), std::nullopt), "  -m text \n");
  EXPECT_EQ(*read_comment_body(std::nullopt, file("\n from file \n")), "\n from file \n");
  // A body file named "-" means stdin, read even though `-m` is absent.
  EXPECT_EQ(*read_comment_body(std::nullopt, fs::path("-")), " piped\r\n");
}

// With neither option given, stdin is read only because it is a pipe, not a terminal.
TEST_F(ReadCommentBodyTest, ReadsStdinWhenItIsNotATerminal) {
  StdinFrom stdin_from("from a pipe");
  EXPECT_EQ(*read_comment_body(std::nullopt, std::nullopt), "from a pipe");
}

TEST_F(ReadCommentBodyTest, Failures) {
  StdinFrom stdin_from(kInvalidUtf8);
  const fs::path bad = file(kInvalidUtf8);
  const fs::path missing = dir_ / "missing.md";
  const struct {
    std::optional<std::string> message;
    std::optional<fs::path> body_file;
    std::vector<std::string> chain;
  } cases[] = {
      {"m", missing, {"use either -m or --body-file, not both"}},
      {std::nullopt, bad, {"read " + bad.string(), "stream did not contain valid UTF-8"}},
      {std::nullopt, missing, {"read " + missing.string(), "No such file or directory (os error 2)"}},
      {std::nullopt, dir_, {"read " + dir_.string(), "Is a directory (os error 21)"}},
  };
  // Each failure has the context "read <path>" outside and the underlying cause inside, in that
  // order in `chain()`.
  for (const auto& c : cases) {
    auto read = read_comment_body(c.message, c.body_file);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().chain(), c.chain);
  }
  // Stdin with no option gets its own context, "read comment body from stdin", in place of a path.
  auto piped = read_comment_body(std::nullopt, std::nullopt);
  ASSERT_FALSE(piped.ok());
  EXPECT_EQ(piped.error().chain(), (std::vector<std::string>{"read comment body from stdin",
                                                             "stream did not contain valid UTF-8"}));
}

// A body file may be a pipe (`--body-file <(…)`), and is read only as far
// as the character limit can need: four bytes a character, one byte more
// telling a longer file, which is refused with the text a long body gets
// whatever its bytes, before any check of them.
TEST_F(ReadCommentBodyTest, ABodyFileIsReadUpToItsLimitAndMayBeAPipe) {
  // The writer runs on its own thread because opening a FIFO for writing blocks until a reader
  // opens it. The stream closes when the temporary is destroyed, which ends the reader's input;
  // `join` then waits for the writer.
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << "from <(...)"; });
  auto piped = read_comment_body(std::nullopt, fifo);
  writer.join();
  ASSERT_TRUE(piped.ok()) << piped.error().report();
  EXPECT_EQ(*piped, "from <(...)");

  // 16384 characters of four bytes each make exactly 65536 bytes, the largest body the reader
  // takes. The same text also passes `check_comment_body`, since it is 16384 characters.
  const std::string widest = "\xF0\x9F\x98\x80";  // four bytes, one character
  std::string at_limit;
  for (int i = 0; i < 16384; ++i) at_limit += widest;
  auto whole = read_comment_body(std::nullopt, file(at_limit));
  ASSERT_TRUE(whole.ok()) << whole.error().report();
  EXPECT_EQ(whole->size(), 65536u);
  EXPECT_TRUE(check_comment_body(*whole).ok());

  // 65537 bytes are refused as too long, although the extra byte is not valid UTF-8, which shows
  // that the length test comes first. `/dev/zero` never ends, so this case returns only because
  // reading stops one byte past the limit.
  for (const fs::path& body : {file(at_limit + "\xFF"), fs::path("/dev/zero")}) {
    SCOPED_TRACE(body.string());
    auto read = read_comment_body(std::nullopt, body);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().chain(), std::vector<std::string>{"comment body too long"});
  }
  // Stdin named with "-" is bounded the same way: 65536 bytes of body plus one ASCII byte fail
  // with the same message.
  StdinFrom stdin_from(at_limit + "a");
  auto from_stdin = read_comment_body(std::nullopt, fs::path("-"));
  ASSERT_FALSE(from_stdin.ok());
  EXPECT_EQ(from_stdin.error().chain(), std::vector<std::string>{"comment body too long"});
}

TEST_F(ReadCommentBodyTest, ATerminalIsRefusedAtOnceUnlessNamedWithADash) {
  StdinOnPty terminal;
  // Typed ahead, so that a reader that waits on the terminal gets a body
  // instead of hanging the test.
  terminal.type("typed\n\x04");
  // No option on a terminal fails without reading. The typed line is left unread, so the dashed
  // read below receives it.
  auto refused = read_comment_body(std::nullopt, std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().chain(),
            std::vector<std::string>{"provide a body via -m, --body-file, or stdin"});

  auto dashed = read_comment_body(std::nullopt, fs::path("-"));
  ASSERT_TRUE(dashed.ok()) << dashed.error().report();
  // The `\x04` typed after the line ends the terminal read as end of input and does not appear in
  // the body.
  EXPECT_EQ(*dashed, "typed\n");

  // Invalid bytes from a terminal fail with the same chain as invalid bytes from a pipe.
  terminal.type(kInvalidUtf8 + "\n\x04");
  auto invalid = read_comment_body(std::nullopt, fs::path("-"));
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error().chain(), (std::vector<std::string>{"read comment body from stdin",
                                                               "stream did not contain valid UTF-8"}));
}

// Fields are listed in aggregate order: body, file_path, side, line, line_end. The body is counted
// in characters: 16384 two-byte characters (32768 bytes) pass while 16385 ASCII ones fail. A blank
// body passes and only an empty one fails. The path must be non-blank but is not trimmed. Side
// must be exactly "new" or "old", or absent. Side is checked before `line_end`, as the last two
// cases show.
TEST(CheckComment, BodyCountsCharactersAndAnchorRulesInOrder) {
  const std::string two_byte = "\xC3\xA9";
  std::string max_wide;
  for (int i = 0; i < 16384; ++i) max_wide += two_byte;
  const struct {
    NewReviewComment comment;
    std::string error;  // empty: passes
  } cases[] = {
      {{"", "f", {}, 1, {}}, "comment body is empty"},
      {{std::string(16384, 'a'), "f", {}, 1, {}}, ""},
      {{std::string(16385, 'a'), "f", {}, 1, {}}, "comment body too long"},
      {{max_wide, "f", {}, 1, {}}, ""},
      {{" ", "f", {}, 1, {}}, ""},
      // The body is checked before the anchor.
      {{"", "", {}, 0, {}}, "comment body is empty"},
      {{"b", "   ", {}, 1, {}}, "file_path is required"},
      {{"b", " f ", {}, 1, {}}, ""},
      {{"b", "   ", {}, 0, {}}, "file_path is required"},
      {{"b", "f", {}, 0, {}}, "line must be positive"},
      {{"b", "f", {}, -3, {}}, "line must be positive"},
      {{"b", "f", "NEW", 0, {}}, "line must be positive"},
      {{"b", "f", "NEW", 1, {}}, "side must be \"new\" or \"old\""},
      {{"b", "f", " old", 1, {}}, "side must be \"new\" or \"old\""},
      {{"b", "f", "old", 5, 5}, ""},
      {{"b", "f", "new", 5, 4}, "line_end must be >= line"},
      {{"b", "f", "bad", 5, 4}, "side must be \"new\" or \"old\""},
  };
  for (const auto& c : cases) {
    Status status = check_review_comment(c.comment);
    if (c.error.empty()) {
      EXPECT_TRUE(status.ok()) << status.error().report();
    } else {
      ASSERT_FALSE(status.ok()) << c.error;
      EXPECT_EQ(status.error().chain(), std::vector<std::string>{c.error});
    }
  }
}

// Keys come in a fixed order, `file_path` is sent untrimmed, an absent `line_end` becomes null and
// an absent side becomes "new".
TEST(ReviewCommentBody, KeysInOrderWithDefaults) {
  EXPECT_EQ(review_comment_body({"b", " f ", {}, 3, {}}).dump(),
            R"({"body_md":"b","file_path":" f ","line":3,"line_end":null,"side":"new"})");
  EXPECT_EQ(review_comment_body({"b", "f", "old", 3, 7}).dump(),
            R"({"body_md":"b","file_path":"f","line":3,"line_end":7,"side":"old"})");
}

// One message serves a 401 from both the comment calls and the grade call.
const std::string kCredential = "Your Orvel credential is missing or expired; run `orvel auth login`.";

TEST(RefusalMessages, CommentCallsAndGrades) {
  const Json message = {{"message", "boom"}};
  // Any status other than 401 or 404 becomes "returned <status>: <message>", with the reply's
  // `message` member.
  EXPECT_EQ(comment_access_error(401, {401, message}).message(), kCredential);
  EXPECT_EQ(comment_access_error(404, {404, message}).message(),
            "Comments aren't available here. Either the review-comments feature isn't enabled for "
            "your account (`feature.tindrel.comments`), or the repo / commit / diff doesn't exist.");
  EXPECT_EQ(comment_access_error(500, {500, message}).message(), "Tindrel API returned 500: boom");

  const struct {
    ApiResponse response;
    std::string error;
  } grades[] = {
      {{401, message}, kCredential},
      {{404, message}, "Comment not found, or the review-comments feature isn't enabled for your account."},
      {{409, {{"error", "self_grade_forbidden"}}},
       "You can't grade your own comment. Grade a comment another reviewer wrote."},
      {{409, {{"error", {{"code", "self_grade_forbidden"}}}}}, "Tindrel API returned 409: unexpected response"},
      {{409, message}, "Tindrel API returned 409: boom"},
      {{201, {{"message", "created"}}}, "Tindrel API returned 201: created"},
  };
  for (const auto& g : grades) {
    auto result = grade_error_message(g.response);
    ASSERT_FALSE(result.ok()) << g.error;
    EXPECT_EQ(result.error().chain(), std::vector<std::string>{g.error});
  }
  auto accepted = grade_error_message({200, {{"grade", 1}}});
  ASSERT_TRUE(accepted.ok());
  EXPECT_EQ(*accepted, (Json{{"grade", 1}}));
}

// Renders as a table (the `false` argument) and fails the calling test on any error status, so
// callers compare only the text.
std::string rendered_list(const Json& value) {
  StringOutput out;
  Status status = render_comment_list(out, ApiResponse{200, value}, false);
  EXPECT_TRUE(status.ok()) << status.error().report();
  return out.text();
}

TEST(CommentRows, CellsFromWhatTheReplyHolds) {
  const Json comment = Json::parse(R"({
    "id": "0190abcd-ef01-7000-8000-000000000000", "file_path": "src/a.cc", "line": 12,
    "line_end": 15, "side": "new", "author": {"display": "ana"}, "diff_name": "fix",
    "is_stale": true, "created_at": "2025-01-02T03:04:05Z",
    "body_md": "first line\r\nsecond"})");
  // The id is cut to eight characters and the anchor is "path:line-line_end". `is_stale` true
  // shows "stale". The body shows only its first line, without the CR. Every cell is padded to its
  // column width, the last one included, with two spaces between columns.
  EXPECT_EQ(rendered_list(Json::array({comment})),
            "ID        ANCHOR          SIDE  AUTHOR  DIFF  STALE  CREATED               BODY      \n"
            "0190abcd  src/a.cc:12-15  new   ana     fix   stale  2025-01-02T03:04:05Z  first line\n");

  const struct {
    const char* name;
    Json value;
    std::vector<std::string> cells;
  } rows[] = {
      {"NotAnObject", 7, {"-", "-:0", "-", "-", "-", "", "-", "-"}},
      {"NullLineEnd", {{"file_path", "f"}, {"line", 12}, {"line_end", nullptr}},
       {"-", "f:12", "-", "-", "-", "", "-", "-"}},
      {"FractionalLineEnd", {{"file_path", "f"}, {"line", 12}, {"line_end", 15.0}},
       {"-", "f:12", "-", "-", "-", "", "-", "-"}},
      {"LineBeyondInt64", {{"file_path", "f"}, {"line", 18446744073709551615u}},
       {"-", "f:0", "-", "-", "-", "", "-", "-"}},
      {"NegativeRange", {{"line", -2}, {"line_end", -1}}, {"-", "-:-2--1", "-", "-", "-", "", "-", "-"}},
      {"MistypedMembers",
       {{"id", 1}, {"side", 2}, {"author", "ana"}, {"diff_name", ""}, {"is_stale", "yes"},
        {"created_at", 3}, {"body_md", "\nsecond"}},
       {"-", "-:0", "-", "-", "-", "", "-", ""}},
      {"AuthorWithoutDisplay", {{"author", {{"name", "ana"}}}, {"body_md", ""}},
       {"-", "-:0", "-", "-", "-", "", "-", ""}},
      {"ShortIdAndWideCharacters", {{"id", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}},
       {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "-:0", "-", "-", "-", "", "-", "-"}},
  };
  const std::vector<std::string> headers = {"ID", "ANCHOR", "SIDE", "AUTHOR", "DIFF", "STALE", "CREATED", "BODY"};
  // Each expected row is built with `render_table` and the same headers, so the comment table must
  // follow the generic table layout exactly.
  for (const auto& r : rows) {
    StringOutput out, expected;
    ASSERT_TRUE(comment_rows(out, {r.value}).ok());
    ASSERT_TRUE(render_table(expected, headers, {r.cells}).ok());
    EXPECT_EQ(out.text(), expected.text()) << r.name;
  }
}

// A first line longer than 60 characters becomes its first 60 plus "...". One of exactly 60 is
// kept, and is padded by three spaces to the 63-character width of the other row.
TEST(CommentRows, LongFirstLinesAreCutAtSixtyCharacters) {
  const std::string sixty(60, 'b');
  StringOutput out;
  ASSERT_TRUE(comment_rows(out, {Json{{"body_md", sixty + "c\nmore"}}, Json{{"body_md", sixty}}}).ok());
  EXPECT_NE(out.text().find(sixty + "...\n"), std::string::npos);
  EXPECT_NE(out.text().find(sixty + "   \n"), std::string::npos);
}

TEST(RenderCommentList, ShapesOfTheReply) {
  const std::string header = "ID  ANCHOR  SIDE  AUTHOR  DIFF  STALE  CREATED  BODY\n";
  // An empty array, or an object whose `comments` array is empty, prints only the header. The
  // page's `next` member is not shown in text.
  EXPECT_EQ(rendered_list(Json::array()), header);
  EXPECT_EQ(rendered_list(Json{{"comments", Json::array()}, {"next", "c2"}}), header);
  // An object without `comments` is treated as one comment.
  EXPECT_EQ(rendered_list(Json{{"id", "x"}}),
            "ID  ANCHOR  SIDE  AUTHOR  DIFF  STALE  CREATED  BODY\nx   -:0     -     -       -            -        -   \n");

  const std::pair<Json, std::string> wrong[] = {
      {Json{{"comments", {{"id", "x"}}}}, "expected comments array"},
      {Json("text"), "expected JSON object or array"},
      {Json(nullptr), "expected JSON object or array"},
  };
  // Each wrong shape fails before anything is written, so no partial table reaches the output.
  for (const auto& [value, error] : wrong) {
    StringOutput out;
    Status status = render_comment_list(out, ApiResponse{200, value}, false);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().chain(), std::vector<std::string>{error});
    EXPECT_EQ(out.text(), "");
  }

  // In JSON mode the reply is printed as it came, even a string that the table mode refuses,
  // followed by a line feed.
  StringOutput json;
  ASSERT_TRUE(render_comment_list(json, ApiResponse{200, Json("text")}, true).ok());
  EXPECT_EQ(json.text(), "\"text\"\n");
}

TEST(RenderCreatedAndGraded, TextAndJson) {
  // The row shows the cells the reply fills and leaves the others out.
  const struct {
    Json reply;
    std::string text;
  } cases[] = {
      {Json{{"id", "abcdefghij"}}, "created abcdefghij\n"},
      {Json{{"id", "c1"}, {"body", "hi"}, {"diff_name", ""}, {"is_stale", false}}, "created c1\n"},
      {Json{{"id", "c1"}, {"file_path", "a.cc"}, {"line", 3}, {"line_end", 4}, {"body_md", "hi\nmore"}},
       "created c1\n"
       "ID  ANCHOR    BODY\n"
       "c1  a.cc:3-4  hi  \n"},
      {Json{{"id", "c1"}, {"file_path", "a.cc"}, {"side", "new"}, {"author", {{"display", "Ann"}}},
            {"diff_name", "d"}, {"is_stale", true}, {"created_at", "T"}},
       "created c1\n"
       "ID  SIDE  AUTHOR  DIFF  STALE  CREATED\n"
       "c1  new   Ann     d     stale  T      \n"},
      {Json{{"id", std::string(10'000, 'i')}}, "created " + std::string(300, 'i') + "\u2026\n"},
  };
  for (const auto& c : cases) {
    StringOutput created;
    ASSERT_TRUE(render_comment_created(created, ApiResponse{200, c.reply}, false).ok());
    EXPECT_EQ(created.text(), c.text) << c.reply.dump().substr(0, 80);
  }
  StringOutput no_id;
  // A non-string id prints "-". Only the first line is compared, leaving aside whatever table
  // follows.
  ASSERT_TRUE(render_comment_created(no_id, ApiResponse{200, Json{{"id", 5}}}, false).ok());
  EXPECT_EQ(no_id.text().substr(0, no_id.text().find('\n')), "created -");

  // JSON mode prints the reply indented by two spaces.
  StringOutput json;
  ASSERT_TRUE(render_comment_created(json, ApiResponse{200, Json{{"id", "a"}}}, true).ok());
  EXPECT_EQ(json.text(), "{\n  \"id\": \"a\"\n}\n");

  // The text form names the id the caller passed and ignores the reply. The JSON form prints the
  // reply.
  StringOutput graded;
  ASSERT_TRUE(render_grade_result(graded, ApiResponse{200, Json{{"ignored", true}}}, "ABC", false).ok());
  EXPECT_EQ(graded.text(), "graded ABC\n");
  StringOutput graded_json;
  ASSERT_TRUE(render_grade_result(graded_json, ApiResponse{200, Json{{"grade", 1}}}, "ABC", true).ok());
  EXPECT_EQ(graded_json.text(), "{\n  \"grade\": 1\n}\n");
}

}  // namespace
}  // namespace orvel
