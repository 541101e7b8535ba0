// `tamsy comment` through the real binary: what reaches Tamsy, in which
// order, with which handle, and what the user reads.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test/support/comment_builders.h"
#include "test/support/fake_service.h"
#include "test/support/orvel_run.h"

namespace orvel::testing {
namespace {

using nlohmann::ordered_json;

// Each request path is fixed to verdict v-1 and comment c-1, the ids the tests pass on the command
// line. The fake service matches its replies, and the recorded requests, against these exact
// strings.
constexpr const char* kThread = "/v1/tamsy/verdicts/v-1/comments";
constexpr const char* kImages = "/v1/tamsy/comment-images";
constexpr const char* kComment = "/v1/tamsy/comments/c-1";
constexpr const char* kCommentVote = "/v1/tamsy/comments/c-1/vote";
constexpr const char* kModeration = "/v1/tamsy/comments/c-1/moderation";

// Each test gets its own FakeService and Sandbox, so recorded requests and counts start at zero.
// The constructor points the sandbox at that service and gives every run the token "tok" in
// ORVEL_TOKEN.
class CommentCommandsTest : public ::testing::Test {
 protected:
  CommentCommandsTest() {
    sandbox.use_services(service);
    sandbox.set_env("ORVEL_TOKEN", "tok");
  }

  // Runs the binary in the sandbox with no input argument. Tests that need standard input call
  // run_orvel directly with a third argument, as the body-file test does.
  OrvelRun run(const std::vector<std::string>& args) { return run_orvel(sandbox, args); }

  // Writes the bytes of tiny_png(fill) to <sandbox root>/img/<name> and returns that path for
  // --attach. The name is used as given, so a test can put brackets, a newline or markup in it.
  // Calling again with the same name rewrites the same file.
  std::string image(const std::string& name, char fill = 'a') {
    std::filesystem::path path = sandbox.root() / "img" / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << tiny_png(fill);
    return path.string();
  }

  std::vector<std::string> queries() const {
    std::vector<std::string> out;
    for (const RecordedRequest& r : service.requests()) out.push_back(r.query.value_or("<none>"));
    return out;
  }

  // Gives the recorded requests whose path equals path, in order and of any method. Uploads and
  // posts can then be counted apart when both reached the service in one run.
  std::vector<RecordedRequest> requests_to(const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (const RecordedRequest& r : service.requests())
      if (r.path == path) out.push_back(r);
    return out;
  }

