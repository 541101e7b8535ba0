// The reading and hand-off verbs (focus, velocity, loose-ends, handoff,
// import, import-status) through the real binary against a loopback board:
// what each asks, what the user reads, and how each refusal is worded.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/subprocess.h"
#include "test/support/fake_service.h"
#include "test/support/orvel_run.h"

namespace orvel::testing {
namespace {

using Args = std::vector<std::string>;

// Each test gets a fresh board and sandbox. The sandbox sends the binary's board requests to the
// loopback service and gives it the token "tok", which every request must carry as a bearer token.
class ReadingsBoardTest : public ::testing::Test {
 protected:
  ReadingsBoardTest() {
    sandbox.use_services(service);
    sandbox.set_env("ORVEL_TOKEN", "tok");
  }

  // The real binary runs inside the sandbox, and `input` is what it reads on stdin.
  OrvelRun run(const Args& args, const std::string& input = "") { return run_orvel(sandbox, args, input); }

  /// Each request as "METHOD path?query"; no board request acts as anyone.
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    for (const RecordedRequest& r : service.requests()) {
      // The query, when present, is appended after "?", so an exact string compare also checks the
      // encoding of each parameter.
      out.push_back(r.method + " " + r.path + (r.query ? "?" + *r.query : ""));
      EXPECT_EQ(r.header("x-tamsy-act-as"), std::nullopt) << r.path;
      EXPECT_EQ(r.header("authorization"), "Bearer tok") << r.path;
    }
    return out;
  }

  /// A file in the sandbox holding `bytes`.
  std::string file_of(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = sandbox.root() / name;
    // The file is truncated on open, so calling this again with the same name replaces the earlier
    // content.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    // A short write would make the file smaller than `bytes`, which would break the size-limit
    // tests that depend on exact lengths.
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    return path.string();
  }

  FakeService service;
  Sandbox sandbox;
};

// ---- focus and velocity ---------------------------------------------------

TEST_F(ReadingsBoardTest, ReadingsPrintTheirJsonOrViewAndNameThemselvesWhenRefused) {
  // The unknown "extra" field does not disturb the view, and a `looseEnds` count of 1 gives the
  // singular "thread" line.
  service.on("GET", "/api/quarin/focus", FakeReply::json(200, R"({"looseEnds": 1, "extra": [1]})"));
  service.on("GET", "/api/quarin/velocity", FakeReply::json(200, R"({"z": 1, "a": 2})"));
  const OrvelRun focus = run({"quarin", "focus"});
  ASSERT_EQ(focus.status, 0) << focus.err;
  EXPECT_TRUE(focus.out.starts_with("the horizon\n")) << focus.out;
  EXPECT_TRUE(focus.out.ends_with("\n1 thread with no effort or no home\n")) << focus.out;
  // With --json, the reply is pretty-printed in the board's key order ("z" before "a"), not
  // sorted.
  EXPECT_EQ(run({"--json", "quarin", "velocity"}).out, "{\n  \"z\": 1,\n  \"a\": 2\n}\n");
  EXPECT_EQ(requests(), (std::vector<std::string>{"GET /api/quarin/focus", "GET /api/quarin/velocity"}));

  // A 201 is refused the same way a 500 is: these reads accept only the status shown earlier, and
  // the message carries the board's status and message.
  service.on("GET", "/api/quarin/focus", FakeReply::json(201, R"({"message": "made"})"));
  service.on("GET", "/api/quarin/velocity", FakeReply::json(500, R"({"message": "down"})"));
  const OrvelRun refused = run({"quarin", "focus"});
  EXPECT_EQ(refused.status, 1);
  // When a read is refused, nothing reaches stdout; only the error on stderr.
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "Error: Quarin focus request failed (201: made)\n");
  EXPECT_EQ(run({"quarin", "velocity"}).err, "Error: Quarin velocity request failed (500: down)\n");
}

// ---- loose-ends -----------------------------------------------------------

