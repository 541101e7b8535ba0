// `tdrl diff` through the real binary against the loopback fake: what each
// verb sends (and what it never sends), what it prints, and how each refusal
// reads. The parser's refusals are read in this process.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test/support/fake_service.h"
#include "test/support/orvel_run.h"
#include "test/support/parse_orvel.h"

namespace orvel::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The identity lookup. Ready and comment ask it before they write, and the fixture answers as a
// plain user unless a test says otherwise.
constexpr const char* kWhoami = "/internal/whoami";
constexpr const char* kUser = R"({"actor_kind":"user"})";
// The slug and display name carry spaces, so the tests can see them trimmed in the runtime header.
constexpr const char* kPersona =
    R"({"actor_kind":"persona","persona_slug":" rev ","display_name":"  Review Bot "})";
// The same id as kComment's, so created and graded output can be compared with it.
constexpr const char* kUuid = "67e55044-10b1-426f-9247-bb680e5fe0c8";
// A complete diff reply. Its name holds a slash, which request paths carry as %2F and links as an
// encoded segment.
constexpr const char* kDiff =
    R"({"name":"feature/x","state":"ready","owner":{"display":"Ann","kind":"user"},)"
    R"("target_ref":"main","head_sha":"abc123","diff_ref":"refs/diffs/7"})";
// A complete comment reply with id kUuid. The listing table cuts that id to its first eight
// characters.
constexpr const char* kComment =
    R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","file_path":"src/a.cc","line":3,)"
    R"("side":"new","author":{"display":"Ann"},"diff_name":"","created_at":"2026-01-01","body_md":"hi"})";
// Bytes the comment verb accepts as an attachable image, as the attach tests show. Text under a
// .png name is refused.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest-of-image";

// Valid values for all eight score flags. In `grade`'s result, --security is at index 3 and its
// value at index 4, and clarity's value is last. The usage cases edit exactly those places.
const std::vector<std::string> kScores = {"--security", "1", "--dry", "2", "--resilience", "3",
                                          "--maintainability", "4", "--correctness", "5",
                                          "--relevance", "1", "--actionability", "2",
                                          "--clarity", "3"};

// The arguments of a grade run for `id`, without the leading "tdrl diff" that `run` adds.
std::vector<std::string> grade(const std::string& id) {
  std::vector<std::string> args = {"grade", "o/r", id};
  args.insert(args.end(), kScores.begin(), kScores.end());
  return args;
}

// A new fake service and sandbox for each test, so requests counted in one test never include
// another's.
class DiffTest : public ::testing::Test {
 protected:
  // Each test starts with a token in the environment, no model or harness, and whoami answering as
  // a user. With that setup ready and comment need no run and send no runtime header.
  DiffTest() {
    sandbox.use_services(service);
    sandbox.set_env("ORVEL_TOKEN", "tok");
    for (const char* v : {"ORVEL_MODEL", "ORVEL_HARNESS"}) sandbox.set_env(v, std::nullopt);
    service.on("GET", kWhoami, FakeReply::json(200, kUser));
  }

  // Runs the real binary in the sandbox with "tdrl diff" in front of `args` and `input` on
  // standard input.
  OrvelRun run(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {"tdrl", "diff"});
    return run_orvel(sandbox, args, input);
  }
  /// "METHOD path" of every request, in order.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const RecordedRequest& r : service.requests()) out.push_back(r.method + " " + r.path);
    return out;
  }
  // Writes `bytes` as they are under the sandbox root and returns the path. Binary mode keeps the
  // bytes, including any invalid text, exactly.
  fs::path file(const std::string& name, const std::string& bytes) const {
    fs::path p = sandbox.root() / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  // Declared before `sandbox`, so it is constructed before it and destroyed after it. The
  // constructor body uses both.
  FakeService service;
  Sandbox sandbox;
};

using Lines = std::vector<std::string>;

// ---- the command line --------------------------------------------------------