  FakeService service;
  Sandbox sandbox;
};

// ---- list, one page ------------------------------------------------------------

TEST_F(CommentCommandsTest, ListSendsSortThenLimitOnlyWhenGivenThenCursor) {
  // One reply serves every run in the loop. The cases show the query rules. Sort is always sent
  // and defaults to top. Limit is sent only when given, and passed on unchecked even as 0 or -5.
  // Cursor is sent whenever given, even empty. The order is always sort, limit, cursor.
  service.on("GET", kThread, FakeReply::json(200, thread_json({}, 0).dump()));
  struct Case {
    std::vector<std::string> args;
    std::string query;
  } cases[] = {
      {{}, "sort=top"},
      {{"--sort", "new", "--limit", "0"}, "sort=new&limit=0"},
      {{"--limit=-5", "--cursor", "c2"}, "sort=top&limit=-5&cursor=c2"},
      {{"--cursor", ""}, "sort=top&cursor="},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"tamsy", "comment", "list", "v-1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    OrvelRun r = run(args);
    // ASSERT stops the test at the first failing case, because the query checks below would only
    // repeat the same failure.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(service.last_request().query, c.query);
    // Listing never sends an act-as handle; comment list is among the commands that take no --as.
    EXPECT_EQ(service.last_request().header("x-tamsy-act-as"), std::nullopt);
  }
}

TEST_F(CommentCommandsTest, ListPrintsTheThreadWithItsFooter) {
  ordered_json ann = {{"kind", "human"}, {"display_name", "Ann"}};
  // The page has two roots: c1 with reply c2, and c3, whose body is null, with replies c4 and c5.
  // After the roots, thread_json takes the total count 1, the next cursor c'9 and a true flag, and
  // each of them shows in the expected footer.
  ordered_json page = thread_json(
      {comment_json("c1", "first\r\nsecond\n\n",
                    {comment_json("c2", "a\n\nb", {}, {{"author", ann}, {"viewer_vote", "up"}, {"score", -2}})},
                    {{"author", ann}, {"upvotes", 3}, {"downvotes", 1}, {"score", 2}, {"state", "hidden"},
                     {"own", true}}),
       comment_json("c3", std::nullopt, {comment_json("c4", "x", {}, {{"state", "Hidden"}}), comment_json("c5")})},
      1, "c'9", true);
  service.on("GET", kThread, FakeReply::json(200, page.dump()));
  OrvelRun r = run({"tamsy", "comment", "list", "v-1"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A root's header starts at column 0, and each reply level adds two spaces, with the body one
  // level deeper. c1's CRLF and trailing blank lines are dropped, while c2's inner blank line
  // stays as a line holding only the indent. Only the exact state "hidden" gets the [hidden] tag,
  // so c4's "Hidden" gets none. A null body prints [deleted] and no header details, and a missing
  // author prints "unknown author". The cursor is shell-quoted for pasting: c'9 becomes 'c'\''9'.
  EXPECT_EQ(r.out,
            "c1  Ann (human) · +3/-1 (score 2) · you: none · 2026-03-01T10:00:00Z [hidden] [yours]\n"
            "  first\n"
            "  second\n"
            "  c2  Ann (human) · +0/-0 (score -2) · you: up · 2026-03-01T10:00:00Z\n"
            "    a\n"
            "    \n"
            "    b\n"
            "c3  [deleted]\n"
            "  c4  unknown author · +0/-0 (score 0) · you: none · 2026-03-01T10:00:00Z\n"
            "    x\n"
            "  c5  unknown author · +0/-0 (score 0) · you: none · 2026-03-01T10:00:00Z\n"
            "    text\n"
            "1 comments on this verdict\n"
            "some replies were dropped by the server's row cap — no later page returns them.\n"
            "next: orvel tamsy comment list v-1 --sort top --cursor 'c'\\''9'\n");

  // The next line repeats the --sort and --limit the user gave, so resuming keeps the same page
  // shape. In the run above, without --limit, only --sort top is repeated.
  OrvelRun limited = run({"tamsy", "comment", "list", "v-1", "--sort", "new", "--limit", "5"});
  ASSERT_EQ(limited.status, 0) << limited.err;
  // ends_with is used because the comment lines above the footer are the same as in the first run.
  EXPECT_TRUE(limited.out.ends_with("next: orvel tamsy comment list v-1 --sort new --limit 5 --cursor 'c'\\''9'\n"))
      << limited.out;
}

// An empty page reads differently depending on the thread total. With 0, the verdict has no
// comments at all. With 12, only this page is empty.
TEST_F(CommentCommandsTest, ListOfAnEmptyPageSaysWhichKindOfEmpty) {
  service.on("GET", kThread, FakeReply::json(200, thread_json({}, 0).dump()));
  EXPECT_EQ(run({"tamsy", "comment", "list", "v-1"}).out,
            "no comments on this verdict yet.\n0 comments on this verdict\n");
  service.on("GET", kThread, FakeReply::json(200, thread_json({}, 12).dump()));
  EXPECT_EQ(run({"tamsy", "comment", "list", "v-1"}).out, "no comments on this page.\n12 comments on this verdict\n");
}

// The reply has an integer id where the thread decoder wants a string, plus a key the decoder does
// not expect.
TEST_F(CommentCommandsTest, ListJsonPrintsTheReplyEvenWhenItWouldNotDecode) {
  const std::string reply = R"({"comments":[{"id":7}],"zeta":1})";
  service.on("GET", kThread, FakeReply::json(200, reply));
  OrvelRun json = run({"--json", "tamsy", "comment", "list", "v-1"});
  ASSERT_EQ(json.status, 0) << json.err;
  // Under --json the body is printed as parsed and re-indented by two, without being decoded. Keys
  // keep the order they arrived in, because ordered_json keeps it.
  EXPECT_EQ(json.out, ordered_json::parse(reply).dump(2) + "\n");

  OrvelRun text = run({"tamsy", "comment", "list", "v-1"});
  // The text form has to decode the thread, so it fails with exit 1, empty stdout, and the
  // decoder's own reason on stderr.
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err,
            "Error: Tamsy returned a comment thread this build cannot read: invalid type: integer `7`, expected a "
            "string\n");
}

// A verdict or comment id of "." or ".." would change the request path. Each verb therefore exits
// 1 with a message before any request is made.
TEST_F(CommentCommandsTest, IdsThatWouldAddressAnotherResourceAreRefusedBeforeAnyRequest) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"tamsy", "comment", "list", ".."},
           {"tamsy", "comment", "add", "..", "-m", "hi"},
           {"tamsy", "comment", "delete", "."},
           {"tamsy", "comment", "vote", "..", "--up"},
           {"tamsy", "comment", "moderate", "..", "--hide"},
       }) {
    OrvelRun r = run(args);
    EXPECT_EQ(r.status, 1) << args[2];
    EXPECT_NE(r.err, "") << args[2];
  }
  // This one count covers all five runs together.
  EXPECT_EQ(service.request_count(), 0u);
}