constexpr const char* kLooseEnds = "/api/quarin/loose-ends";
// Parents serves the orphaned and unplanned kinds, while the loose-ends path serves the scored
// kinds (home, complexity, decompose, plan).
constexpr const char* kParents = "/api/quarin/loose-ends/parents";

// In a loose-ends page, a null `nextCursor` is accepted; in a parents reply it is refused, as a
// later test shows.
std::string empty_page() { return R"({"items": [], "total": 0, "nextCursor": null})"; }

// Each run sends exactly one request. For scored kinds, --limit becomes dealSize, --kind becomes
// decisionKind, and population and workstreamLimit are fixed; parents kinds send group and limit
// instead. The cursor "c 2&" is form-encoded as c+2%26.
TEST_F(ReadingsBoardTest, LooseEndsAskExactlyOneKindsPage) {
  service.on("GET", kLooseEnds, FakeReply::json(200, R"({"home": )" + empty_page() + "}"));
  service.on("GET", kParents, FakeReply::json(200, R"({"items": []})"));
  for (const Args& args : {Args{"quarin", "loose-ends", "--kind", "home", "--limit", "20"},
                           Args{"quarin", "loose-ends", "--kind", "home", "--limit", "20", "--cursor", "c 2&"},
                           Args{"quarin", "loose-ends", "--kind", "orphaned", "--limit", "5"},
                           Args{"quarin", "loose-ends", "--kind", "unplanned", "--limit", "5", "--cursor", "c2"}}) {
    const OrvelRun r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
  }
  EXPECT_EQ(requests(),
            (std::vector<std::string>{
                "GET /api/quarin/loose-ends?dealSize=20&population=current&decisionKind=home&workstreamLimit=1",
                "GET /api/quarin/loose-ends?dealSize=20&population=current&decisionKind=home&workstreamLimit=1"
                "&cursor=c+2%26",
                "GET /api/quarin/loose-ends/parents?group=orphaned&limit=5",
                "GET /api/quarin/loose-ends/parents?group=unplanned&limit=5&cursor=c2"}));
  // A single kind with an empty page still prints its heading ("context" for home) and a line
  // saying nothing is missing.
  EXPECT_EQ(run({"quarin", "loose-ends", "--kind", "home", "--limit", "20"}).out,
            "context\n  everything scored has a home.\n");
}

// --kind all makes one loose-ends request without decisionKind and reads every scored kind from
// it, then makes one parents request per parents kind. Empty kinds print nothing, non-empty ones
// are separated by a blank line, and complexity is titled "effort".
TEST_F(ReadingsBoardTest, AllKindsReadEveryFirstPageInOneView) {
  const std::string item = R"({"items": [{"id": "qt-1", "title": "T", "suggested": null}], "total": 1,
                               "nextCursor": "x; touch owned"})";
  service.on("GET", kLooseEnds,
             FakeReply::json(200, R"({"complexity": )" + item + R"(, "home": )" + empty_page() +
                                      R"(, "decompose": )" + empty_page() + R"(, "plan": )" + item + "}"));
  service.on_request("GET", kParents, [](const RecordedRequest& r) {
    // The query is dereferenced without a check because every parents request made here carries
    // one. The reply is chosen by group: orphaned gets one group and a cursor, unplanned gets
    // nothing.
    const bool orphaned = r.query->starts_with("group=orphaned");
    return FakeReply::json(200, orphaned ? R"({"items": [{"parent": {"kind": "workstream", "id": "ws-a", "title": "W"},
                                                          "threads": [], "moreThreads": true}], "nextCursor": "c2"})"
                                         : R"({"items": [], "extra": 1})");
  });
  const OrvelRun text = run({"quarin", "loose-ends", "--kind", "all", "--limit", "3"});
  ASSERT_EQ(text.status, 0) << text.err;
  // A cursor with ";" and spaces is single-quoted in the `more:` line, so pasting it into a shell
  // passes it as one argument, while "c2" needs no quotes. `moreThreads` prints "and more".
  EXPECT_EQ(text.out,
            "effort\n"
            "  qt-1  T  (effort -, parent -)\n"
            "  1 of 1\n"
            "  more: orvel quarin loose-ends --kind complexity --limit 3 --cursor 'x; touch owned'\n"
            "\n"
            "plans to confirm\n"
            "  qt-1  T  (effort -, parent -)\n"
            "  1 of 1\n"
            "  more: orvel quarin loose-ends --kind plan --limit 3 --cursor 'x; touch owned'\n"
            "\n"
            "orphaned from the plan\n"
            "  workstream ws-a  W\n"
            "    and more\n"
            "  more: orvel quarin loose-ends --kind orphaned --limit 3 --cursor c2\n");
  // Unplanned is requested before orphaned.
  EXPECT_EQ(requests(), (std::vector<std::string>{
                            "GET /api/quarin/loose-ends?dealSize=3&population=current&workstreamLimit=1",
                            "GET /api/quarin/loose-ends/parents?group=unplanned&limit=3",
                            "GET /api/quarin/loose-ends/parents?group=orphaned&limit=3"}));

  const OrvelRun json = run({"--json", "quarin", "loose-ends", "--kind", "all", "--limit", "3"});
  ASSERT_EQ(json.status, 0) << json.err;
  // ordered_json keeps the key order of the combined output, so the test checks that the
  // loose-ends reply comes first, followed by the parents kinds. The unplanned reply's unknown
  // "extra" key is passed through untouched.
  const nlohmann::ordered_json all = nlohmann::ordered_json::parse(json.out);
  std::vector<std::string> keys;
  for (const auto& [key, value] : all.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"looseEnds", "unplanned", "orphaned"}));
  EXPECT_EQ(all["unplanned"]["extra"], 1);
}