TEST_F(DiffTest, HelpListsTheVerbsInOrderWithTheirTexts) {
  // The whole verb list, in order, must appear. It is matched up to the start of the help line, so
  // the rest of the help text may differ.
  OrvelRun r = run({"--help"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string verbs =
      "Commands:\n"
      "  list      List active diffs for owner/repo\n"
      "  ready     Mark a diff ready \u2014 the acting identity becomes the owner\n"
      "  unready   Send a ready diff back to open; clears the owner\n"
      "  merge     Merge a ready, fast-forwardable diff into its target\n"
      "  close     Close an open or ready diff without merging it\n"
      "  show      Show one diff's state, owner, target, and head\n"
      "  update    Retarget a diff or replace its description (state unchanged)\n"
      "  comment   Create one review comment on a commit or ready diff\n"
      "  comments  List review comments for a repo, diff, or commit\n"
      "  grade     Grade one review comment \u2014 eight 1\u2013" "5 scores in two classes\n"
      "  help ";
  EXPECT_NE(r.out.find(verbs), std::string::npos) << r.out;
}

TEST_F(DiffTest, UsageErrorsExitTwoAndSendNothing) {
  // Removes --security and its value (indexes 3 and 4), so a required score is missing.
  std::vector<std::string> no_security = grade(kUuid);
  no_security.erase(no_security.begin() + 3, no_security.begin() + 5);
  std::vector<std::string> security_zero = grade(kUuid);
  // Below the allowed range.
  security_zero[4] = "0";
  std::vector<std::string> clarity_six = grade(kUuid);
  // Above the allowed range.
  clarity_six.back() = "6";
  // Every case below is refused by the parser itself: a score missing or out of range, --land-head
  // alone, a line that is not an integer or is one past the 32-bit maximum, a comment with no
  // --file or no --line, --message instead of -m, missing positionals, an unknown verb, and no
  // verb.
  const std::vector<std::vector<std::string>> cases = {
      no_security,
      security_zero,
      clarity_six,
      {"merge", "o/r", "d", "--land-head", "abc"},
      {"comment", "o/r", "--commit", "c", "--file", "f", "--line", "3.5", "-m", "x"},
      {"comment", "o/r", "--commit", "c", "--file", "f", "--line", "2147483648", "-m", "x"},
      {"comment", "o/r", "--commit", "c", "--line", "3", "-m", "x"},
      {"comment", "o/r", "--commit", "c", "--file", "f", "-m", "x"},
      {"comment", "o/r", "--commit", "c", "--file", "f", "--line", "3", "--message", "x"},
      {"grade", "o/r"},
      {"show", "o/r"},
      {"rename", "o/r"},
      {},
  };
  for (const auto& args : cases) {
    std::vector<std::string> line = {"tdrl", "diff"};
    line.insert(line.end(), args.begin(), args.end());
    // Parsed in this process, so the status comes from the command-line parser and no program
    // runs.
    OrvelRun r = parse_orvel(line);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args) << "\n" << r.err;
  }
  // The program that prints a refusal exits with it, without a request.
  OrvelRun r = run(cases[0]);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(service.request_count(), 0u);
}

// ---- what each verb sends ------------------------------------------------------

TEST_F(DiffTest, EachVerbSendsExactlyItsRequests) {
  // The slash in "feature/x" is encoded inside one segment, so the name is not split into two path
  // parts.
  const std::string diff = "/internal/repos/o/r/diffs/feature%2Fx";
  for (const char* action : {"mark-ready", "unready", "close", "merge", "rebase-merge"})
    service.on("POST", diff + "/" + action, FakeReply::json(200, kDiff));
  service.on("GET", diff, FakeReply::json(200, kDiff));
  service.on("PATCH", diff, FakeReply::json(200, kDiff));
  service.on("GET", "/internal/repos/o/r/diffs", FakeReply::json(200, "[]"));
  for (const char* path : {"/internal/repos/o/r/comments", "/internal/repos/o/r/diffs/d/comments",
                           "/internal/repos/o/r/commits/c/comments"})
    service.on("GET", path, FakeReply::json(200, "[]"));
  service.on("POST", "/internal/repos/o/r/commits/abc/comments", FakeReply::json(201, kComment));
  // The braced and urn forms are accepted ids as well. Only the braces are percent-encoded in the
  // path, and the urn's colons go out as typed.
  const std::string braced = std::string("{") + kUuid + "}";
  const std::string urn = std::string("urn:uuid:") + kUuid;
  for (const std::string& id : {std::string(kUuid), braced, urn}) {
    std::string encoded = id;
    if (id == braced) encoded = std::string("%7B") + kUuid + "%7D";
    service.on("POST", "/internal/repos/o/r/comments/" + encoded + "/grades",
               FakeReply::json(200, "{}"));
  }
  // Leading spaces and trailing blank lines must reach the PATCH body unchanged.
  const fs::path description = file("description.md", "  line one\nline two\n\n");
  const std::string scores =
      R"({"security":1,"dry":2,"resilience":3,"maintainability":4,"correctness":5,)"
      R"("relevance":1,"actionability":2,"clarity":3})";

  struct Case {
    std::vector<std::string> args;
    Lines requests;
    std::string body;  // of the last request
  } cases[] = {
      {{"list", "o/r"}, {"GET /internal/repos/o/r/diffs"}, ""},
      {{"show", "o/r", "feature/x"}, {"GET " + diff}, ""},
      {{"ready", "o/r", "feature/x", "--model", " ", "--harness", "bad"},
       {"GET /internal/whoami", "POST " + diff + "/mark-ready"}, "{}"},
      {{"ready", "o/r", "feature/x", "--target", "main", "--description", " d "},
       {"GET /internal/whoami", "POST " + diff + "/mark-ready"},
       R"({"target_ref":"main","description":" d "})"},
      {{"unready", "o/r", "feature/x"}, {"POST " + diff + "/unready"}, "{}"},
      {{"close", "o/r", "feature/x"}, {"POST " + diff + "/close"}, "{}"},
      {{"merge", "o/r", "feature/x"}, {"POST " + diff + "/merge"}, "{}"},
      {{"merge", "o/r", "feature/x", "--land-head", "l", "--expect-target-head", "t"},
       {"POST " + diff + "/merge"}, R"({"expected_target_head_sha":"t","land_head_sha":"l"})"},
      {{"merge", "o/r", "feature/x", "--rebase-if-needed", "--expect-target-head", "t",
        "--expect-head", "h"},
       {"POST " + diff + "/rebase-merge"}, R"({"expected_head_sha":"h","expected_target_head_sha":"t"})"},
      {{"update", "o/r", "feature/x", "--description-file", description.string(), "--target", "m"},
       {"PATCH " + diff}, R"({"target_ref":"m","description":"  line one\nline two\n\n"})"},
      {{"comments", "o/r"}, {"GET /internal/repos/o/r/comments"}, ""},
      {{"comments", "o/r", "--diff", "d"}, {"GET /internal/repos/o/r/diffs/d/comments"}, ""},
      {{"comments", "o/r", "--commit", "c"}, {"GET /internal/repos/o/r/commits/c/comments"}, ""},
      {{"comment", "o/r", "--commit", "abc", "--file", " src/a.cc ", "--line", "3", "-m", "hi"},
       {"GET /internal/whoami", "POST /internal/repos/o/r/commits/abc/comments"},
       R"({"body_md":"hi","file_path":" src/a.cc ","line":3,"line_end":null,"side":"new"})"},
      {{"comment", "o/r", "--commit", "abc", "--file", "f", "--line", "3", "--line-end", "3",
        "--side", "old", "--body-file", "-"},
       {"GET /internal/whoami", "POST /internal/repos/o/r/commits/abc/comments"},
       R"({"body_md":"from stdin\n","file_path":"f","line":3,"line_end":3,"side":"old"})"},
      {grade(kUuid), {"POST /internal/repos/o/r/comments/" + std::string(kUuid) + "/grades"}, scores},
      {grade(braced), {"POST /internal/repos/o/r/comments/%7B" + std::string(kUuid) + "%7D/grades"}, scores},
      {grade(urn), {"POST /internal/repos/o/r/comments/" + urn + "/grades"}, scores},
  };
  // Because whoami answers as a user, ready and comment send no runtime header. They ignore
  // --model and --harness, even a blank model and a harness with no slash, and ready without
  // description or target posts {}.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Only the requests made by this run are compared, counted from `before`.
    const std::size_t before = service.request_count();
    // Every run gets "from stdin\n" on standard input. Only the `--body-file -` case reads it, and
    // it appears in that body.
    OrvelRun r = run(c.args, "from stdin\n");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<RecordedRequest> all = service.requests();
    std::vector<RecordedRequest> mine(all.begin() + before, all.end());
    Lines got;
    for (const RecordedRequest& q : mine) {
      got.push_back(q.method + " " + q.path);
      // No verb sends an idempotency key, and as a user none sends the runtime header.
      EXPECT_EQ(q.header("Idempotency-Key"), std::nullopt);
      EXPECT_EQ(q.header("x-orvel-agent-runtime"), std::nullopt);
    }
    EXPECT_EQ(got, c.requests);
    // An empty expected body skips the check, as for the GETs, whose bodies are not compared.
    if (!c.body.empty() && !mine.empty()) {
      EXPECT_EQ(mine.back().body, c.body);
    }
  }
}