// ---- add -----------------------------------------------------------------------

TEST_F(CommentCommandsTest, AddPostsTheBodyWithANullParentAndActsOnlyAsItsOwnHandle) {
  service.on("POST", kThread, FakeReply::json(201, R"({"id":"c-9"})"));
  OrvelRun r = run({"tamsy", "comment", "add", "v-1", "-m", "hi"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "posted comment c-9\n");
  // Without --reply-to, the parent is sent as an explicit JSON null rather than left out.
  EXPECT_EQ(service.last_request().body, R"({"body":"hi","parent_comment_id":null})");
  EXPECT_EQ(service.last_request().header("x-tamsy-act-as"), std::nullopt);

  // Here the message keeps its trailing white space, since nothing is composed when there are no
  // attachments. The reply-to value ".." is accepted because it travels in the body, not in the
  // path. --as becomes the x-tamsy-act-as header.
  OrvelRun reply = run({"tamsy", "comment", "add", "v-1", "-m", "hi  \n", "--reply-to", "..", "--as", "scout"});
  ASSERT_EQ(reply.status, 0) << reply.err;
  EXPECT_EQ(service.last_request().body, R"({"body":"hi  \n","parent_comment_id":".."})");
  EXPECT_EQ(service.last_request().header("x-tamsy-act-as"), "scout");
}

// A body file "-" whose input holds only white space is refused before the
// first image goes up.
TEST_F(CommentCommandsTest, AnEmptyBodyFromStdinIsRefusedBeforeAnyUpload) {
  // An empty stdin and one holding only spaces, tabs and newlines get the same refusal. An image
  // is attached, so the zero count after the loop shows the refusal comes before its upload, for
  // both runs.
  for (const char* input : {"", " \n\t\n"}) {
    // The third argument of run_orvel is the text fed to the binary's standard input, which
    // --body-file - reads.
    OrvelRun r = run_orvel(sandbox, {"tamsy", "comment", "add", "v-1", "--body-file", "-", "--attach", image("a.png")},
                           input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: --body-file -: stdin was empty or only white space; nothing was changed\n");
  }
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(CommentCommandsTest, AddUploadsImagesInOrderAndLinksThemUnderTheirStems) {
  // The two uploads get different replies, in order. A 200 and a 201 both count as a successful
  // upload.
  service.on_sequence("POST", kImages,
                      {FakeReply::json(200, R"({"url":"https://img/1"})"),
                       FakeReply::json(201, R"({"url":"https://img/2"})")});
  service.on("POST", kThread, FakeReply::json(201, R"({"id":"c-9"})"));
  // The name "[x].png" checks that square brackets in a file name do not break the Markdown link:
  // the alt text below is just x.
  const std::string first = image("b.png", 'b'), second = image("[x].png", 'x');
  OrvelRun r = run({"tamsy", "comment", "add", "v-1", "-m", "look \n\t", "--attach", first, "--attach", second,
                    "--as", "scout"});
  ASSERT_EQ(r.status, 0) << r.err;
  // There is one upload per --attach, in command-line order, and each carries the file's full name
  // in its JSON body.
  std::vector<RecordedRequest> uploads = requests_to(kImages);
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(ordered_json::parse(uploads[0].body)["name"], "b.png");
  EXPECT_EQ(ordered_json::parse(uploads[1].body)["name"], "[x].png");
  // Uploads carry the --as handle just as the post does.
  for (const RecordedRequest& u : uploads) EXPECT_EQ(u.header("x-tamsy-act-as"), "scout");
  // The composed body is the message with trailing white space trimmed ("look \n\t" becomes
  // "look"). Then, for each image, it adds a blank line and ![stem](url). The stem is the file
  // name without its extension and without brackets.
  EXPECT_EQ(ordered_json::parse(service.last_request().body)["body"],
            "look\n\n![b](https://img/1)\n\n![x](https://img/2)");
}

// A file's name becomes the image's alt text on the link's own line: a line
// break or markup in it cannot add a heading or raw HTML to the comment.
TEST_F(CommentCommandsTest, AnImageNameCarriesNoLineOrMarkupIntoTheComment) {
  service.on("POST", kImages, FakeReply::json(201, R"({"url":"https://img/1"})"));
  service.on("POST", kThread, FakeReply::json(201, R"({"id":"c-9"})"));
  // The file name holds a newline, a Markdown heading marker and an HTML tag. The upload still
  // reports the name unchanged.
  const std::string png = image("shot\n# Owned <img src=x onerror=alert(1)>.png");
  OrvelRun r = run({"tamsy", "comment", "add", "v-1", "-m", "look", "--attach", png});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ordered_json::parse(requests_to(kImages).back().body)["name"],
            "shot\n# Owned <img src=x onerror=alert(1)>.png");
  // In the alt text the newline becomes a space and the angle brackets are dropped. The link
  // therefore stays on one line and carries no tag.
  EXPECT_EQ(ordered_json::parse(service.last_request().body)["body"],
            "look\n\n![shot # Owned img src=x onerror=alert(1)](https://img/1)");
}

TEST_F(CommentCommandsTest, AddMeasuresTheComposedBodyWithPredictedLinksBeforeUploading) {
  service.on("POST", kImages, FakeReply::json(200, R"({"url":"u"})"));
  service.on("POST", kThread, FakeReply::json(201, R"({"id":"c-9"})"));
  const std::string png = image("a.png");
  // "\n\n![a](/v1/tamsy/comment-images/<64 hex>)" is 97 characters; the
  // body's e and combining accent count once.
  const std::string fits = "e\xCC\x81" + std::string(3902, 'x');
  OrvelRun ok = run({"tamsy", "comment", "add", "v-1", "-m", fits + "  ", "--attach", png});
  ASSERT_EQ(ok.status, 0) << ok.err;
  // Exactly at the limit, the image is uploaded.
  EXPECT_EQ(requests_to(kImages).size(), 1u);

  // One more character, y, gives 3904 + 97 = 4001. This is refused before any upload, so the
  // upload count stays at the 1 from the run above.
  OrvelRun over = run({"tamsy", "comment", "add", "v-1", "-m", fits + "y", "--attach", png});
  EXPECT_EQ(over.status, 1);
  EXPECT_EQ(over.err,
            "Error: the comment would be 4001 characters once its attachments are appended — the limit is 4000.\n");
  EXPECT_EQ(requests_to(kImages).size(), 1u);
}

TEST_F(CommentCommandsTest, AddReportsEachUploadFailureAndPostsNothing) {
  const std::string png = image("a.png");
  // This prefix is for replies where Tamsy accepted the image but gave no usable address. The
  // local path is named because there is no url to name.
  const std::string listed = "Error: the comment was not posted; this image was uploaded already: " + png +
                             " (address not known)\n\nCaused by:\n    ";
  const std::string accepted = listed + "upload of " + png + " returned no url\n";
  const std::string accepted_unread = listed + "0: Tamsy accepted POST " + service.base_url() +
                                      "/v1/tamsy/comment-images (Tamsy answered 201), but its reply could not be "
                                      "read\n    1: parse HTTP 201 Created JSON body\n    2: expected value at line 1 "
                                      "column 1\n";
  // Each case is a different upload reply for the same one-image comment. 401, 413, 429 and 500
  // each map to their own message, which does not mention an uploaded image. A 2xx whose url is
  // empty, whose body is not an object, or which is not JSON at all means an image was stored, so
  // the error says so and chains the cause.
  struct Case {
    FakeReply reply;
    std::string error;
  } cases[] = {
      {FakeReply::json(401, "{}"), "Error: Your Orvel credential is missing or expired; run `orvel auth login`.\n"},
      {FakeReply::json(413, "{}"), "Error: " + png + " is too large to attach; the limit is 1000000 bytes.\n"},
      {FakeReply::json(429, "{}"), "Error: comment image quota reached — try again tomorrow.\n"},
      {FakeReply::json(500, R"({"error":"disk full"})"),
       "Error: attaching " + png + " failed: Tamsy returned 500 reading the comment images: disk full\n"},
      // The service holds an image it accepted, its address known or not.
      {FakeReply::json(200, R"({"url":""})"), accepted},
      {FakeReply::json(201, R"(["u"])"), accepted},
      {FakeReply::text(201, "stored"), accepted_unread},
  };
  for (const Case& c : cases) {
    // The reply registered here is the one this iteration's upload meets.
    service.on("POST", kImages, c.reply);
    OrvelRun r = run({"tamsy", "comment", "add", "v-1", "-m", "hi", "--attach", png});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.error);
  }
  // No case reaches the comment post.
  EXPECT_TRUE(requests_to(kThread).empty());
}

// What was uploaded before a later step failed stays on the service, and the
// error says where.
TEST_F(CommentCommandsTest, AFailureAfterAnUploadNamesTheImagesLeftOnTheService) {
  const std::string first = image("a.png"), second = image("b.png");
  struct Case {
    // Each case holds the replies for the two uploads, the reply to the post, the expected error,
    // and how many posts the run made.
    std::vector<FakeReply> uploads;
    FakeReply post;
    std::string error;
    std::size_t posts;
  } cases[] = {
      {{FakeReply::json(200, R"({"url":"https://img/a"})"), FakeReply::json(413, "{}")},
       FakeReply::json(201, R"({"id":"c-9"})"),
       "Error: the comment was not posted; this image was uploaded already: https://img/a\n\nCaused by:\n    " +
           second + " is too large to attach; the limit is 1000000 bytes.\n",
       0},
      {{FakeReply::json(200, R"({"url":"https://img/a"})"), FakeReply::json(201, R"({"url":"https://img/b"})")},
       FakeReply::json(500, R"({"error":"db down"})"),
       "Error: the comment was not posted; these images were uploaded already: https://img/a, https://img/b\n\n"
       "Caused by:\n    Tamsy returned 500 reading the comment: db down\n",
       1},
  };
  for (const Case& c : cases) {
    // The service keeps requests across iterations, so counts are taken before each run and
    // compared as differences.
    const std::size_t images_before = requests_to(kImages).size(), posts_before = requests_to(kThread).size();
    service.on_sequence("POST", kImages, c.uploads);
    service.on("POST", kThread, c.post);
    OrvelRun r = run({"tamsy", "comment", "add", "v-1", "-m", "hi", "--attach", first, "--attach", second});
    EXPECT_EQ(r.status, 1);
    // Nothing goes to stdout when the comment was not posted.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.error);
    // Both uploads are attempted in each case, even the one whose second upload failed.
    EXPECT_EQ(requests_to(kImages).size(), images_before + 2);
    EXPECT_EQ(requests_to(kThread).size(), posts_before + c.posts);
  }
}

// Any success status posted the comment; a reply with the comment's id
// shows it, whatever the status, and anything else says what it lacks.
TEST_F(CommentCommandsTest, APostAnyStatusAcceptedIsPosted) {
  // A string id in a 2xx reply is printed and no warning is given.
  service.on("POST", kThread, FakeReply::json(201, R"({"id":"c-9"})"));
  OrvelRun r = run({"tamsy", "comment", "add", "v-1", "-m", "hi"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "posted comment c-9\n");
  EXPECT_EQ(r.err, "");
  // Each of these replies lacks a string id: it is a number, null, or missing. A 201 still means
  // the comment exists, so the exit status stays 0 and stdout stays empty. The warning on stderr
  // names `id`.
  for (const char* reply : {R"({"id":5})", R"({"id":null})", R"({"body":"hi"})"}) {
    SCOPED_TRACE(reply);
    service.on("POST", kThread, FakeReply::json(201, reply));
    r = run({"tamsy", "comment", "add", "v-1", "-m", "hi"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, ::testing::StartsWith("warning: the comment was posted (Tamsy answered 201), but what it "
                                             "recorded is not shown: the reply"));
    EXPECT_THAT(r.err, ::testing::HasSubstr("`id`"));
  }
  // An empty reply gets a warning that points to the list command for verdict v-1.
  service.on("POST", kThread, FakeReply::text(201, ""));
  r = run({"tamsy", "comment", "add", "v-1", "-m", "hi"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "warning: the comment was posted (Tamsy answered 201), but what it recorded is not shown: the reply is "
            "empty; see it with `orvel tamsy comment list v-1`\n");
  // A 200 is as good as a 201 for the post.
  service.on("POST", kThread, FakeReply::json(200, R"({"id":"c-9"})"));
  r = run({"tamsy", "comment", "add", "v-1", "-m", "hi"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "posted comment c-9\n");
  EXPECT_EQ(r.err, "");
  // A 4xx is a failure, with exit 1.
  service.on("POST", kThread, FakeReply::json(400, R"({"message":"too long"})"));
  EXPECT_EQ(run({"tamsy", "comment", "add", "v-1", "-m", "hi"}).status, 1);
}

// ---- delete, vote, moderate ------------------------------------------------------

// Under `--json` the line goes to standard error, and standard output
// holds a record of what happened.
TEST_F(CommentCommandsTest, DeleteSucceedsOnAny2xxAndPrintsARecordUnderJson) {
  const std::string line =
      "deleted comment c-1 — removed from the thread; a placeholder remains only if replies hang off it.\n";
  // 204 with an empty body is the plain case.
  service.on("DELETE", kComment, FakeReply::text(204, ""));
  EXPECT_EQ(run({"tamsy", "comment", "delete", "c-1"}).out, line);
  EXPECT_EQ(service.last_request().header("x-tamsy-act-as"), std::nullopt);
  // With --json, the record of status and id goes to stdout and the human line moves to stderr.
  // --as is sent as the header here as well.
  OrvelRun json = run({"--json", "tamsy", "comment", "delete", "c-1", "--as", "scout"});
  EXPECT_EQ(json.out, "{\n  \"status\": \"deleted\",\n  \"id\": \"c-1\"\n}\n");
  EXPECT_EQ(json.err, line);
  EXPECT_EQ(service.last_request().header("x-tamsy-act-as"), "scout");
  // Another success status deleted it too: a deletion has no record, so it
  // is told done whatever the reply holds.
  for (const char* reply : {"{}", "[]", "null"}) {
    SCOPED_TRACE(reply);
    // Object, array and null bodies under 200 each print the same line, on stdout, with exit 0.
    service.on("DELETE", kComment, FakeReply::json(200, reply));
    OrvelRun other = run({"tamsy", "comment", "delete", "c-1"});
    EXPECT_EQ(other.status, 0);
    EXPECT_EQ(other.out, line);
    EXPECT_EQ(other.err, "");
  }
  // A 403 exits 1 with nothing on stdout.
  service.on("DELETE", kComment, FakeReply::json(403, R"({"message":"not yours"})"));
  OrvelRun r = run({"tamsy", "comment", "delete", "c-1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

TEST_F(CommentCommandsTest, VoteSendsItsDirectionAndPrintsTheTally) {
  // The fake answers every PUT with this one reply, so --down prints the same up tally as --up.
  // The cases check the method and body sent, not the server's arithmetic.
  service.on("PUT", kCommentVote, FakeReply::json(200, R"({"upvotes":4,"downvotes":1,"score":3,"viewer_vote":"up"})"));
  service.on("DELETE", kCommentVote, FakeReply::json(200, R"({"upvotes":0,"downvotes":2,"score":-2,"viewer_vote":null})"));
  struct Case {
    std::string flag, method, body, out;
  } cases[] = {
      {"--up", "PUT", R"({"direction":"up"})", "+4/-1 (score 3) · you: up\n"},
      {"--down", "PUT", R"({"direction":"down"})", "+4/-1 (score 3) · you: up\n"},
      {"--clear", "DELETE", "", "+0/-2 (score -2) · you: none\n"},
  };
  for (const Case& c : cases) {
    OrvelRun r = run({"tamsy", "comment", "vote", "c-1", c.flag, "--as", "scout"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    // --clear sends DELETE with an empty body; --up and --down send PUT with the direction.
    EXPECT_EQ(service.last_request().method, c.method);
    EXPECT_EQ(service.last_request().body, c.body);
    EXPECT_EQ(service.last_request().header("x-tamsy-act-as"), "scout");
  }
  // A 204 cleared the vote all the same; only the tally is not known.
  service.on("DELETE", kCommentVote, FakeReply::text(204, ""));
  OrvelRun cleared = run({"tamsy", "comment", "vote", "c-1", "--clear"});
  EXPECT_EQ(cleared.status, 0);
  // With no tally to print, stdout is empty and only the warning appears.
  EXPECT_EQ(cleared.out, "");
  EXPECT_EQ(cleared.err,
            "warning: the vote was counted (Tamsy answered 204), but what it recorded is not shown: the reply is "
            "empty\n");
  // A vote just cast is never told as none: a reply without it, or with it
  // null, is the warning; the tally under another status prints.
  const struct {
    const char* reply;
    int status;
    std::string out, err;
  } votes[] = {
      {R"({"upvotes":4,"downvotes":1,"score":3})", 200, "",
       "warning: the vote was counted (Tamsy answered 200), but what it recorded is not shown: the reply holds no "
       "`viewer_vote`\n"},
      {R"({"upvotes":4,"downvotes":1,"score":3,"viewer_vote":null})", 200, "",
       "warning: the vote was counted (Tamsy answered 200), but what it recorded is not shown: the reply holds no "
       "`viewer_vote`\n"},
      {R"({"upvotes":4,"downvotes":1,"score":9223372036854775808,"viewer_vote":"up"})", 200, "",
       "warning: the vote was counted (Tamsy answered 200), but what it recorded is not shown: the reply's `score` "
       "is not a whole number it can print\n"},
      {R"({"upvotes":4,"downvotes":1,"score":3,"viewer_vote":"up"})", 201, "+4/-1 (score 3) · you: up\n", ""},
  };
  // The third reply's score is 2^63, one above the largest signed 64-bit value, so the tally
  // cannot be printed and the run warns instead. A 201 with every field prints like a 200. Each
  // case exits 0, because the vote was counted whatever the reply held.
  for (const auto& v : votes) {
    SCOPED_TRACE(v.reply);
    service.on("PUT", kCommentVote, FakeReply::json(v.status, v.reply));
    OrvelRun r = run({"tamsy", "comment", "vote", "c-1", "--up"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, v.out);
    EXPECT_EQ(r.err, v.err);
  }
}

TEST_F(CommentCommandsTest, ModerateSaysWhatReadersNowSee) {
  struct Case {
    std::string flag, sent, reply, out;
  } cases[] = {
      {"--hide", R"({"state":"hidden"})", R"({"id":"c-1","state":"hidden"})",
       "comment c-1 is now hidden\nnon-admin readers see it as a deleted placeholder; its replies stay visible.\n"},
      {"--restore", R"({"state":"active"})", R"({"id":"c-1","state":"active"})", "comment c-1 is now active\n"},
      {"--hide", R"({"state":"hidden"})", R"({"id":"c-1","state":"HIDDEN"})", "comment c-1 is now HIDDEN\n"},
  };
  for (const Case& c : cases) {
    // --hide sends state hidden and --restore sends active. The output names the state from the
    // reply as received, not the flag that was sent.
    service.on("PUT", kModeration, FakeReply::json(200, c.reply));
    OrvelRun r = run({"tamsy", "comment", "moderate", "c-1", c.flag});
    ASSERT_EQ(r.status, 0) << r.err;
    // The placeholder note appears only for the exact "hidden", so "HIDDEN" gets the plain line.
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(service.last_request().body, c.sent);
    // moderate sends no act-as header; it takes no --as.
    EXPECT_EQ(service.last_request().header("x-tamsy-act-as"), std::nullopt);
  }
}

// ---- list --all ------------------------------------------------------------------

std::vector<FakeReply> pages(std::size_t n) {
  // Builds n page replies for a walk. Page i holds one root c<i> and a total of 100, and points to
  // p<i+1>, except the last page, which has no next cursor. For n = 3 the cursors are p2, p3, then
  // none.
  std::vector<FakeReply> out;
  for (std::size_t i = 1; i <= n; ++i) {
    std::optional<std::string> next;
    if (i < n) next = "p" + std::to_string(i + 1);
    out.push_back(FakeReply::json(200, thread_json({comment_json("c" + std::to_string(i))}, 100, next).dump()));
  }
  return out;
}

TEST_F(CommentCommandsTest, WalkOfOnePageIsOneRequestAndASummary) {
  // This is a single empty page with no next cursor. Under --json the walk prints no comment
  // lines, only the summary, after one request.
  service.on("GET", kThread, FakeReply::json(200, thread_json({}, 0).dump()));
  OrvelRun r = run({"--json", "tamsy", "comment", "list", "v-1", "--all"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"truncated\":false,\"next_cursor\":null,\"pages_walked\":1}\n");
  EXPECT_EQ(service.request_count(), 1u);
}

TEST_F(CommentCommandsTest, WalkSendsTheSameLimitOnEveryPage) {
  // Each reply in the sequence is used by one request, in order.
  service.on_sequence("GET", kThread, pages(3));
  OrvelRun r = run({"tamsy", "comment", "list", "v-1", "--all", "--sort", "new", "--limit", "5"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The first request has no cursor. Each later request appends the cursor from the page before,
  // with sort and limit unchanged.
  EXPECT_EQ(queries(), (std::vector<std::string>{"sort=new&limit=5", "sort=new&limit=5&cursor=p2",
                                                  "sort=new&limit=5&cursor=p3"}));
}

TEST_F(CommentCommandsTest, WalkEndsAtFiftyPagesWithoutANotice) {
  // This is exactly 50 pages, the last without a cursor. The walk ends on its own at the cap, so
  // no stopped notice prints and the footer comes from the final page.
  service.on_sequence("GET", kThread, pages(50));
  OrvelRun r = run({"tamsy", "comment", "list", "v-1", "--all"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(service.request_count(), 50u);
  EXPECT_TRUE(r.out.ends_with("c50  unknown author · +0/-0 (score 0) · you: none · 2026-03-01T10:00:00Z\n"
                              "  text\n100 comments on this verdict\n"))
      << r.out;
}

TEST_F(CommentCommandsTest, WalkStopsAtTheCapAndSaysHowToResume) {
  // With 51 pages, the walk stops after 50 requests while page 50 still points to p51. It prints
  // how to resume from p51, using the default sort top.
  service.on_sequence("GET", kThread, pages(51));
  const std::string notice =
      "stopped after 50 pages; resume with --cursor <c>\nnext: orvel tamsy comment list v-1 --sort top --cursor 'p51'\n";
  OrvelRun text = run({"tamsy", "comment", "list", "v-1", "--all"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_TRUE(text.out.ends_with("100 comments on this verdict\n" + notice)) << text.out;
  EXPECT_EQ(service.request_count(), 50u);

  // A fresh sequence is set up for the --json run.
  service.on_sequence("GET", kThread, pages(51));
  OrvelRun json = run({"--json", "tamsy", "comment", "list", "v-1", "--all"});
  ASSERT_EQ(json.status, 0) << json.err;
  // Under --json, the cap notice goes to stderr so stdout holds only JSON lines.
  EXPECT_EQ(json.err, notice);
  std::string expected;
  for (int i = 1; i <= 50; ++i) expected += comment_json("c" + std::to_string(i)).dump() + "\n";
  // Each root is its own line, in walk order, and the summary carries p51 with truncated false.
  // Stopping at the cap is not the server's truncation flag.
  EXPECT_EQ(json.out, expected + "{\"truncated\":false,\"next_cursor\":\"p51\",\"pages_walked\":50}\n");
}

TEST_F(CommentCommandsTest, WalkOfAServiceRepeatingOneCursorStopsAtTheCap) {
  // Every page returns c1 and the cursor "same". The walk does not stop on a repeated cursor but
  // runs to the cap, and the repeated c1 is printed once.
  service.on("GET", kThread, FakeReply::json(200, thread_json({comment_json("c1")}, 1, "same").dump()));
  OrvelRun r = run({"--json", "tamsy", "comment", "list", "v-1", "--all"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(service.request_count(), 50u);
  EXPECT_EQ(r.out, comment_json("c1").dump() + "\n{\"truncated\":false,\"next_cursor\":\"same\",\"pages_walked\":50}\n");
}

TEST_F(CommentCommandsTest, WalkDropsRootsAlreadySeenAsRootsOrReplies) {
  // Page 1 has root a with reply r. Page 2 repeats a with a changed body, offers r as a root, and
  // adds b with its own reply r. a and r are dropped as already seen, and the first version of a
  // is the one printed. b is printed whole, with its reply. Page 2 gives the total 7, no cursor
  // and the truncated flag.
  ordered_json first = comment_json("a", "text", {comment_json("r")});
  service.on_sequence(
      "GET", kThread,
      {FakeReply::json(200, thread_json({first}, 9, "p2").dump()),
       FakeReply::json(200, thread_json({comment_json("a", "changed"), comment_json("r"),
                                         comment_json("b", "text", {comment_json("r")})},
                                        7, std::nullopt, true)
                                .dump())});
  OrvelRun json = run({"--json", "tamsy", "comment", "list", "v-1", "--all"});
  ASSERT_EQ(json.status, 0) << json.err;
  // truncated comes from the last page's flag.
  EXPECT_EQ(json.out, first.dump() + "\n" + comment_json("b", "text", {comment_json("r")}).dump() +
                          "\n{\"truncated\":true,\"next_cursor\":null,\"pages_walked\":2}\n");
}

TEST_F(CommentCommandsTest, WalkShowsTheLastPagesCountAndPrintsNothingOnAFailure) {
  std::vector<FakeReply> replies = pages(3);
  // The first two replies point onward. The third has no cursor and a total of 42, so the footer
  // uses the last page's total rather than the 100 of the earlier pages.
  service.on_sequence("GET", kThread, {replies[0], replies[1],
                                       FakeReply::json(200, thread_json({comment_json("c3")}, 42).dump())});
  OrvelRun text = run({"tamsy", "comment", "list", "v-1", "--all"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_TRUE(text.out.ends_with("42 comments on this verdict\n")) << text.out;

  std::vector<FakeReply> failing = pages(10);
  // The seventh request fails.
  failing[6] = FakeReply::json(500, R"({"error":"boom"})");
  service.on_sequence("GET", kThread, failing);
  OrvelRun r = run({"tamsy", "comment", "list", "v-1", "--all"});
  EXPECT_EQ(r.status, 1);
  // Although six pages were read, stdout stays empty and only the error prints.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: Tamsy returned 500 reading the comment thread: boom\n");
}

}  // namespace
}  // namespace orvel::testing