// With every kind empty, --kind all prints no headings at all, unlike a single kind, which still
// prints its heading.
TEST_F(ReadingsBoardTest, AllKindsEmptyPrintNothingAndACursorIsRefusedFirst) {
  service.on("GET", kLooseEnds,
             FakeReply::json(200, R"({"complexity": )" + empty_page() + R"(, "home": )" + empty_page() +
                                      R"(, "decompose": )" + empty_page() + R"(, "plan": )" + empty_page() + "}"));
  service.on("GET", kParents, FakeReply::json(200, R"({"items": []})"));
  const OrvelRun empty = run({"quarin", "loose-ends", "--kind", "all", "--limit", "3"});
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, "");

  // The count is taken first so the test can show that --cursor with --kind all is refused before
  // any request is sent.
  const std::size_t before = service.request_count();
  const OrvelRun cursor = run({"quarin", "loose-ends", "--kind", "all", "--limit", "3", "--cursor", "c"});
  EXPECT_EQ(cursor.status, 1);
  EXPECT_EQ(cursor.err,
            "Error: `--cursor` continues one kind's page and `--kind all` reads the first page of every kind; run the "
            "`more:` line as printed, with the kind it names\n");
  EXPECT_EQ(service.request_count(), before);

  // A failed parents request stops everything, nothing printed.
  service.on("GET", kParents, FakeReply::json(503, R"({"message": "later"})"));
  const OrvelRun failed = run({"quarin", "loose-ends", "--kind", "all", "--limit", "3"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "Error: Quarin loose-ends request failed (503: later)\n");
}

TEST_F(ReadingsBoardTest, AParentsCursorOfNullFailsAndNoneEndsTheList) {
  const std::string group = R"({"parent": {"kind": "horizon", "id": "qh-1", "title": "H"}, "threads": [],
                                "moreThreads": false})";
  // The group is printed before the null cursor is rejected, so stdout holds the list and the exit
  // status is still 1.
  service.on("GET", kParents, FakeReply::json(200, R"({"items": [)" + group + R"(], "nextCursor": null})"));
  const OrvelRun null_cursor = run({"quarin", "loose-ends", "--kind", "unplanned", "--limit", "5"});
  EXPECT_EQ(null_cursor.status, 1);
  EXPECT_EQ(null_cursor.out, "outside every workstream\n  horizon qh-1  H\n");
  EXPECT_EQ(null_cursor.err, "Error: `nextCursor` is not a cursor\n");

  // A reply with no `nextCursor` key ends the list with no `more:` line and exits 0.
  service.on("GET", kParents, FakeReply::json(200, R"({"items": [)" + group + "]}"));
  const OrvelRun no_cursor = run({"quarin", "loose-ends", "--kind", "unplanned", "--limit", "5"});
  EXPECT_EQ(no_cursor.status, 0) << no_cursor.err;
  EXPECT_EQ(no_cursor.out, "outside every workstream\n  horizon qh-1  H\n");
}