TEST_F(DiffTest, RefusedInputSendsNothing) {
  // A file whose bytes are not valid UTF-8, so reading it as a description fails.
  const fs::path bad_utf8 = file("bad.md", "ok \xff\xfe");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"update", "bad", "d"}, "provide --target and/or --description to update the diff"},
      {{"update", "o/r", "d", "--description-file", bad_utf8.string()},
       "stream did not contain valid UTF-8"},
      {{"update", "o/r", "d", "--description", "x", "--description-file", bad_utf8.string()},
       "use either --description or --description-file, not both"},
      {{"ready", "o/r", "d", "--description", "x", "--description-file", bad_utf8.string()},
       "use either --description or --description-file, not both"},
      {{"comments", "o/r", "--diff", "d", "--commit", "c"}, "use either --diff or --commit, not both"},
      {{"comments", "bad", "--diff", "d", "--commit", "c"}, "repository must be in owner/name form"},
      {grade("67e55044-10b1-426f-9247-bb680e5fe0c"),
       "comment id must be a UUID \u2014 copy it from `orvel tdrl diff comments --json`"},
      {grade(std::string("URN:UUID:") + kUuid),
       "comment id must be a UUID \u2014 copy it from `orvel tdrl diff comments --json`"},
      // Names that would climb or fold the request path.
      {{"show", "o/r", ".."}, "refusing path segment \"..\": it would address another resource than the one named"},
      {{"ready", "o/r", "."}, "refusing path segment \".\": it would address another resource than the one named"},
      {{"merge", "o/r", ""}, "refusing path segment \"\": it would address another resource than the one named"},
      {{"comment", "o/r", "--commit", "..", "--file", "f", "--line", "1", "-m", "x"},
       "refusing path segment \"..\": it would address another resource than the one named"},
      // Standard input is empty here: a "-" that reads nothing posts nothing.
      {{"comment", "o/r", "--commit", "abc", "--file", "f", "--line", "1", "--body-file", "-"},
       "--body-file -: stdin was empty or only white space; nothing was changed"},
  };
  // Each case exits 1 with "Error: " and the message, and writes nothing to standard output. The
  // first shows that update refuses an empty body before it parses the repository. The comments
  // cases show the repository parsed before the --diff/--commit clash. The id cases refuse one
  // character short and an upper-case URN prefix.
  for (const Case& c : cases) {
    OrvelRun r = run(c.args);
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, "Error: " + c.err + "\n") << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
  }
  // Across all cases not one request reached the service, whoami included.
  EXPECT_EQ(sent(), Lines{});
}

// ---- what the verbs print -------------------------------------------------------

TEST_F(DiffTest, DiffsPrintAsATableWithTheirAddresses) {
  // The service's own address, which every expected link starts with.
  const std::string base = service.base_url();
  // The rows cover the edge cases: a name that needs encoding, a ".." name with a null owner, a
  // string owner and no name, an owner with only a kind, and a row bringing its own url, which is
  // replaced.
  service.on("GET", "/internal/repos/o/r/diffs",
             FakeReply::json(200, R"([
      {"name":"a/b c","state":"open","owner":{"display":"Bot","kind":"persona"},"target_ref":"main","head_sha":"0123456789abcdef","diff_ref":"refs/diffs/1"},
      {"name":"..","state":"ready","owner":null},
      {"owner":"ann"},
      {"name":"p","owner":{"kind":"persona"}},
      {"name":"q","owner":{"display":"Ann","kind":"Persona"},"url":"http://elsewhere/"}])"));
  OrvelRun r = run({"list", "o/r"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Each column is padded to its widest cell, the last column too. A missing field shows "-", and
  // a null owner shows an em dash. A string owner leaves the cell empty. A lowercase "persona"
  // kind is added in brackets, and "Persona" is not. The ".." link loses that segment, and a row
  // with no name ends with "/".
  EXPECT_EQ(r.out,
            "NAME   STATE  OWNER          TARGET  HEAD              DIFF_REF    \n"
            "a/b c  open   Bot (persona)  main    0123456789abcdef  refs/diffs/1\n"
            "..     ready  \u2014              -       -                 -           \n"
            "-      -                     -       -                 -           \n"
            "p      -       (persona)     -       -                 -           \n"
            "q      -      Ann            -       -                 -           \n"
            "URL: " + base + "/o/r/diff/a%2Fb%20c\n"
            "URL: " + base + "/o/r/diff\n"
            "URL: " + base + "/o/r/diff/\n"
            "URL: " + base + "/o/r/diff/p\n"
            "URL: " + base + "/o/r/diff/q\n");

  // --json is a global option and goes before the verb.
  OrvelRun json = run({"--json", "list", "o/r"});
  ASSERT_EQ(json.status, 0) << json.err;
  Json printed = Json::parse(json.out);
  ASSERT_EQ(printed.size(), 5u);
  // The service's own url is overwritten where it stood. The other keys keep their text and order.
  EXPECT_EQ(printed[4].dump(), R"({"name":"q","owner":{"display":"Ann","kind":"Persona"},"url":")" +
                                   base + R"(/o/r/diff/q"})");
  // JSON is printed with two-space indentation, starting with the array's bracket on its own line.
  EXPECT_EQ(json.out.substr(0, 6), "[\n  {\n");
}

// An empty array prints only the header row. With no rows its last cell needs no padding. JSON
// prints [] as given, a JSON string is refused, and a single object prints as a table of one. The
// last two cases use a base with a path and one that is a bare "/".
TEST_F(DiffTest, ListShapesAndBaseUrls) {
  struct Case {
    std::string base_path, reply;
    bool json;
    std::string out, err;
  } cases[] = {
      {"", "[]", false, "NAME  STATE  OWNER  TARGET  HEAD  DIFF_REF\n", ""},
      {"", "[]", true, "[]\n", ""},
      {"", R"("text")", false, "", "Error: expected JSON object or array\n"},
      {"/api", R"({"name":"fix-login"})", false,
       "NAME       STATE  OWNER  TARGET  HEAD  DIFF_REF\nfix-login  -      \u2014      -       -     -       \n"
       "URL: {base}/api/o/r/diff/fix-login\n", ""},
      {"/", R"({"name":"fix-login"})", false,
       "NAME       STATE  OWNER  TARGET  HEAD  DIFF_REF\nfix-login  -      \u2014      -       -     -       \n"
       "URL: {base}/o/r/diff/fix-login\n", ""},
  };
  for (const Case& c : cases) {
    // The configured address loses its trailing "/" before anything uses it.
    sandbox.set_env("ORVEL_BASE_URL", service.base_url() + c.base_path);
    // With base "/" the requests carry no prefix, since the trailing slash is dropped.
    std::string prefix = c.base_path == "/" ? "" : c.base_path;
    service.on("GET", prefix + "/internal/repos/o/r/diffs", FakeReply::json(200, c.reply));
    std::vector<std::string> args = {"list", "o/r"};
    if (c.json) args.insert(args.begin(), "--json");
    OrvelRun r = run(args);
    std::string out = c.out;
    // Replaces the {base} marker in the expected text with the service's address.
    if (auto at = out.find("{base}"); at != std::string::npos) out.replace(at, 6, service.base_url());
    EXPECT_EQ(r.out, out) << c.reply;
    EXPECT_EQ(r.err, c.err) << c.reply;
  }
  // A password in the configured address is no part of a link that is shown.
  std::string with_user = service.base_url();
  // Puts user information into the configured address, just after the scheme.
  with_user.insert(with_user.find("://") + 3, "ann:hunter2@");
  sandbox.set_env("ORVEL_BASE_URL", with_user + "/api");
  service.on("GET", "/api/internal/repos/o/r/diffs", FakeReply::json(200, R"({"name":"fix-login"})"));
  for (bool json : {false, true}) {
    OrvelRun r = json ? run({"--json", "list", "o/r"}) : run({"list", "o/r"});
    // In both text and JSON the link appears under the address without its user information, and
    // the secret part never appears.
    EXPECT_NE(r.out.find(service.base_url() + "/api/o/r/diff/fix-login"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find("hunter2"), std::string::npos) << r.out;
  }
}

TEST_F(DiffTest, OneDiffPrintsAsAListOfOne) {
  const std::string diff = "/internal/repos/o/r/diffs/feature%2Fx";
  service.on("GET", diff, FakeReply::json(200, kDiff));
  service.on("PATCH", diff, FakeReply::json(200, kDiff));
  service.on("POST", diff + "/mark-ready", FakeReply::json(200, kDiff));
  // The link encodes the name's slash as %2F, the same way the request path does.
  const std::string url = service.base_url() + "/o/r/diff/feature%2Fx";
  const std::string text =
      "NAME       STATE  OWNER  TARGET  HEAD    DIFF_REF    \n"
      "feature/x  ready  Ann    main    abc123  refs/diffs/7\n"
      "URL: " + url + "\n";
  Json with_url = Json::parse(kDiff);
  with_url["url"] = url;
  // The JSON form is the array of one diff with url added, indented by two and followed by a
  // newline.
  const std::string json = Json::array({with_url}).dump(2) + "\n";
  // show (GET), update (PATCH) and ready (POST) all print alike when the reply holds the diff.
  for (const std::vector<std::string>& verb :
       {std::vector<std::string>{"show", "o/r", "feature/x"},
        std::vector<std::string>{"update", "o/r", "feature/x", "--target", "main"},
        std::vector<std::string>{"ready", "o/r", "feature/x"}}) {
    OrvelRun r = run(verb);
    EXPECT_EQ(r.out, text) << verb[0] << r.err;
    std::vector<std::string> as_json = verb;
    as_json.insert(as_json.begin(), "--json");
    EXPECT_EQ(run(as_json).out, json) << verb[0];
  }
}

TEST_F(DiffTest, CommentsAndGradesPrintTheirShapes) {
  // The listing reply wraps the comments in an object with a next field.
  service.on("GET", "/internal/repos/o/r/comments",
             FakeReply::json(200, std::string(R"({"comments":[)") + kComment + R"(],"next":null})"));
  service.on("POST", "/internal/repos/o/r/commits/abc/comments", FakeReply::json(201, kComment));
  service.on("POST", std::string("/internal/repos/o/r/comments/") + kUuid + "/grades",
             FakeReply::json(200, R"({"ok":true})"));
  OrvelRun listed = run({"comments", "o/r"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  // Ids are cut to eight characters, the anchor reads file:line, and an empty diff name shows as
  // "-".
  EXPECT_EQ(listed.out,
            "ID        ANCHOR      SIDE  AUTHOR  DIFF  STALE  CREATED     BODY\n"
            "67e55044  src/a.cc:3  new   Ann     -            2026-01-01  hi  \n");
  OrvelRun created = run({"comment", "o/r", "--commit", "abc", "--file", "f", "--line", "1", "-m", "x"});
  ASSERT_EQ(created.status, 0) << created.err;
  // The created comment's row leaves out the cells its reply does not fill.
  EXPECT_EQ(created.out, std::string("created ") + kUuid +
                             "\n"
                             "ID        ANCHOR      SIDE  AUTHOR  CREATED     BODY\n"
                             "67e55044  src/a.cc:3  new   Ann     2026-01-01  hi  \n");
  OrvelRun graded = run(grade(kUuid));
  // Without --json a grade prints only "graded" and the id as typed.
  EXPECT_EQ(graded.out, std::string("graded ") + kUuid + "\n");
  std::vector<std::string> json_grade = grade(kUuid);
  json_grade.insert(json_grade.begin(), "--json");
  // With --json the reply is printed as received, pretty-printed with two spaces.
  EXPECT_EQ(run(json_grade).out, "{\n  \"ok\": true\n}\n");
}

// ---- refusals that name the fix -----------------------------------------------------

TEST_F(DiffTest, EveryRefusalOfADiffRequestReadsAsItsFix) {
  const std::string diff = "/internal/repos/o/r/diffs/d";
  struct Case {
    std::vector<std::string> args;
    std::string method, path;
    int status;
    std::string body, err;
  } cases[] = {
      {{"merge", "o/r", "d"}, "POST", diff + "/merge", 401, "", "Your Orvel credential is missing or expired; run `orvel auth login`."},
      {{"show", "o/r", "d"}, "GET", diff, 404, "", "Tindrel repo or diff not found, or you lack access."},
      {{"merge", "o/r", "d"}, "POST", diff + "/merge", 403, "[]", "Merging requires repo owner/admin access. Persona credentials also need a merge grant for this repo."},
      {{"merge", "o/r", "d", "--rebase-if-needed"}, "POST", diff + "/rebase-merge", 403, R"({"error":"merge_not_granted"})", "This persona does not have merge access for the repo. Ask an admin to grant persona merge access, or merge with an owner/admin credential."},
      {{"close", "o/r", "d"}, "POST", diff + "/close", 403, R"({"error":"merge_not_granted"})", "Closing a diff requires write access to the repo."},
      {{"update", "o/r", "d", "--target", "t"}, "PATCH", diff, 403, "{}", "Updating a diff requires write access to the repo."},
      {{"show", "o/r", "d"}, "GET", diff, 403, R"({"message":"no"})", "Tindrel API returned 403: no"},
      {{"show", "o/r", "d"}, "GET", diff, 201, R"({"message":"made"})", "Tindrel API returned 201: made"},
      {{"show", "o/r", "d"}, "GET", diff, 502, "gateway down", "Tindrel API returned 502: gateway down"},
      {{"merge", "o/r", "d"}, "POST", diff + "/merge", 409, "null", "Tindrel API returned 409: unexpected response"},
  };
  struct Conflict {
    std::string body, err;
  } conflicts[] = {
      {R"({"error":"expected_head_mismatch"})", "The branch moved since the head you pinned. Re-inspect the diff, then merge again with `--expect-head <fresh-sha>`."},
      {R"({"error":{"code":"expected_target_head_mismatch"}})", "The target moved since the head you pinned. Re-inspect the target, then merge again with `--expect-target-head <fresh-sha>`."},
      {R"({"error":"land_head_unauthorized"})", "Tindrel will not land that head: it is not reachable from a queue-owned `agent/fleet-*` ref, or the caller is not the queue persona."},
      {R"({"error":"land_head_parent_mismatch"})", "The land-head is not based on the pinned target. Rebuild the candidate on the current target, then merge again with `--land-head <fresh-sha>` and `--expect-target-head <fresh-sha>`."},
      {R"({"error":"land_head_expect_target_required"})", "Land-head merges require a pinned target. Pass `--expect-target-head <sha>` with `--land-head`."},
      {R"({"error":"land_head_expect_target_unresolvable"})", "The pinned target head is not in this repository. Re-inspect the target, then merge again with `--expect-target-head <fresh-sha>`."},
      {R"({"error":"not_fast_forward"})", "The target moved since this diff branched, but nothing in the diff conflicts with it. There is no need to rebase locally: retry with `orvel tdrl diff merge <owner/repo> <diff> --rebase-if-needed` and Tindrel rebases server-side, proceeding only if the rebase is clean and the reviewed refs stay unchanged. This server action does not run repository verification checks; it carries Orvel agent attribution notes to rewritten commits."},
      {R"({"error":{"code":"rebase_conflict"},"message":"cannot merge from open"})", "Tindrel cannot automatically rebase this diff, so `--rebase-if-needed` will not help. It either conflicts with its target or contains merge commits that must not be flattened. Rebase it locally, run the repository verification checks, push it again, then merge."},
      {R"({"error":"rebase_busy"})", "Tindrel is handling other rebases. Run the same merge command again in a moment."},
      {R"({"error":"REBASE_BUSY"})", "Tindrel API returned 409: REBASE_BUSY"},
      {R"({"error":"rebase_inputs_moved"})", "The source or target moved while Tindrel was rebasing. Run the same merge command again; Tindrel will re-check the current refs."},
      {R"({"error":"rebase_source_missing"})", "The reviewed source branch is no longer available. Push it again before merging."},
      {R"({"error":"source_moved"})", "The source branch moved before Tindrel could finish the merge. Run the same merge command again; Tindrel will re-check the current source."},
      {R"({"error":"conflict","message":"no head_sha"})", "This diff has no head commit recorded. Re-push the diff branch or inspect the diff before trying again."},
      {R"({"message":"repository merge state is busy; try again"})", "Another repository lifecycle action is finishing. Run the same merge command again in a moment."},
      {R"({"error":"conflict","message":"cannot merge from open"})", "Cannot merge from state `open`. Mark the diff ready before merging."},
      {R"({"message":"cannot merge from cannot merge from draft"})", "Cannot merge from state `draft`. Mark the diff ready before merging."},
      {R"({"message":"cannot merge from "})", "Cannot merge from state ``. Mark the diff ready before merging."},
      {R"({"error":"stale","message":"cannot merge from open"})", "Tindrel API returned 409: cannot merge from open"},
      {R"({"message":"cannot close from merged"})", "Cannot close from state `merged`."},
      {R"({"message":"cannot edit target from ready"})", "Cannot retarget a diff from state `ready`; only open diffs can be retargeted."},
  };
  // Each case keeps its own verb and status; every conflict below answers 409.
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // The conflict codes do not depend on the verb: spread them over all four.
  const std::vector<std::vector<std::string>> verbs = {
      {"merge", "o/r", "d"}, {"close", "o/r", "d"}, {"update", "o/r", "d", "--target", "t"}, {"show", "o/r", "d"}};
  std::size_t i = 0;
  for (const Conflict& c : conflicts) {
    // Round robin: conflict i goes to verb i mod 4, so merge, close, update and show each get
    // about a quarter of the codes.
    const auto& verb = verbs[i++ % verbs.size()];
    // show reads with GET, update writes with PATCH, and merge and close POST to diffs/d/<verb>.
    std::string method = verb[0] == "show" ? "GET" : verb[0] == "update" ? "PATCH" : "POST";
    std::string path = verb[0] == "show" || verb[0] == "update" ? diff : diff + "/" + verb[0];
    all.push_back({verb, method, path, 409, c.body, c.err});
  }
  // A 403 message depends on the verb and the error code. A code counts whether it is a string or
  // an object's code field, and case must match exactly. A "cannot merge from" message names its
  // state only when error is "conflict" or absent. A 201 to a read is refused, and a body with no
  // message reads "unexpected response".
  for (const Case& c : all) {
    // Bodies that look like JSON are served as JSON. "gateway down" and the empty bodies are
    // served as plain text.
    service.on(c.method, c.path, c.body.starts_with("{") || c.body.starts_with("[") || c.body == "null"
                                     ? FakeReply::json(c.status, c.body)
                                     : FakeReply::text(c.status, c.body));
    OrvelRun r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.body;
    EXPECT_EQ(r.err, "Error: " + c.err + "\n") << ::testing::PrintToString(c.args) << " " << c.body;
    EXPECT_EQ(r.out, "");
  }
}

// ---- attribution ------------------------------------------------------------------------

TEST_F(DiffTest, APersonaCredentialAttributesReadyAndCommentOnly) {
  // With no token in the environment, the stored persona credential named by ORVEL_AGENT is the
  // one used.
  sandbox.set_env("ORVEL_TOKEN", std::nullopt);
  sandbox.set_env("ORVEL_AGENT", "rev");
  const fs::path store = sandbox.root() / "orvel-home" / "credentials.json";
  fs::create_directories(store.parent_path());
  std::ofstream(store) << R"({"persona:rev":{"access_token":"persona-token","auth_base_url":"x","access_expires_at":0}})";
  // The store is made readable and writable by its owner only.
  fs::permissions(store, fs::perms::owner_read | fs::perms::owner_write);
  service.on("GET", kWhoami, FakeReply::json(200, kPersona));
  service.on("POST", "/internal/repos/o/r/diffs/d/mark-ready", FakeReply::json(200, kDiff));
  service.on("POST", "/internal/repos/o/r/diffs/d/merge", FakeReply::json(200, kDiff));
  service.on("POST", "/v1/repos/o/r/comment-images", FakeReply::json(201, R"({"url":"https://img/1"})"));
  service.on("POST", "/internal/repos/o/r/commits/abc/comments", FakeReply::json(201, kComment));
  const fs::path image = file("shot.png", kPng);

  // ready takes its run from the options, and the harness is trimmed around its slash.
  ASSERT_EQ(run({"ready", "o/r", "d", "--model", "claude-opus-5", "--harness", " claude-code / 2.1 "}).status, 0);
  // merge succeeds too, but by the count below it carries no runtime header.
  ASSERT_EQ(run({"merge", "o/r", "d"}).status, 0);
  // The comment takes its run from the environment instead of options.
  sandbox.set_env("ORVEL_MODEL", "m-env");
  sandbox.set_env("ORVEL_HARNESS", "h/1");
  OrvelRun c = run({"comment", "o/r", "--commit", "abc", "--file", "f", "--line", "1", "-m", "x",
                    "--attach", image.string()});
  ASSERT_EQ(c.status, 0) << c.err;

  std::vector<std::string> headers;
  for (const RecordedRequest& r : service.requests()) {
    // Every request, whoami and the image upload included, carries the persona's token.
    EXPECT_EQ(r.header("authorization"), "Bearer persona-token") << r.path;
    if (auto h = r.header("x-orvel-agent-runtime")) headers.push_back(r.path + " " + *h);
  }
  // Exactly two headers, on mark-ready and on the comment. merge, whoami and the upload carry
  // none.
  ASSERT_EQ(headers.size(), 2u) << ::testing::PrintToString(sent());
  // The time may have no fraction or one to nine digits, as `format_attribution_time` writes it.
  const std::string time = R"("created_at":"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]{1,9})?Z")";
  EXPECT_TRUE(::testing::internal::RE::FullMatch(
      headers[0], ::testing::internal::RE(
                      R"(/internal/repos/o/r/diffs/d/mark-ready \{"spec":"orvel-agents/1","agent":"rev",)" + time +
                      R"(,"model":"claude-opus-5","harness":\{"name":"claude-code","version":"2.1"\},"nickname":"Review Bot"\})")))
      << headers[0];
  EXPECT_NE(headers[1].find(R"(/internal/repos/o/r/commits/abc/comments {"spec":"orvel-agents/1")"), std::string::npos) << headers[1];
  // The environment's model and harness appear, and the trimmed display name comes last as the
  // nickname.
  EXPECT_NE(headers[1].find(R"("model":"m-env","harness":{"name":"h","version":"1"},"nickname":"Review Bot"})"), std::string::npos) << headers[1];
}

TEST_F(DiffTest, APersonaWriteWithoutItsRunIsRefusedBeforeTheWrite) {
  const std::string missing =
      "persona-authored Tindrel writes require both --model <name> (for example claude-opus-5) "
      "and --harness <name>/<version> (for example claude-code/2.1.220), or ORVEL_MODEL and "
      "ORVEL_HARNESS";
  const std::string form = "--harness must use <name>/<version>, for example claude-code/2.1.220";
  struct Case {
    std::string whoami;
    int status;
    std::vector<std::string> options;
    std::optional<std::string> env_model;
    std::string err;
  } cases[] = {
      {kPersona, 200, {"--model", "m"}, std::nullopt, missing},
      {kPersona, 200, {"--model", " ", "--harness", "h/1"}, "env-model", missing},
      {kPersona, 200, {"--model", "m", "--harness", "claude-code"}, std::nullopt, form},
      {kPersona, 200, {"--model", "m", "--harness", "/2.1"}, std::nullopt, form},
      {kPersona, 200, {"--model", "m", "--harness", "claude-code/"}, std::nullopt, form},
      {kPersona, 200, {"--model", "m", "--harness", "a/b/c"}, std::nullopt, form},
      {R"({"actor_kind":"persona","persona_slug":"  "})", 200, {"--model", "m", "--harness", "h/1"}, std::nullopt,
       "persona whoami response missing persona_slug"},
      {"", 401, {}, std::nullopt,
       "Your Orvel credential is missing or expired; run `orvel auth login` or set ORVEL_TOKEN to a persona or API token."},
      {R"({"message":"down"})", 503, {}, std::nullopt, "Tindrel API returned 503: down"},
  };
  // Each case is tried on both ready and comment. A 401 from whoami gets its own message, which
  // also names ORVEL_TOKEN, and other statuses read as plain API errors.
  for (const Case& c : cases) {
    service.on("GET", kWhoami, FakeReply::json(c.status, c.whoami));
    // In the second case a blank --model hides ORVEL_MODEL, so the model still counts as missing.
    sandbox.set_env("ORVEL_MODEL", c.env_model);
    for (std::vector<std::string> args :
         {std::vector<std::string>{"ready", "o/r", "d"},
          std::vector<std::string>{"comment", "o/r", "--commit", "c", "--file", "f", "--line", "1", "-m", "x"}}) {
      args.insert(args.end(), c.options.begin(), c.options.end());
      const std::size_t before = service.request_count();
      OrvelRun r = run(args);
      EXPECT_EQ(r.err, "Error: " + c.err + "\n") << ::testing::PrintToString(args);
      // Exactly one request per run: the refusal comes after whoami and before the write.
      EXPECT_EQ(service.request_count(), before + 1) << "only whoami is asked";
    }
  }
}

// ---- review comments ------------------------------------------------------------------------

TEST_F(DiffTest, ACommentIsCheckedWhollyBeforeAnythingIsSent) {
  const fs::path image = file("shot.png", kPng);
  const fs::path text = file("notes.png", "not an image");
  // Every case has a valid anchor. The case's own flags come after it, so the check under test is
  // the only thing wrong.
  const std::vector<std::string> anchor = {"--file", "f", "--line", "1"};
  struct Case {
    std::vector<std::string> args;
    std::string input, err;
  } cases[] = {
      {{"-m", "", "--commit", "c"}, "", "comment body is empty"},
      {{"--commit", "c", "--line-end", "0"}, "body", "line_end must be >= line"},
      {{"-m", "x", "--commit", "c", "--side", "NEW"}, "", "side must be \"new\" or \"old\""},
      {{"-m", std::string(16384, 'a'), "--commit", "c", "--attach", image.string()}, "",
       "comment body too long"},
      {{"-m", "x", "--commit", "c", "--attach", image.string(), "--attach", text.string()}, "",
       text.string() + " is not a png, jpeg, gif, or webp image"},
      {{}, "from stdin", "provide either --commit or --diff"},
      {{"-m", "x", "--attach", image.string()}, "", "provide either --commit or --diff"},
      {{"-m", "x", "--commit", "c", "--diff", "d"}, "", "use either --commit or --diff, not both"},
      {{"-m", "x", "--body-file", "b", "--commit", "c"}, "", "use either -m or --body-file, not both"},
  };
  // Body, line range, side, length with attachments, each image's type, the target and the body
  // source are all checked before anything is sent. `sent()` is still empty after the loop, whoami
  // included.
  for (const Case& c : cases) {
    std::vector<std::string> args = {"comment", "o/r"};
    args.insert(args.end(), anchor.begin(), anchor.end());
    args.insert(args.end(), c.args.begin(), c.args.end());
    OrvelRun r = run(args, c.input);
    EXPECT_EQ(r.status, 1);
    // The message only needs to begin with the expected text.
    EXPECT_EQ(r.err.rfind("Error: " + c.err, 0), 0u) << r.err;
  }
  // A body of 16,384 characters passes on its own.
  service.on("POST", "/internal/repos/o/r/commits/c/comments", FakeReply::json(201, kComment));
  EXPECT_EQ(sent(), Lines{});
  // Sent alone, 16,384 characters pass, so the too-long case fails only because of the image links
  // added to the body.
  EXPECT_EQ(run({"comment", "o/r", "--file", "f", "--line", "1", "--commit", "c", "-m",
                 std::string(16384, 'a')}).status, 0);
}

TEST_F(DiffTest, ATerminalOnStandardInputIsRefusedAtOnce) {
  // Standard input is a terminal and neither -m nor --body-file is given, so the body source is
  // refused before anything is read.
  OrvelRun r = run_orvel_with_terminal_stdin(
      sandbox, {"tdrl", "diff", "comment", "o/r", "--file", "f", "--line", "1", "--commit", "c"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: provide a body via -m, --body-file, or stdin\n");
  EXPECT_EQ(sent(), Lines{});
}

TEST_F(DiffTest, ImagesUploadInOrderAndTheFirstRefusalStopsTheComment) {
  const fs::path a = file("a.png", kPng), b = file("b.png", kPng), c = file("c.png", kPng);
  const std::string uploads = "/v1/repos/o/r/comment-images";
  const std::string comments = "/internal/repos/o/r/commits/abc/comments";
  struct Case {
    FakeReply second;
    std::string err;  // empty: the comment is posted
  } cases[] = {
      {FakeReply::json(413, "{}"), b.string() + " is too large to attach; the limit is 1000000 bytes."},
      {FakeReply::json(401, "{}"), "Your Orvel credential is missing or expired; run `orvel auth login`."},
      {FakeReply::json(403, "{}"), "You don't have write access to o/r, so " + b.string() + " can't be attached."},
      {FakeReply::json(404, "{}"), "Repo o/r not found, or comment attachments aren't enabled for your account."},
      {FakeReply::json(500, R"({"message":"disk full"})"), "attaching " + b.string() + " failed: Tindrel API returned 500: disk full"},
      {FakeReply::json(200, R"({"url":""})"), "upload of " + b.string() + " returned no url"},
      {FakeReply::json(200, "{}"), "upload of " + b.string() + " returned no url"},
      {FakeReply::json(201, R"({"url":"https://img/2"})"), ""},
  };
  for (Case& c_ : cases) {
    // Counts the uploads, so only the second gets the case's reply. The counter is shared because
    // the handler is copied into the service.
    auto calls = std::make_shared<std::atomic<int>>(0);
    FakeReply second = c_.second;
    service.on_request("POST", uploads, [calls, second](const RecordedRequest&) {
      int n = ++*calls;
      if (n == 2) return second;
      // The other uploads answer img/1 and img/3.
      return FakeReply::json(200, R"({"url":"https://img/)" + std::to_string(n) + "\"}");
    });
    service.on("POST", comments, FakeReply::json(201, kComment));
    const std::size_t before = service.request_count();
    OrvelRun r = run({"comment", "o/r", "--commit", "abc", "--file", "f", "--line", "1", "-m", "look",
                      "--attach", a.string(), "--attach", b.string(), "--attach", c.string()});
    std::vector<RecordedRequest> all = service.requests();
    Lines got;
    for (std::size_t i = before; i < all.size(); ++i) got.push_back(all[i].method + " " + all[i].path);
    if (c_.err.empty()) {
      ASSERT_EQ(r.status, 0) << r.err;
      // On success the order is whoami, three uploads in argument order, then the comment.
      EXPECT_EQ(got, (Lines{"GET /internal/whoami", "POST " + uploads, "POST " + uploads,
                            "POST " + uploads, "POST " + comments}));
      // Each image becomes a Markdown image named after its file stem. The links follow the text,
      // with blank lines between them.
      EXPECT_EQ(Json::parse(all.back().body)["body_md"],
                "look\n\n![a](https://img/1)\n\n![b](https://img/2)\n\n![c](https://img/3)");
      // The first upload carries no runtime header here.
      EXPECT_EQ(all[before + 1].header("x-orvel-agent-runtime"), std::nullopt);
    } else {
      // An image the service accepted stays there, its address known or not.
      const std::string uploaded = c_.second.status == 200 ? "these images were uploaded already: https://img/1, " +
                                                                 b.string() + " (address not known)"
                                                           : "this image was uploaded already: https://img/1";
      EXPECT_EQ(r.err, "Error: the comment was not posted; " + uploaded + "\n\nCaused by:\n    " + c_.err + "\n");
      // After the second upload fails, the third upload and the comment are never sent.
      EXPECT_EQ(got, (Lines{"GET /internal/whoami", "POST " + uploads, "POST " + uploads}));
    }
  }
}

// Whatever fails once an image went up, the image stays on the service: the
// error says where it is.
TEST_F(DiffTest, AFailureAfterTheUploadsNamesTheUploadedImages) {
  const fs::path a = file("a.png", kPng), b = file("b.png", kPng);
  const std::string uploads = "/v1/repos/o/r/comment-images";
  const std::string comments = "/internal/repos/o/r/commits/abc/comments";
  // The body was measured with the addresses the links were predicted to
  // have; the service's own are longer.
  const std::string body(16384 - 400, 'a');
  // Each address is about 200 characters longer than a short one, which pushes the body past the
  // limit once both links are added.
  const std::string long_url = "https://img/" + std::string(200, 'x');
  struct Case {
    const char* what;
    std::string url;
    FakeReply comment;
    std::string cause;
    bool comment_sent;
  } cases[] = {
      {"too long once linked", long_url, FakeReply::json(201, kComment), "comment body too long", false},
      {"refused by the service", "https://img/1", FakeReply::json(500, R"({"message":"db down"})"),
       "Tindrel API returned 500: db down", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto calls = std::make_shared<std::atomic<int>>(0);
    // Each upload answers with the url plus its count, so the addresses end in 1 and 2.
    service.on_request("POST", uploads, [calls, url = c.url](const RecordedRequest&) {
      return FakeReply::json(201, R"({"url":")" + url + std::to_string(++*calls) + "\"}");
    });
    service.on("POST", comments, c.comment);
    const std::size_t before = service.request_count();
    OrvelRun r = run({"comment", "o/r", "--commit", "abc", "--file", "f", "--line", "1", "-m", body,
                      "--attach", a.string(), "--attach", b.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Both failures list both uploaded images with their addresses before the cause.
    EXPECT_TRUE(r.err.starts_with("Error: the comment was not posted; these images were uploaded already: " +
                                  c.url + "1, " + c.url + "2\n\nCaused by:\n    " + c.cause))
        << r.err;
    std::vector<RecordedRequest> all = service.requests();
    Lines posts;
    for (std::size_t i = before; i < all.size(); ++i)
      if (all[i].method == "POST") posts.push_back(all[i].path);
    // A body too long once linked is refused before the comment is posted. The service's refusal
    // can only come after the post.
    EXPECT_EQ(posts, (c.comment_sent ? Lines{uploads, uploads, comments} : Lines{uploads, uploads}));
  }
}

TEST_F(DiffTest, ACommentOnADiffGoesToItsHeadCommit) {
  const std::string diff = "/internal/repos/o/r/diffs/d";
  struct Case {
    std::string reply;
    int status;
    std::string err;
  } cases[] = {
      {R"({"state":"ready","head_sha":"h1"})", 200, ""},
      {R"({"state":"open","head_sha":"h1"})", 200, "--diff requires a ready diff; use --commit for a specific commit"},
      {R"({"head_sha":"h1"})", 200, "--diff requires a ready diff; use --commit for a specific commit"},
      {R"({"state":"ready","head_sha":""})", 200, "--diff requires a ready diff with a head sha"},
      {R"({"state":"ready"})", 200, "--diff requires a ready diff with a head sha"},
      {R"({"message":"gone"})", 404, "Tindrel API returned 404: gone"},
  };
  // The comment goes to the head commit h1 of a ready diff.
  service.on("POST", "/internal/repos/o/r/commits/h1/comments", FakeReply::json(201, kComment));
  for (const Case& c : cases) {
    service.on("GET", diff, FakeReply::json(c.status, c.reply));
    const std::size_t before = service.request_count();
    // The diff must be ready and have a non-empty head_sha. Otherwise, or when the lookup itself
    // fails, nothing follows the GET.
    OrvelRun r = run({"comment", "o/r", "--diff", "d", "--file", "f", "--line", "1", "-m", "x"});
    if (c.err.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(service.last_request().path, "/internal/repos/o/r/commits/h1/comments");
    } else {
      EXPECT_EQ(r.err, "Error: " + c.err + "\n");
      EXPECT_EQ(service.request_count(), before + 1) << "nothing after the diff lookup";
    }
  }
}

TEST_F(DiffTest, RefusedCommentCallsNameTheirCause) {
  const std::string comments = "/internal/repos/o/r/commits/abc/comments";
  const std::string not_here =
      "Comments aren't available here. Either the review-comments feature isn't enabled for your "
      "account (`feature.tindrel.comments`), or the repo / commit / diff doesn't exist.";
  struct Case {
    int status;
    std::string err;
  } cases[] = {
      {409, "Tindrel API returned 409: unexpected response"},
      {401, "Your Orvel credential is missing or expired; run `orvel auth login`."},
      {404, not_here},
      {500, "Tindrel API returned 500: unexpected response"},
  };
  // A 409 or 500 with an empty object reads as an unexpected response. 401 and 404 each have their
  // own text, and nothing is printed to standard output.
  for (const Case& c : cases) {
    service.on("POST", comments, FakeReply::json(c.status, "{}"));
    OrvelRun posted = run({"comment", "o/r", "--commit", "abc", "--file", "f", "--line", "1", "-m", "x"});
    EXPECT_EQ(posted.err, "Error: " + c.err + "\n");
    EXPECT_EQ(posted.out, "");
  }
}

}  // namespace
}  // namespace orvel::testing