// ---- handoff --------------------------------------------------------------

constexpr const char* kCapsules = "/api/quarin/threads/qt-1/capsules";

TEST_F(ReadingsBoardTest, HandoffSendsTheCapsuleAndPrintsTheReceipt) {
  service.on("POST", kCapsules,
             FakeReply::json(200, R"({"id": "qt-1", "state": "ready", "owner": {"kind": "persona", "name": "builder"},
                                      "stage": "plan_review", "nextStage": "implementing",
                                      "nextStageSource": "default"})"));
  // The capsule comes from stdin with CRLF line ends, and the first line becomes the headline. The
  // --to value is trimmed around the colon and split into kind and name. --next "" is sent as an
  // empty `nextStage`, not left out.
  const OrvelRun r = run({"quarin", "handoff", "qt-1", "--capsule", "-", "--to", "user: ana ", "--next", ""},
                         "# Halfway\r\n## done\r\n- parser\r\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // In the receipt, the underscore in a stage name is shown as a space, and the source of the next
  // stage appears in parentheses.
  EXPECT_EQ(r.out,
            "capsule recorded; qt-1  \u00b7  state ready  \u00b7  carried by persona builder  \u00b7  stage plan review"
            "  \u00b7  next: implementing (default)\n");
  EXPECT_EQ(service.last_request().body,
            R"({"headline":"Halfway","done":["parser"],"next":[],"watchOut":[],"context":[],)"
            R"("to":{"kind":"user","name":"ana"},"nextStage":""})");
  EXPECT_EQ(requests(), std::vector<std::string>{"POST /api/quarin/threads/qt-1/capsules"});

  // A reply that is not an object still leaves the handoff recorded: exit 0, nothing on stdout,
  // and a warning that points at `show`.
  service.on("POST", kCapsules, FakeReply::json(200, "[1]"));
  const OrvelRun listed = run({"quarin", "handoff", "qt-1", "--capsule", "Done"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "");
  EXPECT_TRUE(listed.err.ends_with("but what it recorded is not shown: the reply is not a JSON object; see it with "
                                   "`orvel quarin show qt-1`\n"))
      << listed.err;
  // Without --to and --next, those keys are left out of the body rather than sent empty.
  EXPECT_EQ(service.last_request().body, R"({"headline":"Done","done":[],"next":[],"watchOut":[],"context":[]})");
}

TEST_F(ReadingsBoardTest, HandoffRefusalsAndFailures) {
  struct Case {
    const char* name;
    Args args;
    int status;
    std::string err;
  };
  service.on("POST", "/api/quarin/threads/qt-404/capsules", FakeReply::json(404, R"({"message": "gone"})"));
  service.on("POST", "/api/quarin/threads/qt-201/capsules", FakeReply::json(201, R"({"message": "created"})"));
  // --to is checked before the capsule, so the first case reports the bare name even though its
  // capsule is empty. Both of these are refused before sending, which is why only two requests
  // reach the board.
  const Case cases[] = {
      {"a bare --to, checked before the missing headline", {"quarin", "handoff", "qt-1", "--capsule", "", "--to", "ana"},
       1,
       "Error: --to names an identity: `persona:<slug>` or `user:<name>`. A bare name cannot say which of the two it "
       "is, and the capsule records the kind.\n"},
      {"an empty capsule", {"quarin", "handoff", "qt-1", "--capsule", ""}, 1,
       "Error: the capsule needs a headline \u2014 its first line. Pass structured markdown to `--capsule`: "
       "headline, then `## done` / `## next` / `## watch out` bullet sections.\n"},
      {"an unknown thread", {"quarin", "handoff", "qt-404", "--capsule", "H"}, 1,
       "Error: no thread qt-404. Run `orvel quarin ls` to see what exists.\n"},
      {"a 201 without the thread, accepted all the same", {"quarin", "handoff", "qt-201", "--capsule", "H"}, 0,
       "warning: the handoff capsule of qt-201 was recorded (Quarin answered 201), but what it recorded is not "
       "shown: the reply holds no `id`; see it with `orvel quarin show qt-201`\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OrvelRun r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(service.request_count(), 2u);
}

// ---- import ---------------------------------------------------------------

constexpr const char* kImports = "/api/quarin/imports";
// This is the size message that follows the file label; the tests build the label from the file
// path or "-".
const std::string kImportTooLong = " is 5242881 bytes; an import is at most 5242880 bytes. Split it into several files.\n";

/// A JSON array of exactly `size` bytes.
std::string json_of_size(std::size_t size) { return "[" + std::string(size - 2, ' ') + "]"; }

// json_of_size pads with spaces, so a file exactly at the limit is sent as "[]": whitespace is
// removed before sending. It needs a size of at least 2.
TEST_F(ReadingsBoardTest, AnImportOfFiveMebibytesIsSentAndOneByteMoreIsNot) {
  service.on("POST", kImports, FakeReply::json(202, R"({"id": "qi-1", "state": "queued"})"));
  const std::string at_limit = json_of_size(5'242'880), over = json_of_size(5'242'881);
  const std::string file = file_of("at_limit.json", at_limit);
  // The same at-limit content is sent once from a file and once from stdin. Both succeed, and
  // without --dry-run there is no query.
  for (const auto& [args, input] : {std::pair{Args{"quarin", "import", file}, std::string()},
                                    std::pair{Args{"quarin", "import", "-"}, at_limit}}) {
    const OrvelRun r = run(args, input);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "qi-1  queued  0 imported \u00b7 0 failed \u00b7 0 skipped \u00b7 0 queued\n");
    EXPECT_EQ(service.last_request().body, "[]");
    EXPECT_EQ(service.last_request().query, std::nullopt);
  }
  const std::string big = file_of("over.json", over);
  EXPECT_EQ(run({"quarin", "import", big}).err, "Error: " + big + kImportTooLong);
  EXPECT_EQ(run({"quarin", "import", "-"}, over).err, "Error: -" + kImportTooLong);
  // Both over-limit runs are refused before any request is sent, so only the two at-limit runs
  // reached the board.
  EXPECT_EQ(service.request_count(), 2u);
}

TEST_F(ReadingsBoardTest, ASparseFileIsRefusedFromItsSizeWithoutBeingRead) {
  const std::filesystem::path path = sandbox.root() / "sparse.json";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // ftruncate makes an 8 GiB sparse file. The message gives its exact size, so the size came from
  // the file itself and not from reading its content.
  ASSERT_EQ(::ftruncate(fd, 8LL << 30), 0);
  ::close(fd);
  const auto start = std::chrono::steady_clock::now();
  const OrvelRun r = run({"quarin", "import", path.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: " + path.string() +
                       " is 8589934592 bytes; an import is at most 5242880 bytes. Split it into several files.\n");
  // Reading 8 GiB of zeros would take far longer than refusing from the size.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(service.request_count(), 0u);
}

// A file named on the command line may be a stream: one that never ends is
// counted only so far, and process substitution still reads whole.
TEST_F(ReadingsBoardTest, AStreamIsReadAsAFileAndAnEndlessOneIsCountedOnlySoFar) {
  const auto start = std::chrono::steady_clock::now();
  // /dev/zero never ends, so reading counts only up to 20971520 bytes and stops. The message can
  // only say "larger than" because the real length is never known.
  const OrvelRun endless = run({"quarin", "import", "/dev/zero"});
  EXPECT_EQ(endless.status, 1);
  EXPECT_EQ(endless.err,
            "Error: /dev/zero is larger than 20971520 bytes; an import is at most 5242880 bytes. Split it into "
            "several files.\n");
  // Counting zeros for ever would not end at all.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(service.request_count(), 0u);

  // The /dev/zero part has already run by this point; only the process-substitution part is
  // skipped without bash.
  if (::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "bash is not installed";
  service.on("POST", kImports, FakeReply::json(202, R"({"id": "qi-1", "state": "queued"})"));
  const std::string good = file_of("good.json", R"({"items": [{"ref": "a"}]})");
  const std::string over = file_of("over.json", json_of_size(5'242'881));
  ProcessRequest proc;
  proc.env = sandbox.env();
  // stdin is null, so the binary can only read the import from the path it is given.
  proc.stdin_mode = StdinMode::Null;
  proc.stdout_mode = OutputMode::Capture;
  proc.stderr_mode = OutputMode::Capture;
  for (const std::string& file : {good, over}) {
    SCOPED_TRACE(file);
    // bash runs the binary ($0) on a process substitution of cat reading $1. The binary therefore
    // gets a pipe path instead of a regular file, and passing the names as arguments avoids
    // quoting them into the script.
    proc.argv = {"/bin/bash", "-c", "\"$0\" quarin import <(/bin/cat \"$1\")", ORVEL_BINARY, file};
    Result<ProcessOutput> piped = run_process(proc);
    ASSERT_TRUE(piped) << piped.error().report();
    if (file == good) {
      EXPECT_EQ(piped->exit_code, 0) << piped->err;
      EXPECT_EQ(service.last_request().body, R"({"items":[{"ref":"a"}]})");
    } else {
      EXPECT_EQ(piped->exit_code, 1);
      // The error starts with the pipe's path, which is not known in advance, so only the ending
      // is compared.
      EXPECT_TRUE(piped->err.ends_with(kImportTooLong)) << piped->err;
    }
  }
  // Only the good file reached the board; the oversized stream was refused while it was being
  // read.
  EXPECT_EQ(service.request_count(), 1u);
}

TEST_F(ReadingsBoardTest, ImportRefusalsAndTheDryRun) {
  service.on("POST", kImports, FakeReply::json(202, R"({"id": "qi-1", "state": "queued", "dryRun": true})"));
  const std::string good = file_of("good.json", R"({"items": [{"ref": "a"}]})");
  const OrvelRun dry = run({"quarin", "import", good, "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  // --dry-run becomes the query dryRun=1, and "(dry run)" in the view comes from the reply's
  // `dryRun`.
  EXPECT_EQ(requests(), std::vector<std::string>{"POST /api/quarin/imports?dryRun=1"});
  EXPECT_EQ(service.last_request().body, R"({"items":[{"ref":"a"}]})");
  EXPECT_EQ(dry.out, "qi-1  queued (dry run)  0 imported \u00b7 0 failed \u00b7 0 skipped \u00b7 0 queued\n");

  const std::string broken = file_of("broken.json", "{\"items\": [");
  const OrvelRun not_json = run({"quarin", "import", broken});
  EXPECT_TRUE(not_json.err.starts_with("Error: " + broken + ": not JSON: ")) << not_json.err;
  const OrvelRun missing = run({"quarin", "import", "no-such.json"});
  // A missing file gives "read <name>" on the first line, with the cause on the lines after it;
  // only the first line is pinned.
  EXPECT_TRUE(missing.err.starts_with("Error: read no-such.json\n")) << missing.err;
  // Neither the broken file nor the missing one reached the board.
  EXPECT_EQ(service.request_count(), 1u);

  // The ticket is read from the reply, whatever success status brought it:
  // its id is what `import-status` needs.
  service.on("POST", kImports, FakeReply::json(200, R"({"id": "qi-1", "state": "queued"})"));
  const OrvelRun other = run({"quarin", "import", good});
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(other.out, "qi-1  queued  0 imported \u00b7 0 failed \u00b7 0 skipped \u00b7 0 queued\n");
  EXPECT_EQ(other.err, "");
  const OrvelRun other_json = run({"--json", "quarin", "import", good});
  EXPECT_EQ(other_json.status, 0) << other_json.err;
  // With --json, the accepted ticket is printed as the reply gave it.
  EXPECT_EQ(other_json.out, "{\n  \"id\": \"qi-1\",\n  \"state\": \"queued\"\n}\n");
  EXPECT_EQ(other_json.err, "");

  // A ticket without an id is an import accepted all the same; only waiting
  // for it needs the id, and a wait that cannot start is no failure of the
  // import: the command succeeds, so that no script sends the file again.
  service.on("POST", kImports, FakeReply::json(202, R"({"id": 7, "state": "queued"})"));
  const OrvelRun no_id = run({"quarin", "import", good});
  EXPECT_EQ(no_id.status, 0);
  EXPECT_EQ(no_id.out, "");
  EXPECT_EQ(no_id.err,
            "warning: the import was accepted (Quarin answered 202), but what it recorded is not shown: the reply's "
            "`id` is not a text; see it with `orvel quarin ls`\n");
  // With --wait, the warning says the import cannot be waited for and that sending the same file
  // again skips refs already imported; the exit status is still 0.
  const OrvelRun waited = run({"quarin", "import", good, "--wait"});
  EXPECT_EQ(waited.status, 0);
  EXPECT_EQ(waited.out, "");
  EXPECT_EQ(waited.err,
            "warning: the import was accepted (Quarin answered 202), but its ticket id could not be read, so it "
            "cannot be waited for: the reply's `id` is not a text; `orvel quarin ls` shows the threads it has made "
            "so far, and sending the same file again skips every ref already imported\n");
}

// The board reads the user's JSON, not the program's reading of it: numbers
// past 64 bits or with trailing zeros and escapes go as written, and a file
// whose meaning a parse would change (a repeated key) or a "-" that read
// nothing is refused with nothing sent.
TEST_F(ReadingsBoardTest, AnImportIsSentAsWrittenOrRefused) {
  service.on("POST", kImports, FakeReply::json(202, R"({"id": "qi-1", "state": "queued"})"));
  const std::string written = "{\n  \"items\": [\n    {\"ref\": \"a\", \"effort\": 12345678901234567890123,\n"
                              "     \"weight\": 1.50, \"at\": 1E+2, \"title\": \"caf\\u00e9 \\/ x\"}\n  ]\n}\n";
  const std::string sent =
      R"({"items":[{"ref":"a","effort":12345678901234567890123,"weight":1.50,"at":1E+2,"title":"caf\u00e9 \/ x"}]})";
  for (const auto& [args, input] : {std::pair{Args{"quarin", "import", file_of("w.json", written)}, std::string()},
                                    std::pair{Args{"quarin", "import", "-", "--dry-run"}, written}}) {
    const OrvelRun r = run(args, input);
    ASSERT_EQ(r.status, 0) << r.err;
    const RecordedRequest& request = service.last_request();
    EXPECT_EQ(request.body, sent);
    // content-length must match the compact body, not the file as written.
    EXPECT_EQ(request.header("content-length"), std::to_string(sent.size()));
    EXPECT_EQ(request.header("content-type"), "application/json");
  }
  EXPECT_EQ(service.request_count(), 2u);

  const struct {
    Args args;
    std::string input, error;
  } refused[] = {
      {{"quarin", "import", file_of("twice.json", "{\"items\": [{\"ref\": \"a\"}],\n \"items\": []}")},
       "",
       "twice.json: not JSON: duplicate field `items` at line 2 column 9"},
      {{"quarin", "import", "-"}, "[{\"ref\": \"a\", \"goal\": \"g\", \"ref\": \"b\"}]",
       "-: not JSON: duplicate field `ref` at line 1 column 33"},
      {{"quarin", "import", "-"}, "", "import -: stdin was empty or only white space; nothing was changed"},
      {{"quarin", "import", "-"}, " \n\t\n", "import -: stdin was empty or only white space; nothing was changed"},
  };
  // Repeated keys are refused at any depth, with the label and the position of the second key;
  // blank stdin is refused too.
  for (const auto& c : refused) {
    const OrvelRun r = run(c.args, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: ") && r.err.ends_with(c.error + "\n")) << r.err;
  }
  // The count is still 2, so no refused case reached the board.
  EXPECT_EQ(service.request_count(), 2u);
}

TEST_F(ReadingsBoardTest, WaitingFollowsTheTicketHalfASecondApartUntilItSettles) {
  service.on("POST", kImports, FakeReply::json(202, R"({"id": "qi-7", "state": "queued"})"));
  service.on_sequence("GET", "/api/quarin/imports/qi-7",
                      {FakeReply::json(200, R"({"id": "qi-7", "state": "running"})"),
                       FakeReply::json(200, R"({"id": "qi-7", "state": "running"})"),
                       FakeReply::json(200, R"({"id": "qi-7", "state": "complete",
                                                "counts": {"imported": 1, "failed": 2},
                                                "items": [{"ref": "a", "status": "failed", "reason": "no goal"}]})")});
  const OrvelRun r = run({"quarin", "import", file_of("i.json", "[]"), "--wait"});
  // The ticket is complete, but two items failed, so the command exits 1 after printing the view,
  // and the error comes from the failed count.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "qi-7  complete  1 imported \u00b7 2 failed \u00b7 0 skipped \u00b7 0 queued\n"
            "  a                        failed    -  no goal\n");
  EXPECT_EQ(r.err, "Error: import qi-7: 2 item(s) failed\n");
  const std::vector<RecordedRequest> sent = service.requests();
  // One POST and three GETs: two running replies and the settling one.
  ASSERT_EQ(sent.size(), 4u);
  // The real timer holds the reads apart; the schedule itself (the first read
  // at once, then one every half second) is pinned on a fake clock in
  // import_test.cc, where a busy machine cannot stretch it.
  for (std::size_t i = 2; i < sent.size(); ++i)
    EXPECT_GE(sent[i].arrived - sent[i - 1].arrived, std::chrono::milliseconds(500));
}

TEST_F(ReadingsBoardTest, ImportStatusReadsATicketOnceOrUntilItSettles) {
  const std::string failed = R"({"id": "qi-2", "state": "failed", "error": "bad refs"})";
  service.on("GET", "/api/quarin/imports/qi-2", FakeReply::json(200, failed));
  service.on("GET", "/api/quarin/imports/qi-3", FakeReply::json(200, R"({"id": "qi-3", "state": "failed"})"));
  const std::string view = "qi-2  failed  0 imported \u00b7 0 failed \u00b7 0 skipped \u00b7 0 queued\n  error: bad refs\n";

  // Without --wait the ticket is read once and exits 0 even when its state is failed; only --wait
  // turns a failed ticket into an error.
  const OrvelRun once = run({"quarin", "import-status", "qi-2"});
  EXPECT_EQ(once.status, 0) << once.err;
  EXPECT_EQ(once.out, view);
  const OrvelRun waited = run({"quarin", "import-status", "qi-2", "--wait"});
  EXPECT_EQ(waited.status, 1);
  EXPECT_EQ(waited.out, view);
  EXPECT_EQ(waited.err, "Error: import qi-2 failed: bad refs\n");
  // A failed ticket with no `error` gets the "no reason recorded" wording.
  EXPECT_EQ(run({"quarin", "import-status", "qi-3", "--wait"}).err, "Error: import qi-3 failed: no reason recorded\n");
  const OrvelRun json = run({"--json", "quarin", "import-status", "qi-2"});
  // The JSON is compared after parsing, so formatting does not matter, only the content.
  EXPECT_EQ(nlohmann::ordered_json::parse(json.out), nlohmann::ordered_json::parse(failed));

  // No reply is registered for qi-9, and the command reports that there is no such import.
  const OrvelRun unknown = run({"quarin", "import-status", "qi-9"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "Error: no import qi-9\n");
}

}  // namespace
}  // namespace orvel::testing
