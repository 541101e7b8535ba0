// A write reaches a service once, and the command says what became of it:
// the real binary against a fake that drops the connection once it has read
// a request, accepts a write with a reply that cannot be read, lacks what the
// command shows or has no body, holds its answer while the command is
// stopped, or redirects.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/app/root.h"
#include "src/cli/command.h"
#include "src/cli/receipt.h"
#include "test/support/fake_service.h"
#include "test/support/file_state.h"
#include "test/support/orvel_process.h"
#include "test/support/orvel_run.h"
#include "test/support/shell_words.h"
#include "test/support/source_builders.h"
#include "test/support/wait_until.h"

namespace orvel::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using Args = std::vector<std::string>;
using Json = nlohmann::ordered_json;

constexpr const char* kDiff = "/internal/repos/o/r/diffs/d";
constexpr const char* kComments = "/internal/repos/o/r/commits/abc/comments";

// `tdrl diff comment` on that commit.
Args comment_args() {
  return {"tdrl", "diff", "comment", "o/r", "--commit", "abc", "--file", "f", "--line", "3", "-m", "hi"};
}

// A fault of a reply to an accepted write.
struct Fault {
  std::string name;
  FakeReply reply;
};

// Every way an accepted write's reply can fail its command: `{}`, an empty
// 200, another success status (bringing `other`), a 204, a page that is not
// JSON, and `record` cut after `cut_after` bytes.
std::vector<Fault> faulty_replies(const std::string& record, std::size_t cut_after, const std::string& other) {
  FakeReply cut = FakeReply::json(200, record);
  cut.cut_body_after = cut_after;
  return {
      {"{}", FakeReply::json(200, "{}")},
      {"an empty 200", FakeReply::text(200, "")},
      {"another success status", FakeReply::json(202, other)},
      {"204", FakeReply::text(204, "")},
      {"not JSON", FakeReply::text(200, "<html>ok</html>")},
      {"a cut body", cut},
  };
}

// A write taken with a reply its command cannot show: nothing on standard
// output and one warning, which names `service` (when given) as the one
// that answered and, where the reply was read at all, words what was done
// as `accepted` and says what the reply lacks, never that it could not be
// read.
void expect_one_accepted_warning(const OrvelRun& r, const Fault& fault, const std::string& accepted,
                                 const std::string& service = "") {
  const std::string answered = service.empty() ? "" : "\\(" + service + " ";
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  if (fault.name != "not JSON" && fault.name != "a cut body") {
    EXPECT_THAT(r.err, ::testing::StartsWith("warning: " + accepted + " (" +
                                             (service.empty() ? "" : service + " answered ")));
    EXPECT_THAT(r.err, ::testing::ContainsRegex("^warning: .* " + answered +
                                                "answered 20[024]\\), but what it recorded is not shown: "));
  } else {
    EXPECT_THAT(r.err, ::testing::ContainsRegex("^warning: .* " + answered +
                                                "answered 20[024]\\), but its reply could not be read, so "));
  }
}

class WriteOutcome : public ::testing::Test {
 protected:
  WriteOutcome() {
    sandbox.use_services(service);
    sandbox.set_env("ORVEL_TOKEN", "tok");
    service.on("GET", "/internal/whoami", FakeReply::json(200, R"({"username":"ann"})"));
  }

  OrvelRun run(const Args& args) { return run_orvel(sandbox, args); }

  std::size_t sent(const std::string& method, const std::string& path) const {
    std::size_t n = 0;
    for (const RecordedRequest& r : service.requests()) n += r.method == method && r.path == path;
    return n;
  }

  FakeService service;
  Sandbox sandbox;
};

// A table whose every case is a test entry of its own (the suite's entries
// are split per test), so that the runner spreads a table that starts the
// program hundreds of times over the processors instead of finishing last
// with it. The entry runs case `GetParam()`; a table that no longer has the
// size it was instantiated with fails every entry.
class WriteOutcomeTable : public WriteOutcome, public ::testing::WithParamInterface<std::size_t> {};

// The cases of a table: 0 to `count` - 1.
auto table_cases(std::size_t count) { return ::testing::Range<std::size_t>(0, count); }

// The fake keeps connections alive, so a write that follows a read goes on
// the read's connection unless the client opens one of its own; closed
// there, libcurl would send it again unasked.
TEST_F(WriteOutcome, AWriteWhoseConnectionDropsIsSentOnceAndMayHaveBeenApplied) {
  service.on("GET", "/api/quarin/threads/qt-1", FakeReply::json(200, R"({"id":"qt-1","suggestions":[]})"));
  struct Case {
    Args args;
    std::string method, path, service;
  } cases[] = {
      {comment_args(), "POST", kComments, "Tindrel"},
      {{"tdrl", "diff", "ready", "o/r", "d"}, "POST", std::string(kDiff) + "/mark-ready", "Tindrel"},
      {{"quarin", "settle", "qt-1", "--effort", "2"}, "POST", "/api/quarin/threads/qt-1/settle", "Quarin"},
      {{"tdrl", "repo", "delete", "o/r", "--confirm", "o/r"}, "POST", "/v1/repos/o/r/delete", "Tindrel"},
      {{"inbox", "clear", "67e55044-10b1-426f-9247-bb680e5fe0c8"}, "POST",
       "/api/notifications/67e55044-10b1-426f-9247-bb680e5fe0c8/clear", "the auth host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FakeReply dropped;
    dropped.close_without_reply = true;
    service.on(c.method, c.path, dropped);
    OrvelRun r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(sent(c.method, c.path), 1u);
    EXPECT_THAT(r.err, HasSubstr("so " + c.service + " may have applied it"));
    EXPECT_THAT(r.err, Not(HasSubstr("send Tindrel request")));
    EXPECT_EQ(r.out, "");
  }

  // Reads still share one connection, and an ordinary write still succeeds.
  service.on("POST", kComments, FakeReply::json(201, R"({"id":"c1"})"));
  OrvelRun posted = run(comment_args());
  EXPECT_EQ(posted.status, 0) << posted.err;
  EXPECT_EQ(sent("POST", kComments), 2u);
}

TEST_F(WriteOutcome, AnAcceptedWriteWhoseReplyCannotBeReadIsASuccessWithAWarning) {
  FakeReply cut = FakeReply::json(200, R"({"id":"qt-9","title":"T"})");
  cut.cut_body_after = 6;
  FakeReply cut_201 = FakeReply::json(201, R"({"id":"a1","name":"a.bin"})");
  cut_201.cut_body_after = 3;
  const std::string artifact = (sandbox.root() / "a.bin").string();
  put_file(artifact, "bytes");
  const std::string threads = (sandbox.root() / "threads.json").string();
  put_file(threads, "{}");
  struct Case {
    Args args;
    std::string method, path;
    FakeReply reply;
    std::string accepted;
  } cases[] = {
      {comment_args(), "POST", kComments,
       FakeReply::text(201, "<html>created</html>"),
       "Tindrel accepted POST " + service.base_url() + kComments + " (Tindrel answered 201)"},
      {{"quarin", "create", "--title", "T", "--goal", "g"}, "POST", "/api/quarin/threads", cut,
       "Quarin accepted POST " + service.base_url() + "/api/quarin/threads (Quarin answered 200)"},
      {{"tamsy", "quorum", "create", "--mode", "probability", "--prompt", "P"}, "POST", "/v1/tamsy/quorums",
       FakeReply::text(200, "created"),
       "Tamsy accepted POST " + service.base_url() + "/v1/tamsy/quorums (Tamsy answered 200)"},
      {{"tdrl", "release", "upload", "o/r", "v1", "--platform", "p", "--file", artifact}, "POST",
       "/internal/repos/o/r/releases/v1/artifacts", cut_201, "the artifact was uploaded (Tindrel answered 201)"},
      {{"quarin", "import", threads}, "POST", "/api/quarin/imports", FakeReply::text(202, "queued"),
       "Quarin accepted POST " + service.base_url() + "/api/quarin/imports (Quarin answered 202)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    service.on(c.method, c.path, c.reply);
    for (bool json : {false, true}) {
      Args args = c.args;
      if (json) args.insert(args.begin(), "--json");
      const std::size_t before = sent(c.method, c.path);
      OrvelRun r = run(args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_THAT(r.err, HasSubstr("warning: " + c.accepted + ", but its reply could not be read, so "));
      EXPECT_THAT(r.err, Not(HasSubstr("Error")));
      EXPECT_EQ(sent(c.method, c.path), before + 1);
    }
  }
}

// With --json the reply is printed as it came, since it is JSON; the view
// needs what it lacks.
TEST_F(WriteOutcome, AnAcceptedReplyThatLacksWhatTheViewNeedsIsASuccessWithAWarning) {
  service.on("POST", "/v1/tamsy/quorums", FakeReply::json(200, R"({"id":"q1"})"));
  const Args create = {"tamsy", "quorum", "create", "--mode", "probability", "--prompt", "P"};
  OrvelRun r = run(create);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "warning: the quorum draft was created (Tamsy answered 200), but what it recorded is not shown: "
                   "the reply holds no `state`; the reply's `id` is q1; see it with `orvel tamsy quorum show q1`\n");
  Args with_json = create;
  with_json.insert(with_json.begin(), "--json");
  OrvelRun json = run(with_json);
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, "{\n  \"id\": \"q1\"\n}\n");
  EXPECT_EQ(json.err, "");
}

TEST_F(WriteOutcome, AnImageTheServiceAcceptedCountsAmongThoseUploaded) {
  const std::string shot = (sandbox.root() / "shot.png").string();
  put_file(shot, std::string("\x89PNG\r\n\x1a\n", 8) + "rest-of-image");
  for (const FakeReply& accepted :
       {FakeReply::text(201, "stored"), FakeReply::json(201, R"({"id":"i1"})"), FakeReply::text(204, "")}) {
    service.on("POST", "/v1/repos/o/r/comment-images", accepted);
    Args args = comment_args();
    args.insert(args.end(), {"--attach", shot});
    OrvelRun r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("the comment was not posted; this image was uploaded already: " + shot +
                                 " (address not known)"));
    EXPECT_EQ(sent("POST", kComments), 0u);
  }
}

TEST_F(WriteOutcome, AChangeWhoseReadBackFailsSaysItWasApplied) {
  service.on("PATCH", "/v1/settings", FakeReply::json(200, "{}"));
  service.on("GET", "/v1/settings", FakeReply::json(500, R"({"message":"busy"})"));
  service.on("PATCH", "/v1/repos/o/r/settings", FakeReply::text(204, ""));
  service.on("GET", "/v1/repos/o/r/settings", FakeReply::json(500, R"({"message":"busy"})"));
  service.on("PATCH", "/api/quarin/threads/qt-1", FakeReply::json(200, R"({"id":"qt-1","type":"ktlo","valueRank":2})"));
  service.on("GET", "/api/quarin/threads", FakeReply::json(500, R"({"message":"busy"})"));
  // The service applied the change: a read-back that fails after it is a
  // warning naming the command that shows the result, never a failure a
  // script would answer by sending the change again.
  const struct {
    Args args;
    std::string check;
  } applied[] = {
      {{"tdrl", "settings", "set", "--freshness-days", "3"}, "check them with orvel tdrl settings get"},
      {{"tdrl", "repo", "set-visibility", "o/r", "public"}, "check it with orvel tdrl repo get-visibility o/r"},
      {{"tdrl", "repo", "set-auto-delete-merged-branches", "o/r", "on"},
       "check it with orvel tdrl repo get-auto-delete-merged-branches o/r"},
  };
  for (const auto& c : applied) {
    for (bool json : {false, true}) {
      Args args = c.args;
      if (json) args.insert(args.begin(), "--json");
      SCOPED_TRACE(c.args[1] + " " + c.args[2] + (json ? " --json" : ""));
      OrvelRun r = run(args);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, "");
      EXPECT_THAT(r.err, ::testing::StartsWith("warning: the change was applied, but reading it back failed, so "
                                               "nothing is shown; " + c.check + ": "));
      EXPECT_THAT(r.err, HasSubstr("busy"));
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
  }
  OrvelRun ranked = run({"quarin", "rank", "qt-1", "2"});
  EXPECT_EQ(ranked.status, 0) << ranked.err;
  EXPECT_THAT(ranked.err, ::testing::StartsWith("warning: "));
  EXPECT_THAT(ranked.err, ::testing::ContainsRegex(" applied( \\([A-Za-z]+ answered 200\\))?, but "));
  EXPECT_THAT(ranked.err, HasSubstr("busy"));
  // An unreadable reply to the change takes nothing from what is read back.
  service.on("PATCH", "/v1/settings", FakeReply::text(200, "ok"));
  service.on("GET", "/v1/settings",
             FakeReply::json(200, R"({"branch_freshness_enabled":true,"branch_freshness_threshold_days":3})"));
  OrvelRun r = run({"--json", "tdrl", "settings", "set", "--freshness-days", "3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("\"branch_freshness_threshold_days\": 3"));
}

// Whatever a success status comes with, the write happened: the command
// shows the reply when it is the record its view reads, and otherwise says
// what was accepted in one warning, never a failure.
class ATindrelOrPersonaWrite : public WriteOutcomeTable {};
constexpr std::size_t kTindrelOrPersonaWrites = 6;

TEST_P(ATindrelOrPersonaWrite, AnsweredWithAnySuccessIsAccepted) {
  const std::string artifact = (sandbox.root() / "a.bin").string();
  put_file(artifact, "bytes");
  struct Case {
    Args args;
    std::string path;
    int usual;
    std::string accepted;
    // The view is the reply itself, so an empty object is a view too.
    bool reply_is_view = false;
    // How the view begins for an empty object, which it reads as a record
    // holding nothing; none where the view needs what the object lacks.
    std::string empty_record_view = "";
    // The command a warning names as the one that shows the record; none
    // where no command shows it.
    std::string shown_by = "";
  } cases[] = {
      {{"tdrl", "repo", "delete", "o/r", "--confirm", "o/r"}, "/v1/repos/o/r/delete", 200,
       "o/r was scheduled for deletion (Tindrel answered ", false, "", "orvel tdrl repo pending-deletion"},
      {{"tdrl", "repo", "create", "n"}, "/internal/repos", 201, "the repository n was created (Tindrel answered ",
       false, "", "orvel tdrl repo list"},
      {comment_args(), kComments, 201, "the comment was posted (Tindrel answered ", false, "",
       "orvel tdrl diff comments o/r --commit abc"},
      {{"tdrl", "release", "create", "o/r", "--version", "v1", "--target-sha", "abcdef0"},
       "/internal/repos/o/r/releases", 201, "the release draft was created (Tindrel answered ", true, "",
       "orvel tdrl release show o/r v1"},
      {{"tdrl", "release", "upload", "o/r", "v1", "--platform", "p", "--file", artifact},
       "/internal/repos/o/r/releases/v1/artifacts", 201, "the artifact was uploaded (Tindrel answered ", true, "",
       "orvel tdrl release show o/r v1"},
      {{"persona", "browse-revoke", "p1"}, "/api/me/persona-browser/revoke", 200,
       "the revocation of p1 was accepted (the auth host answered "},
  };
  ASSERT_EQ(std::size(cases), kTindrelOrPersonaWrites);
  const Case& c = cases[GetParam()];
  FakeReply cut = FakeReply::json(c.usual, R"({"id":"x","owner":"o","name":"r"})");
  cut.cut_body_after = 7;
  struct Reply {
    std::string what;
    FakeReply reply;
    // The command words the warning itself; otherwise the client does.
    bool read = true;
  } replies[] = {
      {"{}", FakeReply::json(c.usual, "{}")},
      {"empty", FakeReply::json(c.usual, "")},
      {"{} to another success", FakeReply::json(202, "{}")},
      {"204", FakeReply::text(204, "")},
      {"not JSON", FakeReply::text(c.usual, "<html>done</html>"), false},
      {"cut", cut, false},
  };
  for (const Reply& reply : replies) {
    SCOPED_TRACE(c.path + " answered " + reply.what);
    service.on("POST", c.path, reply.reply);
    const std::string status = std::to_string(reply.reply.status);
    for (bool json : {false, true}) {
      Args args = c.args;
      if (json) args.insert(args.begin(), "--json");
      const std::size_t before = sent("POST", c.path);
      OrvelRun r = run(args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(sent("POST", c.path), before + 1);
      // What the reply holds decides, whatever success status brought it;
      // under `--json` a JSON reply prints as it came.
      const bool object = reply.reply.body == "{}";
      if (!json && object && !c.empty_record_view.empty()) {
        EXPECT_THAT(r.out, ::testing::StartsWith(c.empty_record_view));
        EXPECT_EQ(r.err, "");
        continue;
      }
      if (object && (c.reply_is_view || json)) {
        EXPECT_EQ(r.out, "{}\n");
        EXPECT_EQ(r.err, "");
        continue;
      }
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      if (reply.read) {
        EXPECT_THAT(r.err, ::testing::StartsWith("warning: " + c.accepted + status +
                                                 "), but what it recorded is not shown: the reply "));
      } else {
        EXPECT_THAT(r.err, HasSubstr(" answered " + status + "), but its reply could not be read, so ")) << r.err;
      }
      // Read or not, the warning names the command that shows the record.
      if (c.shown_by.empty()) {
        EXPECT_THAT(r.err, Not(HasSubstr("; see it with")));
      } else {
        EXPECT_THAT(r.err, ::testing::EndsWith("; see it with `" + c.shown_by + "`\n"));
      }
    }
  }
}
INSTANTIATE_TEST_SUITE_P(WriteOutcome, ATindrelOrPersonaWrite, table_cases(kTindrelOrPersonaWrites));

// A write's reply is its record: read up to a bound far below what a read
// may take, past which the write stands and is said to, never an error.
TEST_F(WriteOutcome, AWritesReplyPastItsBoundIsTheWriteAccepted) {
  const std::string deletion = "/v1/repos/o/r/delete";
  for (std::size_t bytes : {std::size_t{17} << 20, FakeReply::kEndless}) {
    SCOPED_TRACE(bytes);
    service.on("POST", deletion, FakeReply::oversized(bytes));
    const std::size_t before = sent("POST", deletion);
    OrvelRun r = run({"tdrl", "repo", "delete", "o/r", "--confirm", "o/r"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, ::testing::StartsWith("warning: Tindrel accepted POST " + service.base_url() + deletion +
                                             " (Tindrel answered 200), but its reply could not be read, so "));
    EXPECT_THAT(r.err, HasSubstr("is larger than 16 MiB; refusing to read more"));
    EXPECT_EQ(sent("POST", deletion), before + 1);
  }
}

// A diff's address holds its name, which the reply chose: a name of any
// size leaves the receipt's lines ones a person reads.
TEST_F(WriteOutcome, ADiffReceiptsAddressIsCutLikeAnyValueInALine) {
  const std::string name(1 << 20, 'n');
  service.on("POST", std::string(kDiff) + "/mark-ready",
             FakeReply::json(200, R"({"name":")" + name + R"(","state":"ready"})"));
  OrvelRun r = run({"tdrl", "diff", "ready", "o/r", "d"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::size_t at = r.out.find("URL: " + service.base_url() + "/o/r/diff/nnn");
  ASSERT_NE(at, std::string::npos) << r.out.substr(0, 600);
  const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
  EXPECT_LT(line.size(), 1000u);
  EXPECT_THAT(line, ::testing::EndsWith("\u2026"));
  EXPECT_LT(r.out.size(), 4000u);
}

// The diff verbs that change a diff or grade a comment: any success status
// is the change, shown from the reply when it names the diff and its state.
TEST_F(WriteOutcome, AChangeToADiffAnsweredWithAnySuccessIsAccepted) {
  const std::string id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  const std::string look = "; see it with `orvel tdrl diff show o/r d`\n";
  const Args grade = {"tdrl", "diff", "grade", "o/r", id, "--security", "1", "--dry", "2", "--resilience", "3",
                      "--maintainability", "4", "--correctness", "5", "--relevance", "1", "--actionability", "2",
                      "--clarity", "3"};
  Args grade_json = grade;
  grade_json.insert(grade_json.begin(), "--json");
  const std::string grades = "/internal/repos/o/r/comments/" + id + "/grades";
  struct Case {
    Args args;
    std::string method, path;
    FakeReply reply;
    std::string out;  // empty: nothing, and a warning
    std::string warning = "";
  } cases[] = {
      {{"tdrl", "diff", "merge", "o/r", "d"}, "POST", std::string(kDiff) + "/merge",
       FakeReply::json(200, R"({"name":"d","state":"merged"})"), "URL: " + service.base_url() + "/o/r/diff/d\n"},
      // The record prints whatever success status brought it.
      {{"tdrl", "diff", "merge", "o/r", "d"}, "POST", std::string(kDiff) + "/merge",
       FakeReply::json(202, R"({"name":"d","state":"merged"})"), "URL: " + service.base_url() + "/o/r/diff/d\n"},
      {{"tdrl", "diff", "ready", "o/r", "d"}, "POST", std::string(kDiff) + "/mark-ready",
       FakeReply::json(201, R"({"name":"d","state":"ready"})"), "URL: " + service.base_url() + "/o/r/diff/d\n"},
      {{"tdrl", "diff", "update", "o/r", "d", "--target", "t"}, "PATCH", kDiff,
       FakeReply::json(202, R"({"name":"d","state":"open"})"), "URL: " + service.base_url() + "/o/r/diff/d\n"},
      {{"tdrl", "diff", "merge", "o/r", "d"}, "POST", std::string(kDiff) + "/merge",
       FakeReply::json(201, R"({"message":"created"})"), "",
       "warning: the diff merge was accepted (Tindrel answered 201), but what it recorded is not shown: the reply "
       "holds no `name`" + look},
      {comment_args(), "POST", kComments, FakeReply::json(200, R"({"message":"ok"})"), "",
       "warning: the comment was posted (Tindrel answered 200), but what it recorded is not shown: the reply holds "
       "no `id`; see it with `orvel tdrl diff comments o/r --commit abc`\n"},
      // A reply that is no record is not shown as a blank one.
      {{"tdrl", "diff", "ready", "o/r", "d"}, "POST", std::string(kDiff) + "/mark-ready", FakeReply::json(200, "null"),
       "", "warning: the diff mark-ready was accepted (Tindrel answered 200), but what it recorded is not shown: the "
       "reply is not a JSON object" + look},
      {{"tdrl", "diff", "close", "o/r", "d"}, "POST", std::string(kDiff) + "/close", FakeReply::json(200, "[]"), "",
       "warning: the diff close was accepted (Tindrel answered 200), but what it recorded is not shown: the reply is "
       "not a JSON object" + look},
      {{"tdrl", "diff", "merge", "o/r", "d"}, "POST", std::string(kDiff) + "/merge",
       FakeReply::json(200, R"("merged")"), "", "warning: the diff merge was accepted (Tindrel answered 200), but what it recorded is not shown: the reply "
       "is not a JSON object" + look},
      {{"tdrl", "diff", "update", "o/r", "d", "--target", "t"}, "PATCH", kDiff,
       FakeReply::json(200, R"([{"name":"d"}])"), "", "warning: the diff update was accepted (Tindrel answered 200), but what it recorded is not shown: the "
       "reply is not a JSON object" + look},
      // A diff without its name or its state prints no "-" row and no
      // address ending in "/diff/": the warning keeps the name it holds.
      {{"tdrl", "diff", "merge", "o/r", "d"}, "POST", std::string(kDiff) + "/merge", FakeReply::json(200, "{}"), "",
       "warning: the diff merge was accepted (Tindrel answered 200), but what it recorded is not shown: the reply "
       "holds no `name`" + look},
      {{"tdrl", "diff", "ready", "o/r", "d"}, "POST", std::string(kDiff) + "/mark-ready",
       FakeReply::json(200, R"({"name":"d"})"), "",
       "warning: the diff mark-ready was accepted (Tindrel answered 200), but what it recorded is not shown: the "
       "reply holds no `state`; the reply's `name` is d" + look},
      {{"tdrl", "diff", "unready", "o/r", "d"}, "POST", std::string(kDiff) + "/unready",
       FakeReply::json(200, R"({"name":"d","state":null})"), "",
       "warning: the diff unready was accepted (Tindrel answered 200), but what it recorded is not shown: the reply "
       "holds no `state`; the reply's `name` is d" + look},
      {{"tdrl", "diff", "close", "o/r", "d"}, "POST", std::string(kDiff) + "/close",
       FakeReply::json(200, R"({"name":"","state":"closed"})"), "",
       "warning: the diff close was accepted (Tindrel answered 200), but what it recorded is not shown: the reply's "
       "`name` is not a text" + look},
      {{"tdrl", "diff", "update", "o/r", "d", "--target", "t"}, "PATCH", kDiff, FakeReply::json(200, "{}"), "",
       "warning: the diff update was accepted (Tindrel answered 200), but what it recorded is not shown: the reply "
       "holds no `name`" + look},
      {{"tdrl", "diff", "merge", "o/r", "d"}, "POST", std::string(kDiff) + "/merge", FakeReply::text(200, ""), "",
       "warning: the diff merge was accepted (Tindrel answered 200), but what it recorded is not shown: the reply is "
       "empty" + look},
      {{"tdrl", "diff", "update", "o/r", "d", "--target", "t"}, "PATCH", kDiff, FakeReply::text(204, ""), "",
       "warning: the diff update was accepted (Tindrel answered 204), but what it recorded is not shown: the reply "
       "is empty" + look},
      {{"tdrl", "diff", "close", "o/r", "d"}, "POST", std::string(kDiff) + "/close", FakeReply::text(200, "closed"),
       "", "warning: Tindrel accepted POST " + service.base_url() + kDiff + "/close (Tindrel answered 200)"},
      // A grade has no record: the text form says it was recorded on any
      // success status.
      {grade, "POST", grades, FakeReply::json(200, "{}"), "graded " + id + "\n"},
      {grade, "POST", grades, FakeReply::json(201, "{}"), "graded " + id + "\n"},
      {grade_json, "POST", grades, FakeReply::text(204, ""), "",
       "warning: the grade was recorded (Tindrel answered 204), but what it recorded is not shown: the reply is "
       "empty\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " answered " + std::to_string(c.reply.status));
    service.on(c.method, c.path, c.reply);
    const std::size_t before = sent(c.method, c.path);
    OrvelRun r = run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sent(c.method, c.path), before + 1);
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "");
      EXPECT_THAT(r.err, ::testing::StartsWith(c.warning));
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    } else {
      EXPECT_THAT(r.out, ::testing::EndsWith(c.out));
      EXPECT_EQ(r.err, "");
    }
  }
}

// Settings read back without the values the change set show no default in
// their place, and `{}` under `--json` is no more the settings in force: the
// same ending either way, one warning that the change was applied and how to
// look again.
TEST_F(WriteOutcome, AReadBackWithoutTheValuesShowsNoDefaultWithOrWithoutJson) {
  service.on("PATCH", "/v1/settings", FakeReply::json(200, "{}"));
  service.on("PATCH", "/v1/repos/o/r/settings", FakeReply::text(204, ""));
  struct Case {
    Args args;
    std::string read_back, body, missing, check;
  } cases[] = {
      {{"tdrl", "settings", "set", "--branch-freshness", "on", "--freshness-days", "9"}, "/v1/settings", "{}",
       "settings response missing branch_freshness_enabled", "check them with orvel tdrl settings get"},
      {{"tdrl", "settings", "set", "--freshness-days", "9"}, "/v1/settings", R"({"branch_freshness_enabled":true})",
       "settings response missing branch_freshness_threshold_days", "check them with orvel tdrl settings get"},
      {{"tdrl", "repo", "set-auto-delete-merged-branches", "o/r", "on"}, "/v1/repos/o/r/settings",
       R"({"owner":"o","name":"r","is_public":true})",
       "repository settings response missing auto_delete_merged_branches",
       "check it with orvel tdrl repo get-auto-delete-merged-branches o/r"},
      {{"tdrl", "repo", "set-visibility", "o/r", "public"}, "/v1/repos/o/r/settings", "{}",
       "visibility response missing owner", "check it with orvel tdrl repo get-visibility o/r"},
  };
  for (const Case& c : cases) {
    for (bool json : {false, true}) {
      SCOPED_TRACE(c.missing + (json ? " --json" : ""));
      service.on("GET", c.read_back, FakeReply::json(200, c.body));
      Args args = c.args;
      if (json) args.insert(args.begin(), "--json");
      OrvelRun r = run(args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "warning: the change was applied, but what was read back lacks its values, so nothing is "
                       "shown; " + c.check + ": " + c.missing + "\n");
    }
  }
}

// A restore command built from the reply's owner and name is printed only
// when it runs as printed; otherwise the line names what it cannot take.
TEST_F(WriteOutcome, ADeletionsRestoreCommandRunsAsPrintedOrIsLeftOut) {
  const std::string deletion = "/v1/repos/o/r/delete";
  service.on("POST", deletion, FakeReply::json(200, R"({"owner":"-x","name":"r","purge_after":"T"})"));
  OrvelRun printed = run({"tdrl", "repo", "delete", "o/r", "--confirm", "o/r"});
  ASSERT_EQ(printed.status, 0) << printed.err;
  const std::string hint = "Restore before then: orvel ";
  const std::size_t at = printed.out.find(hint);
  ASSERT_NE(at, std::string::npos) << printed.out;
  const std::string line = printed.out.substr(at + hint.size(), printed.out.find('\n', at) - at - hint.size());
  service.on("POST", "/v1/repos/-x/r/restore", FakeReply::json(200, "{}"));
  OrvelRun restored = run(shell_words(line));
  EXPECT_EQ(restored.status, 0) << line << ": " << restored.err;
  EXPECT_EQ(sent("POST", "/v1/repos/-x/r/restore"), 1u) << line;

  struct Case {
    std::string reply, named;
  } cases[] = {
      {R"({"owner":"o/x","name":"r","purge_after":"T"})", "the owner \"o/x\""},
      {R"({"owner":"o","name":"..","purge_after":"T"})", "the name \"..\""},
      {R"({"owner":"","name":"r","purge_after":"T"})", "the owner \"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    service.on("POST", deletion, FakeReply::json(200, c.reply));
    OrvelRun r = run({"tdrl", "repo", "delete", "o/r", "--confirm", "o/r"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("\nNo restore command is shown: the reply names " + c.named +
                                 ", which orvel tdrl repo restore cannot take.\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("Restore before then")));
  }
}

// A comment whose own request went out and got no answer may be on the
// service: the headline says so above the images that stay there, and
// invites no second post. An image whose upload got no answer leaves the
// comment unsent.
TEST_F(WriteOutcome, ACommentWhoseRequestGotNoAnswerMayHaveBeenPosted) {
  const std::string shot = (sandbox.root() / "shot.png").string();
  const std::string other = (sandbox.root() / "other.png").string();
  put_file(shot, std::string("\x89PNG\r\n\x1a\n", 8) + "rest-of-image");
  put_file(other, std::string("\x89PNG\r\n\x1a\n", 8) + "other-image");
  FakeReply dropped;
  dropped.close_without_reply = true;
  const std::string tamsy_comments = "/v1/tamsy/verdicts/v-1/comments";
  service.on("POST", "/v1/repos/o/r/comment-images", FakeReply::json(201, R"({"url":"https://img/1"})"));
  service.on("POST", "/v1/tamsy/comment-images", FakeReply::json(201, R"({"url":"https://img/1"})"));
  service.on("POST", kComments, dropped);
  service.on("POST", tamsy_comments, dropped);
  Args diff_comment = comment_args();
  diff_comment.insert(diff_comment.end(), {"--attach", shot});
  for (const Args& args : {diff_comment, Args{"tamsy", "comment", "add", "v-1", "-m", "hi", "--attach", shot}}) {
    SCOPED_TRACE(args[0]);
    OrvelRun r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, ::testing::StartsWith(
                           "Error: the comment may have been posted; this image was uploaded already: https://img/1\n"));
    EXPECT_THAT(r.err, HasSubstr(" may have applied it"));
    EXPECT_THAT(r.err, Not(HasSubstr("not posted")));
  }
  EXPECT_EQ(sent("POST", kComments), 1u);
  EXPECT_EQ(sent("POST", tamsy_comments), 1u);

  // The second image's upload got no answer: the comment was never sent.
  auto uploads = std::make_shared<std::atomic<int>>(0);
  service.on_request("POST", "/v1/repos/o/r/comment-images", [uploads, dropped](const RecordedRequest&) {
    return ++*uploads == 1 ? FakeReply::json(201, R"({"url":"https://img/1"})") : dropped;
  });
  diff_comment.insert(diff_comment.end(), {"--attach", other});
  OrvelRun r = run(diff_comment);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, ::testing::StartsWith(
                         "Error: the comment was not posted; this image was uploaded already: https://img/1\n"));
  EXPECT_EQ(sent("POST", kComments), 1u);
}

TEST_F(WriteOutcome, AServiceRequestFollowsNoRedirectToAnotherOrigin) {
  FakeService elsewhere;
  elsewhere.on("GET", "/v1/tamsy/quorums/q1", FakeReply::json(404, R"({"message":"none"})"));
  service.on("GET", "/v1/tamsy/quorums/q1", FakeReply::redirect(302, elsewhere.base_url() + "/v1/tamsy/quorums/q1"));
  OrvelRun r = run({"tamsy", "quorum", "show", "q1", "--as", "bot"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("refusing to follow a redirect from " + service.base_url() + " to " +
                               elsewhere.base_url()));
  EXPECT_THAT(r.err, HasSubstr("send Tamsy request"));
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

// ---- redirects ----------------------------------------------------------------
//
// The program judges every redirect from the reply the transport read and
// sends each leg itself.

// One write of each method, with what it sends.
struct RedirectedWrite {
  Args args;
  std::string method, path, body, service;
  std::optional<std::string> act_as = std::nullopt;
};

std::vector<RedirectedWrite> redirected_writes() {
  return {
      {{"tdrl", "repo", "delete", "--confirm", "o/r", "o/r"}, "POST", "/v1/repos/o/r/delete", "{}", "Tindrel"},
      {{"quarin", "state", "qt-1", "ready"}, "PATCH", "/api/quarin/threads/qt-1",
       R"({"state":"ready","waitingOn":null})", "Quarin"},
      {{"auth", "revoke-token", "tk1"}, "DELETE", "/api/me/machine-tokens/tk1", "", "the auth host"},
      {{"tamsy", "comment", "vote", "c-1", "--up", "--as", "h"}, "PUT", "/v1/tamsy/comments/c-1/vote",
       R"({"direction":"up"})", "Tamsy", "h"},
      {{"tamsy", "verdict", "vote", "v-1", "--for", "--as", "h"}, "POST", "/v1/tamsy/verdicts/v-1/vote",
       R"({"direction":"for"})", "Tamsy", "h"},
  };
}

// The fake keeps the 3xx's connection open: a leg sent there and dropped
// would be sent again by a transport that reuses it.
TEST_F(WriteOutcome, AWriteFollowsASameOriginTemporaryOrPermanentRedirectOnceOnANewConnection) {
  for (const RedirectedWrite& w : redirected_writes()) {
    for (int status : {307, 308}) {
      SCOPED_TRACE(w.method + " " + std::to_string(status));
      const std::string moved = w.path + "-moved";
      service.on(w.method, w.path, FakeReply::redirect(status, moved));
      FakeReply dropped;
      dropped.close_without_reply = true;
      service.on(w.method, moved, dropped);
      const std::size_t before = service.request_count();
      OrvelRun r = run(w.args);
      EXPECT_EQ(r.status, 1);
      EXPECT_THAT(r.err, HasSubstr("error sending request for url (" + service.base_url() + moved + ")"));
      EXPECT_THAT(r.err, HasSubstr("so " + w.service + " may have applied it"));
      std::vector<RecordedRequest> all = service.requests();
      all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(before));
      ASSERT_EQ(all.size(), 2u);
      EXPECT_EQ(all[0].path, w.path);
      EXPECT_EQ(all[1].path, moved);
      EXPECT_EQ(all[1].method, w.method);
      EXPECT_EQ(all[1].body, w.body);
      EXPECT_EQ(all[1].header("authorization"), "Bearer tok");
      EXPECT_EQ(all[1].header("x-tamsy-act-as"), w.act_as);
      EXPECT_NE(all[1].connection, all[0].connection);
    }
  }
}

TEST_F(WriteOutcome, AWriteAnsweredWithAnotherRedirectIsNeverSentAgain) {
  const std::string page = service.base_url() + "/status/page";
  for (const RedirectedWrite& w : redirected_writes()) {
    for (int status : {301, 302, 303}) {
      SCOPED_TRACE(w.method + " " + std::to_string(status));
      service.on(w.method, w.path, FakeReply::redirect(status, "/status/page?k=secret"));
      const std::size_t before = service.request_count();
      OrvelRun r = run(w.args);
      EXPECT_EQ(service.request_count(), before + 1) << "only the write itself was sent";
      EXPECT_THAT(r.err, Not(HasSubstr("secret")));
      if (status == 303) {
        // The service took the write and says where its result is.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.err, HasSubstr("(" + w.service + " answered 303), but its reply could not be read, so "));
        EXPECT_THAT(r.err, HasSubstr("it pointed to its result at " + page + ", which was not read"));
      } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, HasSubstr("refusing to follow a redirect of a " + w.method + ": " + w.service +
                                     " answered " + std::to_string(status) + " with Location " + page + ", and the " +
                                     w.method + " was not sent there (a write follows only a 307 or 308 within its "
                                     "origin)\n"));
        EXPECT_THAT(r.err, Not(HasSubstr("may have")));
      }
    }
  }
}

// A 303 whose own body breaks off still says the write was taken.
TEST_F(WriteOutcome, AWriteAnsweredSeeOtherIsTakenWhenItsBodyBreaksOff) {
  FakeReply see_other = FakeReply::redirect(303, "/status/page");
  see_other.body = "see the status page";
  see_other.cut_body_after = 3;
  service.on("POST", "/v1/repos/o/r/delete", see_other);
  OrvelRun r = run({"tdrl", "repo", "delete", "--confirm", "o/r", "o/r"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("(Tindrel answered 303), but its reply could not be read, so "));
  EXPECT_EQ(service.request_count(), 1u);
}

// Following or refusing a redirect needs none of its page, and a 303 to a
// write is the write taken: a page longer than the client reads of one is
// left unread, never the request's failure.
TEST_F(WriteOutcome, ARedirectsLargePageIsLeftUnread) {
  auto with_large_page = [](FakeReply reply) {
    reply.body = std::string(3 << 20, 'x');
    return reply;
  };
  service.on("POST", "/internal/repos", with_large_page(FakeReply::redirect(303, "/status/page")));
  OrvelRun created = run({"tdrl", "repo", "create", "myrepo"});
  EXPECT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(created.out, "");
  EXPECT_EQ(created.err, "warning: Tindrel accepted POST " + service.base_url() +
                             "/internal/repos (Tindrel answered 303), but its reply could not be read, so what it "
                             "recorded is not shown: it pointed to its result at " +
                             service.base_url() + "/status/page, which was not read; see it with `orvel tdrl repo "
                             "list`\n");
  EXPECT_EQ(sent("POST", "/internal/repos"), 1u);

  // A read, and a write answered 307, go on to where they are sent.
  service.on("GET", "/internal/whoami", with_large_page(FakeReply::redirect(302, "/internal/whoami-moved")));
  service.on("GET", "/internal/whoami-moved", FakeReply::json(200, R"({"username":"ann"})"));
  OrvelRun read = run({"whoami"});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_THAT(read.out, HasSubstr("ann"));
  const std::string deletion = "/v1/repos/o/r/delete";
  service.on("POST", deletion, with_large_page(FakeReply::redirect(307, deletion + "-moved")));
  service.on("POST", deletion + "-moved", FakeReply::json(200, R"({"owner":"o","name":"r","purge_after":"T"})"));
  OrvelRun deleted = run({"tdrl", "repo", "delete", "--confirm", "o/r", "o/r"});
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_THAT(deleted.out, HasSubstr("Scheduled o/r for permanent deletion at T."));
  EXPECT_EQ(sent("POST", deletion + "-moved"), 1u);

  // Where it leads is read as the transport reads it: the first Location.
  FakeService elsewhere;
  const std::string vote = "/v1/tamsy/verdicts/v-1/vote";
  FakeReply two = with_large_page(FakeReply::redirect(307, elsewhere.base_url() + vote));
  two.headers.emplace_back("Location", vote + "-same");
  service.on("POST", vote, two);
  OrvelRun refused = run({"tamsy", "verdict", "vote", "v-1", "--for", "--as", "h"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr("refusing to follow a redirect from " + service.base_url() + " to " +
                                     elsewhere.base_url() + ": Tamsy answered 307"));
  EXPECT_EQ(elsewhere.request_count(), 0u);
  EXPECT_EQ(sent("POST", vote + "-same"), 0u);

  // A 3xx that leads nowhere fails as its status says, its page cut like
  // any service message.
  service.on("GET", "/internal/whoami", with_large_page(FakeReply::text(300, "")));
  OrvelRun nowhere = run({"whoami"});
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_THAT(nowhere.err, HasSubstr("returned 300: xxx"));
  EXPECT_LT(nowhere.err.size(), 2000u);
}

// The transport follows the first of two Location headers and reads a
// status line however it is spaced: the program judges what it read, so no
// header or body reaches another origin, and another origin's answer is
// never told as the service's.
TEST_F(WriteOutcome, NoHeaderOrBodyReachesAnotherOrigin) {
  FakeService elsewhere;
  elsewhere.on("POST", "/v1/tamsy/verdicts/v-1/vote", FakeReply::json(200, R"({"tally":{},"viewer_vote":"for"})"));
  elsewhere.on("GET", "/v1/tamsy/quorums/q1", FakeReply::json(404, "{}"));
  const std::string by_name = "http://localhost:" + std::to_string(service.port());
  struct Case {
    std::string name;
    FakeReply reply;
    std::string to;  // the origin the transport would have gone to
  };
  auto two_locations = [](std::string first, std::string second) {
    FakeReply r = FakeReply::redirect(307, std::move(first));
    r.headers.emplace_back("Location", std::move(second));
    return r;
  };
  auto spaced = [](std::string location) {
    FakeReply r = FakeReply::redirect(307, std::move(location));
    r.status_line = "HTTP/1.1  307 Temporary Redirect";
    return r;
  };
  for (const auto& [method, path, args] :
       {std::tuple<std::string, std::string, Args>{"POST", "/v1/tamsy/verdicts/v-1/vote",
                                                   {"tamsy", "verdict", "vote", "v-1", "--for", "--as", "h"}},
        std::tuple<std::string, std::string, Args>{"GET", "/v1/tamsy/quorums/q1",
                                                   {"tamsy", "quorum", "show", "q1", "--as", "h"}}}) {
    const Case cases[] = {
        {"first of two", two_locations(elsewhere.base_url() + path, path + "-same"), elsewhere.base_url()},
        {"spaced status line", spaced(elsewhere.base_url() + path), elsewhere.base_url()},
        {"spaced, closed", [&] {
           FakeReply r = spaced(elsewhere.base_url() + path);
           r.close_after = true;
           return r;
         }(), elsewhere.base_url()},
        {"the same port by name", FakeReply::redirect(308, by_name + path), by_name},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(method + " " + c.name);
      service.on(method, path, c.reply);
      OrvelRun r = run(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_THAT(r.err, HasSubstr("refusing to follow a redirect from " + service.base_url() + " to " + c.to +
                                   ": Tamsy answered " + (c.name == "the same port by name" ? "308" : "307") +
                                   " with Location " + c.to + path + ", and the " + method + " was not sent there"));
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_EQ(elsewhere.request_count(), 0u);
  for (const RecordedRequest& req : service.requests()) EXPECT_EQ(req.path.find("-same"), std::string::npos);

  // The first Location is the one followed, also when it is the origin's own.
  service.on("POST", "/v1/tamsy/verdicts/v-1/vote", [&] {
    FakeReply r = FakeReply::redirect(307, "/v1/tamsy/verdicts/v-1/vote-same");
    r.headers.emplace_back("Location", elsewhere.base_url() + "/v1/tamsy/verdicts/v-1/vote");
    return r;
  }());
  service.on("POST", "/v1/tamsy/verdicts/v-1/vote-same",
             FakeReply::json(200, R"({"tally":{"for_count":1,"against_count":0},"viewer_vote":"for"})"));
  OrvelRun voted = run({"tamsy", "verdict", "vote", "v-1", "--for", "--as", "h"});
  EXPECT_EQ(voted.status, 0) << voted.err;
  EXPECT_EQ(service.last_request().header("x-tamsy-act-as"), "h");
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST_F(WriteOutcome, AStatusLineWithExtraBlanksStillCarriesAGoodReply) {
  FakeReply spaced = FakeReply::json(200, R"({"username":"ann"})");
  spaced.status_line = "HTTP/1.1  200 OK";
  service.on("GET", "/internal/whoami", spaced);
  OrvelRun r = run({"whoami"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("ann"));
}

// Every leg was answered: the end says so, and not that the write may have
// been applied.
TEST_F(WriteOutcome, RedirectsEndAtTheLimitAndReadsFollowThemUpToIt) {
  const std::string deleted = "/v1/repos/o/r/delete";
  service.on("POST", deleted, FakeReply::redirect(307, deleted));
  OrvelRun looped = run({"tdrl", "repo", "delete", "--confirm", "o/r", "o/r"});
  EXPECT_EQ(looped.status, 1);
  EXPECT_THAT(looped.err, HasSubstr("gave up after 10 redirects: Tindrel answered 307 with Location " +
                                    service.base_url() + deleted + " once more, and the POST was not sent there"));
  EXPECT_THAT(looped.err, Not(HasSubstr("may have")));
  EXPECT_EQ(sent("POST", deleted), 11u);

  // Ten hops along the origin are followed, by a read as before.
  for (int hop = 1; hop < 9; ++hop)
    service.on("GET", "/hop/" + std::to_string(hop), FakeReply::redirect(302, "/hop/" + std::to_string(hop + 1)));
  service.on("GET", "/hop/9", FakeReply::redirect(302, "/internal/whoami"));
  service.on("GET", "/internal/whoami", FakeReply::redirect(301, "/hop/1"));
  service.on("GET", "/internal/whoami-moved", FakeReply::json(200, R"({"username":"ann"})"));
  OrvelRun read_loop = run({"whoami"});
  EXPECT_EQ(read_loop.status, 1);
  EXPECT_THAT(read_loop.err, HasSubstr("gave up after 10 redirects"));
  service.on("GET", "/hop/9", FakeReply::redirect(302, "/internal/whoami-moved"));
  OrvelRun read = run({"whoami"});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_THAT(read.out, HasSubstr("ann"));
}

TEST_F(WriteOutcome, ATransportErrorShowsNoSecretOfTheBaseUrl) {
  int port;
  {
    FakeService gone;
    port = gone.port();
  }
  const std::string base = "http://ann:hunter2@127.0.0.1:" + std::to_string(port) + "/p?key=sesame";
  sandbox.set_env("ORVEL_BASE_URL", base);
  sandbox.set_env("ORVEL_QUARIN_BASE_URL", base);
  for (const Args& args : {Args{"whoami"}, Args{"quarin", "focus"}}) {
    OrvelRun r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("127.0.0.1:" + std::to_string(port) + "/p/"));
    EXPECT_THAT(r.err, Not(HasSubstr("hunter2")));
    EXPECT_THAT(r.err, Not(HasSubstr("sesame")));
  }
  EXPECT_THAT(run({"quarin", "focus"}).err, HasSubstr("send Quarin request"));
}

// ---- Accepted writes of Tamsy and Quarin ----------------------------------

// Each fault of an accepted reply ends the same way for one command: status
// 0, nothing on standard output, one warning that says what was accepted.
class ATamsyOrQuarinWrite : public WriteOutcomeTable {};
constexpr std::size_t kTamsyOrQuarinWrites = 5;

TEST_P(ATamsyOrQuarinWrite, AcceptedWithAnyFaultyReplyEndsWithOneWarning) {
  const std::vector<Fault> faults = faulty_replies(R"({"id":"q1","state":"cancelled"})", 5, R"({"id":"q1"})");
  const struct {
    Args args;
    std::string method, path, accepted;
    // The command the warning names as the one that shows the record.
    std::string shown_by;
    // What the text form shows of `{"id":"q1"}`, where that is the whole
    // record; empty: the warning.
    std::string id_alone = "";
  } commands[] = {
      {{"tamsy", "quorum", "edit", "q1", "--prompt", "P"}, "PUT", "/v1/tamsy/quorums/q1/draft",
       "the draft of quorum q1 was changed", "orvel tamsy quorum show q1"},
      {{"tamsy", "quorum", "cancel", "q1"}, "POST", "/v1/tamsy/quorums/q1/cancel", "the run of quorum q1 was cancelled",
       "orvel tamsy quorum show q1"},
      {{"tamsy", "comment", "add", "v-1", "-m", "hi"}, "POST", "/v1/tamsy/verdicts/v-1/comments",
       "the comment was posted", "orvel tamsy comment list v-1", "posted comment q1\n"},
      {{"quarin", "rank", "q-1", "2"}, "PATCH", "/api/quarin/threads/q-1", "the value rank of q-1 was applied",
       "orvel quarin show q-1"},
      // A comment's write knows no verdict id, and a command that shows
      // the comment needs one: the warning names none.
      {{"tamsy", "comment", "moderate", "c1", "--hide"}, "PUT", "/v1/tamsy/comments/c1/moderation",
       "the moderation was applied", ""},
  };
  ASSERT_EQ(std::size(commands), kTamsyOrQuarinWrites);
  const auto& command = commands[GetParam()];
  for (const auto& fault : faults) {
    SCOPED_TRACE(command.path + " answered with " + fault.name);
    service.on(command.method, command.path, fault.reply);
    for (bool json : {false, true}) {
      Args args = command.args;
      if (json) args.insert(args.begin(), "--json");
      const std::size_t before = sent(command.method, command.path);
      OrvelRun r = run(args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(sent(command.method, command.path), before + 1);
      // With `--json` a JSON reply is the view, whatever it lacks and
      // whatever success status brought it; so is a whole record without.
      const bool id_alone = fault.name == "another success status";
      if (json && (fault.name == "{}" || id_alone)) {
        EXPECT_EQ(r.out, id_alone ? "{\n  \"id\": \"q1\"\n}\n" : "{}\n");
        EXPECT_EQ(r.err, "");
        continue;
      }
      if (id_alone && !command.id_alone.empty()) {
        EXPECT_EQ(r.out, command.id_alone);
        EXPECT_EQ(r.err, "");
        continue;
      }
      EXPECT_EQ(r.out, "");
      EXPECT_THAT(r.err, ::testing::StartsWith("warning: "));
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      // A reply that was read is never told as one that could not be.
      if (fault.name == "not JSON" || fault.name == "a cut body") {
        EXPECT_THAT(r.err, ::testing::ContainsRegex("answered 20[024]\\), but its reply could not be read, so "));
      } else {
        EXPECT_THAT(r.err, ::testing::ContainsRegex("answered 20[024]\\), but what it recorded is not shown: the "
                                                    "reply "));
      }
      // Read or not, the warning names the command that shows the record.
      if (command.shown_by.empty()) {
        EXPECT_THAT(r.err, Not(HasSubstr("; see it with")));
      } else {
        EXPECT_THAT(r.err, ::testing::EndsWith("; see it with `" + command.shown_by + "`\n"));
      }
    }
  }
  // The reply the command reads lacks its record: the warning is the
  // command's own.
  service.on(command.method, command.path, FakeReply::json(200, "{}"));
  EXPECT_THAT(run(command.args).err, HasSubstr("warning: " + command.accepted + " ("));
}
INSTANTIATE_TEST_SUITE_P(WriteOutcome, ATamsyOrQuarinWrite, table_cases(kTamsyOrQuarinWrites));

// A write whose reply could not be read at all was still taken: the one
// warning says so and names the command that shows what it recorded, as a
// whole command that runs as printed, or none where no command shows it.
TEST_F(WriteOutcome, AWriteWhoseReplyCannotBeReadNamesTheCommandThatShowsIt) {
  const struct {
    Args args;
    std::string method, path;
    std::string shown_by;
  } writes[] = {
      {{"tamsy", "verdict", "vote", "v-1", "--for", "--as", "h"}, "POST", "/v1/tamsy/verdicts/v-1/vote",
       "orvel tamsy verdict show v-1"},
      // What the write created is named only by its reply: its listing.
      {{"tamsy", "quorum", "create", "--mode", "probability", "--prompt", "P"}, "POST", "/v1/tamsy/quorums",
       "orvel tamsy quorum list"},
      {{"tdrl", "diff", "merge", "o/r", "d"}, "POST", std::string(kDiff) + "/merge", "orvel tdrl diff show o/r d"},
      {{"tdrl", "diff", "update", "o/r", "d", "--target", "t"}, "PATCH", kDiff, "orvel tdrl diff show o/r d"},
      {{"team", "create", "demo", "Demo"}, "POST", "/api/me/teams", "orvel team list"},
      {{"team", "invite", "send", "T 1", "a@b.test"}, "POST", "/api/me/teams/T%201/invites",
       "orvel team invites 'T 1'"},
      {{"team", "invite", "resend", "I1"}, "POST", "/api/me/team-invites/I1/resend", "orvel team invites"},
      {{"team", "member", "role", "T1", "U1", "--role", "admin"}, "POST", "/api/me/teams/T1/members/U1/role",
       "orvel team members T1"},
      {{"team", "transfer-owner", "T1", "U1"}, "POST", "/api/me/teams/T1/transfer-owner", "orvel team members T1"},
      {{"tamsy", "comment", "vote", "c-1", "--up", "--as", "h"}, "PUT", "/v1/tamsy/comments/c-1/vote", ""},
  };
  FakeReply cut = FakeReply::json(200, R"({"id":"x1","state":"done"})");
  cut.cut_body_after = 6;
  const Fault unread[] = {{"not JSON", FakeReply::text(200, "<html>ok</html>")}, {"a cut body", cut}};
  for (const auto& w : writes) {
    for (const Fault& fault : unread) {
      SCOPED_TRACE(w.path + " answered with " + fault.name);
      service.on(w.method, w.path, fault.reply);
      for (bool json : {false, true}) {
        Args args = w.args;
        if (json) args.insert(args.begin(), "--json");
        const std::size_t before = sent(w.method, w.path);
        OrvelRun r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(sent(w.method, w.path), before + 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_THAT(r.err, ::testing::ContainsRegex("^warning: .* answered 200\\), but its reply could not be read, "
                                                    "so "));
        if (w.shown_by.empty()) {
          EXPECT_THAT(r.err, Not(HasSubstr("see it with")));
        } else {
          EXPECT_THAT(r.err, HasSubstr(", so what it recorded is not shown: "));
          EXPECT_THAT(r.err, ::testing::EndsWith("; see it with `" + w.shown_by + "`\n"));
        }
      }
    }
  }
}

// Whether the quorum started is in the reply alone, whatever success status
// brought it: every fault of it ends one way, with or without `--json`: the
// start was accepted, with a warning saying how to look. `--json` still
// prints a JSON reply as it came.
TEST_F(WriteOutcome, AStartWhoseReplyDoesNotTellIsAcceptedOneWayWithOrWithoutJson) {
  FakeReply cut = FakeReply::json(200, R"({"id":"q1","state":"running"})");
  cut.cut_body_after = 5;
  const struct {
    std::string name;
    FakeReply reply;
    std::string json_out = "";
  } replies[] = {
      {"{}", FakeReply::json(200, "{}"), "{}\n"},
      {"null", FakeReply::json(200, "null"), "null\n"},
      {"an empty 200", FakeReply::text(200, "")},
      {"not JSON", FakeReply::text(200, "started")},
      {"cut", cut},
      {"204", FakeReply::text(204, "")},
      {"another success status without its state", FakeReply::json(202, R"({"id":"q1"})"), "{\n  \"id\": \"q1\"\n}\n"},
  };
  for (const auto& reply : replies) {
    service.on("POST", "/v1/tamsy/quorums/q1/start", reply.reply);
    for (bool json : {false, true}) {
      SCOPED_TRACE(reply.name + (json ? " --json" : ""));
      Args args = {"tamsy", "quorum", "start", "q1"};
      if (json) args.insert(args.begin(), "--json");
      OrvelRun r = run(args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, json ? reply.json_out : "");
      EXPECT_THAT(r.err, ::testing::StartsWith("warning: "));
      const bool read = reply.name != "not JSON" && reply.name != "cut";
      EXPECT_THAT(r.err, HasSubstr(" answered " + std::to_string(reply.reply.status) + "), but " +
                                   (read ? "" : "its reply could not be read, so ") +
                                   "whether it started is not known (`orvel tamsy quorum show q1` tells): "));
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
  }
  // A start that says it started is shown whatever success status brought
  // it, as the usual 200 shows it.
  for (bool json : {false, true}) {
    Args args = {"tamsy", "quorum", "start", "q1"};
    if (json) args.insert(args.begin(), "--json");
    service.on("POST", "/v1/tamsy/quorums/q1/start", FakeReply::json(200, R"({"id":"q1","state":"running"})"));
    const OrvelRun usual = run(args);
    service.on("POST", "/v1/tamsy/quorums/q1/start", FakeReply::json(202, R"({"id":"q1","state":"running"})"));
    const OrvelRun other = run(args);
    EXPECT_EQ(usual.status, 0) << usual.err;
    EXPECT_NE(usual.out, "");
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(other.out, usual.out);
    EXPECT_EQ(other.err, usual.err);
  }
}

TEST_F(WriteOutcome, ARankReadBackWithoutItsValuesShowsNoneAndSaysItWasApplied) {
  service.on("GET", "/api/quarin/threads", FakeReply::json(200, R"({"items":[{"id":"q-1","title":"T"}]})"));
  service.on("PATCH", "/api/quarin/threads/q-1", FakeReply::json(200, R"({"id":"q-1","type":"ktlo"})"));
  OrvelRun no_rank = run({"quarin", "rank", "q-1", "2"});
  EXPECT_EQ(no_rank.status, 0) << no_rank.err;
  EXPECT_EQ(no_rank.out, "");
  EXPECT_EQ(no_rank.err,
            "warning: the value rank of q-1 was applied (Quarin answered 200), but what it recorded is not shown: the "
            "reply holds no `valueRank`; see it with `orvel quarin ls --lane ktlo`\n");

  service.on("PATCH", "/api/quarin/threads/q-1", FakeReply::json(200, R"({"id":"q-1","type":"ktlo","valueRank":2})"));
  service.on("GET", "/api/quarin/threads", FakeReply::json(200, "{}"));
  OrvelRun no_lane = run({"quarin", "rank", "q-1", "2"});
  EXPECT_EQ(no_lane.status, 0) << no_lane.err;
  EXPECT_EQ(no_lane.out, "");
  EXPECT_EQ(no_lane.err,
            "warning: the value rank of q-1 was applied (Quarin answered 200), but its ktlo lane could not be read, "
            "so its place in it is not shown: page 1 of the lane holds no `items`; see it with `orvel quarin ls "
            "--lane ktlo`\n");
}

// A board write that the rank below does not cover, with the request its
// reply answers and the words that tell it accepted.
struct BoardWrite {
  Args args;
  std::string method, path, accepted;
};

std::vector<BoardWrite> board_writes() {
  // An id of 400 characters is named whole in the warning.
  const std::string long_id(400, 'q');
  const std::string t1 = "/api/quarin/threads/qt-1";
  return {
      {{"quarin", "create", "--title", "T", "--goal", "g"}, "POST", "/api/quarin/threads", "the thread was created"},
      {{"quarin", "settle", "qt-1", "--effort", "2"}, "POST", t1 + "/settle", "qt-1 was settled"},
      {{"quarin", "settle", long_id, "--undo"}, "POST", "/api/quarin/threads/" + long_id + "/settle",
       "the settling of " + long_id + " was undone"},
      {{"quarin", "state", "qt-1", "ready"}, "PATCH", t1, "the state of qt-1 was changed"},
      {{"quarin", "edit", "qt-1", "--title", "T"}, "POST", t1 + "/edit", "the edit of qt-1 was applied"},
      {{"quarin", "tag", "--name", "t", "--thread", "qt-1"}, "POST", "/api/quarin/tags/t/apply",
       "the tag t was applied"},
      {{"quarin", "untag", "--name", "t", "--thread", "qt-1"}, "POST", "/api/quarin/tags/t/remove",
       "the tag t was removed"},
      {{"quarin", "relate", "qt-1", "blocks", "qt-2"}, "PATCH", t1, "the relation of qt-1 to qt-2 was added"},
      {{"quarin", "unrelate", "qt-1", "blocks", "qt-2"}, "DELETE", t1 + "/relations/blocks/qt-2",
       "the relation of qt-1 to qt-2 was removed"},
      {{"quarin", "check", "qt-1", "1"}, "PATCH", t1, "acceptance item 1 of qt-1 was marked done"},
      {{"quarin", "suggest", "qt-1", "--effort", "3"}, "POST", t1 + "/suggest", "the suggestion for qt-1 was sent"},
      {{"quarin", "park", "qt-1", "--note", "n"}, "PATCH", t1, "qt-1 was parked"},
      {{"quarin", "unpark", "qt-1"}, "PATCH", t1, "qt-1 was unparked"},
      {{"quarin", "pull"}, "POST", "/api/quarin/pull", "a thread was pulled"},
      {{"quarin", "handoff", "qt-1", "--capsule", "H"}, "POST", t1 + "/capsules",
       "the handoff capsule of qt-1 was recorded"},
      {{"quarin", "plan", "qt-1", "--confirm"}, "POST", t1 + "/confirm-plan", "the plan of qt-1 was confirmed"},
      {{"quarin", "ws", "rename", "qt-1", "new"}, "PATCH", "/api/quarin/workstreams/qt-1",
       "workstream qt-1 was renamed"},
      {{"quarin", "ws", "rank", "qt-1", "2"}, "PATCH", t1, "the horizon rank of qt-1 was applied"},
      {{"quarin", "horizon", "edit", "qh-1", "--name", "n"}, "PATCH", "/api/quarin/horizons/qh-1/edit",
       "the edit of horizon qh-1 was applied"},
      {{"quarin", "park", "qh-1", "--note", "n"}, "PATCH", "/api/quarin/horizons/qh-1",
       "the change to horizon qh-1 was applied"},
  };
}

// Every board write: one outcome per fault of its reply, the write counted
// as done and sent once, and the warning naming where to see what it
// recorded. An empty object is no fault: the views read it as they read any
// record (below); nor is another success status, whose record prints as
// under the usual one.
class EveryBoardWrite : public WriteOutcomeTable {};

// One line: what was accepted (the command's own words where the reply was
// read at all), that what it recorded is not shown, and the command that
// shows it.
void expect_the_board_warning(const OrvelRun& r, const Fault& fault, const std::string& accepted) {
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_THAT(r.err, ::testing::ContainsRegex("^warning: .* \\(Quarin answered 20[04]\\), but .*what it recorded is "
                                              "not shown: .*; see it with `orvel quarin [^`]+`\n$"));
  if (fault.name != "not JSON" && fault.name != "a cut body") {
    EXPECT_THAT(r.err, ::testing::StartsWith("warning: " + accepted + " (Quarin answered "));
  }
}

TEST_P(EveryBoardWrite, AcceptedWithAnyFaultyReplyEndsWithOneWarning) {
  const std::string thread = R"({"id":"qt-1","title":"T","state":"ready","effort":null,"parent":null})";
  std::vector<Fault> faults = faulty_replies(thread, 5, thread);
  std::erase_if(faults, [](const Fault& fault) { return fault.name == "{}"; });
  const BoardWrite command = board_writes()[GetParam()];
  for (const auto& fault : faults) {
    SCOPED_TRACE(command.args[1] + " " + command.path.substr(0, 60) + " answered with " + fault.name);
    service.on(command.method, command.path, fault.reply);
    for (bool json : {false, true}) {
      Args args = command.args;
      if (json) args.insert(args.begin(), "--json");
      const std::size_t before = sent(command.method, command.path);
      OrvelRun r = run(args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(sent(command.method, command.path), before + 1);
      if (fault.name == "another success status") {
        // No fault: the record is read as under the usual status.
        FakeReply usual = fault.reply;
        usual.status = 200;
        service.on(command.method, command.path, usual);
        const OrvelRun expected = run(args);
        service.on(command.method, command.path, fault.reply);
        EXPECT_EQ(r.out, expected.out);
        EXPECT_EQ(r.err, std::regex_replace(expected.err, std::regex("answered 200\\)"), "answered 202)"));
        continue;
      }
      expect_the_board_warning(r, fault, command.accepted);
    }
  }
}

// ---- Replies read as their views read them --------------------------------

// A reply that leaves out a member, or holds it null or of another type, is
// an ordinary reply: the command prints what its view prints for that, with
// status 0 and no warning, and `--json` prints the reply.
class AReplyWithoutAMember : public WriteOutcomeTable {};
constexpr std::size_t kRepliesWithoutAMember = 9;

TEST_P(AReplyWithoutAMember, PrintsWhatItsViewPrintsForIt) {
  const std::string t1 = "/api/quarin/threads/qt-1";
  service.on("GET", t1, FakeReply::json(200, R"({"id":"qt-1","nickname":"pay"})"));
  service.on("GET", "/api/me/personas", FakeReply::json(200, R"([{"id":"p1","slug":"bot"}])"));
  service.on("GET", "/api/me/personas/p1/machine-tokens",
             FakeReply::json(200, R"({"tokens":[{"id":"t1","label":"run-1","revoked_at":null}]})"));
  const struct {
    Args args;
    std::string method, path;
    FakeReply reply;
    std::string out;
    std::string input = "";
  } cases[] = {
      // Settling: a part the write did not decide is left out of the
      // receipt when the reply lacks it.
      {{"quarin", "settle", "qt-1", "--effort", "2"}, "POST", t1 + "/settle",
       FakeReply::json(200, R"({"id":"qt-1","effort":{"confirmed":{"value":2}}})"),
       "qt-1 effort: confirmed 2  \u00b7  still a loose end, it has no home yet\n"},
      // A part the write did not set and the reply does not hold is left
      // out, never shown empty.
      {{"quarin", "edit", "qt-1", "--title", "T"}, "POST", t1 + "/edit",
       FakeReply::json(200, R"({"id":"qt-1","title":"T","state":"ready"})"), "qt-1  T\nready \u00b7 not staged\n"},
      {{"quarin", "pull"}, "POST", "/api/quarin/pull",
       FakeReply::json(200, R"({"id":"qt-1","title":"T","state":"active","goal":"g"})"),
       "pulled qt-1  T\nstate active\ngoal: g\n"},
      {{"quarin", "pull"}, "POST", "/api/quarin/pull", FakeReply::json(200, R"({"id":"qt-1","state":"active"})"),
       "pulled qt-1\nstate active\n"},
      {{"quarin", "unpark", "qt-1"}, "PATCH", t1, FakeReply::json(200, R"({"id":"qt-1"})"), "qt-1\n  unparked\n"},
      {{"quarin", "horizon", "edit", "qh-1", "--name", "N"}, "PATCH", "/api/quarin/horizons/qh-1/edit",
       FakeReply::json(200, R"({"id":"qh-1","name":"N","rank":1})"),
       "qh-1  rank 1 (primary)      N  (0 workstream(s))\n"},
      {{"quarin", "horizon", "create", "--name", "N", "--outcome", "o", "--nickname", "n"}, "POST",
       "/api/quarin/horizons", FakeReply::json(200, R"({"id":"qh-1","name":"N","rank":3})"),
       "created qh-1  rank 3 (fence)        N  (0 workstream(s))\n"},
      {{"quarin", "ws", "create", "--name", "N", "--goal", "g", "--nickname", "n"}, "POST", "/api/quarin/workstreams",
       FakeReply::json(200, R"({"id":"qt-1","name":"N"})"),
       "created workstream qt-1    N\na thread with its effort confirmed at 4.\n"},
      {{"quarin", "handoff", "qt-1", "--capsule", "H"}, "POST", t1 + "/capsules",
       FakeReply::json(200, R"({"id":"qt-1","state":"ready"})"),
       "capsule recorded; qt-1  \u00b7  state ready  \u00b7  carried by nobody\n"},
  };
  ASSERT_EQ(std::size(cases), kRepliesWithoutAMember);
  const auto& c = cases[GetParam()];
  SCOPED_TRACE(c.args[0] + " " + c.args[1] + " answered " + c.reply.body);
  service.on(c.method, c.path, c.reply);
  OrvelRun text = run_orvel(sandbox, c.args, c.input);
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, c.out);
  EXPECT_EQ(text.err, "");
  Args json = c.args;
  json.insert(json.begin(), "--json");
  OrvelRun printed = run_orvel(sandbox, json, c.input);
  EXPECT_EQ(printed.status, 0) << printed.err;
  EXPECT_EQ(printed.err, "");
  EXPECT_EQ(Json::parse(printed.out), Json::parse(c.reply.body)) << printed.out;
}
INSTANTIATE_TEST_SUITE_P(WriteOutcome, AReplyWithoutAMember, table_cases(kRepliesWithoutAMember));

// A reply without what the write set, or what names it, prints no
// placeholder for it ("-", "\u2014", an address ending in "/diff/"): the
// text form is the warning naming what the reply lacks, and `--json` prints
// the reply as it came.
class AReplyWithoutWhatTheWriteSet : public WriteOutcomeTable {};
constexpr std::size_t kRepliesWithoutWhatTheWriteSet = 6;

TEST_P(AReplyWithoutWhatTheWriteSet, IsTheWarningNeverAPlaceholder) {
  service.on("GET", "/api/me/personas", FakeReply::json(200, R"([{"id":"p1","slug":"bot"}])"));
  service.on("GET", "/api/me/personas/p1/machine-tokens",
             FakeReply::json(200, R"({"tokens":[{"id":"t1","label":"run-1","revoked_at":null}]})"));
  const std::string look = "; see it with `orvel tdrl diff show o/r d`\n";
  const struct {
    Args args;
    std::string method, path;
    FakeReply reply;
    std::string warning;
  } cases[] = {
      {{"tdrl", "diff", "ready", "o/r", "d"}, "POST", std::string(kDiff) + "/mark-ready",
       FakeReply::json(200, R"({"state":"ready"})"),
       "warning: the diff mark-ready was accepted (Tindrel answered 200), but what it recorded is not shown: the "
       "reply holds no `name`" + look},
      {{"tdrl", "diff", "close", "o/r", "d"}, "POST", std::string(kDiff) + "/close", FakeReply::json(200, "{}"),
       "warning: the diff close was accepted (Tindrel answered 200), but what it recorded is not shown: the reply "
       "holds no `name`" + look},
      {{"tdrl", "diff", "merge", "o/r", "d"}, "POST", std::string(kDiff) + "/merge", FakeReply::json(201, R"({"name":"d"})"),
       "warning: the diff merge was accepted (Tindrel answered 201), but what it recorded is not shown: the reply "
       "holds no `state`; the reply's `name` is d" + look},
      {{"persona", "browse-approve", "code-1", "--persona", "bot"}, "POST", "/api/me/persona-browser/authorize",
       FakeReply::json(200, R"({"return_to":"https://x.test/","expires_at":"T"})"),
       "warning: the browser request was authorized (the auth host answered 200), but what it recorded is not "
       "shown: the reply holds no `request_id`\n"},
      {{"tamsy", "verdict", "vote", "v-1", "--for"}, "POST", "/v1/tamsy/verdicts/v-1/vote",
       FakeReply::json(200, R"({"tally":{"for_count":1}})"),
       "warning: the vote was counted (Tamsy answered 200), but what it recorded is not shown: the reply holds no "
       "`viewer_vote`; see it with `orvel tamsy verdict show v-1`\n"},
      {{"tamsy", "comment", "vote", "c1", "--up"}, "PUT", "/v1/tamsy/comments/c1/vote",
       FakeReply::json(200, R"({"upvotes":1,"downvotes":0,"score":1,"viewer_vote":null})"),
       "warning: the vote was counted (Tamsy answered 200), but what it recorded is not shown: the reply holds no "
       "`viewer_vote`\n"},
  };
  ASSERT_EQ(std::size(cases), kRepliesWithoutWhatTheWriteSet);
  const auto& c = cases[GetParam()];
  SCOPED_TRACE(c.args[0] + " " + c.args[1] + " answered " + c.reply.body);
  service.on(c.method, c.path, c.reply);
  OrvelRun text = run(c.args);
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err, c.warning);
  Args json = c.args;
  json.insert(json.begin(), "--json");
  OrvelRun printed = run(json);
  EXPECT_EQ(printed.status, 0) << printed.err;
  EXPECT_EQ(printed.err, "");
  // A diff comes back with its address; every other reply as it came.
  Json reply = Json::parse(c.reply.body);
  if (c.args[0] == "tdrl") reply = Json::array({reply});
  Json shown = Json::parse(printed.out);
  if (shown.is_array() && !shown.empty() && shown[0].is_object()) shown[0].erase("url");
  EXPECT_EQ(shown, reply) << printed.out;
}
INSTANTIATE_TEST_SUITE_P(WriteOutcome, AReplyWithoutWhatTheWriteSet, table_cases(kRepliesWithoutWhatTheWriteSet));

// An empty object to any board write is a record holding nothing: every
// board write states what it set or the id of what it changed, so the
// warning names what the reply lacks and where to see the record; the
// object itself under `--json`.
TEST_P(EveryBoardWrite, AnsweredWithAnEmptyObjectReadsItAsARecordHoldingNothing) {
  const BoardWrite command = board_writes()[GetParam()];
  SCOPED_TRACE(command.args[1] + " " + command.path.substr(0, 60));
  service.on(command.method, command.path, FakeReply::json(200, "{}"));
  OrvelRun text = run(command.args);
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, "");
  EXPECT_THAT(text.err, ::testing::StartsWith("warning: " + command.accepted + " (Quarin answered 200), but what "
                                              "it recorded is not shown: the reply holds no `"));
  EXPECT_THAT(text.err, ::testing::ContainsRegex("; see it with `orvel quarin [^`]+`\n$"));
  EXPECT_EQ(std::count(text.err.begin(), text.err.end(), '\n'), 1) << text.err;
  Args json = command.args;
  json.insert(json.begin(), "--json");
  OrvelRun printed = run(json);
  EXPECT_EQ(printed.status, 0) << printed.err;
  EXPECT_EQ(printed.out, "{}\n");
  EXPECT_EQ(printed.err, "");
}
INSTANTIATE_TEST_SUITE_P(WriteOutcome, EveryBoardWrite, table_cases(board_writes().size()));

// The persona verbs print the reply as their view: any success is the write
// done, and one warning says so when the reply holds no JSON to print,
// naming the command that shows what the write made.
TEST_F(WriteOutcome, APersonaWriteAnsweredWithAnySuccessIsAccepted) {
  const std::vector<Fault> faults = faulty_replies(R"({"id":"p-alpha","archived":true})", 4, R"({"id":"p-alpha"})");
  const struct {
    Args args;
    std::string path, accepted, shown_by;
  } commands[] = {
      {{"persona", "archive", "p-alpha"}, "/api/me/personas/p-alpha/archive", "persona p-alpha was archived",
       "orvel persona show p-alpha"},
      {{"persona", "merge-grants", "o/a", "--grant", "p-alpha"}, "/v1/repos/o/a/persona-merge-grants",
       "the merge grant of persona p-alpha was stored", "orvel persona merge-grants o/a"},
  };
  for (const auto& command : commands) {
    for (const auto& fault : faults) {
      SCOPED_TRACE(command.path + " answered with " + fault.name);
      service.on("POST", command.path, fault.reply);
      const std::size_t before = sent("POST", command.path);
      OrvelRun r = run(command.args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(sent("POST", command.path), before + 1);
      // The reply is the receipt, whatever success status brought it.
      if (fault.name == "{}" || fault.name == "another success status") {
        EXPECT_EQ(r.out, Json::parse(fault.reply.body).dump(2) + "\n");
        EXPECT_EQ(r.err, "");
        continue;
      }
      expect_one_accepted_warning(r, fault, command.accepted);
      // Read or not, the warning names the command that shows the record.
      if (command.shown_by.empty()) {
        EXPECT_THAT(r.err, Not(HasSubstr("; see it with")));
      } else {
        EXPECT_THAT(r.err, ::testing::EndsWith("; see it with `" + command.shown_by + "`\n"));
      }
    }
  }
}

// A write whose receipt is its own words or the reply as it came: the one
// success status that answers it prints what it always did, and any other
// made the change just the same and prints what the same reply would under
// it, with or without `--json`: only an empty reply where the receipt is
// the reply is the warning.
class AWriteUnderAnotherSuccessStatus : public WriteOutcomeTable {};
constexpr std::size_t kWritesUnderAnotherStatus = 6;

TEST_P(AWriteUnderAnotherSuccessStatus, IsShownAsUnderItsOwn) {
  const std::string notification = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  SourceJson source;
  service.on("GET", "/v1/tamsy/sources/" + source.id, FakeReply::json(200, source.value().dump()));
  const struct {
    Args args;
    std::string method, path;
    int usual;
    std::string reply, out, accepted;
  } writes[] = {
      {{"team", "create", "demo", "Demo"}, "POST", "/api/me/teams", 200, R"({"id":"t1"})",
       "{\n  \"id\": \"t1\"\n}\n", "the team was created (the auth host answered "},
      {{"team", "member", "remove", "T1", "U1"}, "POST", "/api/me/teams/T1/members/U1/remove", 204, "",
       "{\n  \"status\": \"removed\"\n}\n", "the member was removed (the auth host answered "},
      {{"team", "invite", "resend", "I1"}, "POST", "/api/me/team-invites/I1/resend", 200, R"({"sent":true})",
       "{\n  \"sent\": true\n}\n", "the invitation was resent (the auth host answered "},
      {{"inbox", "clear", notification}, "POST", "/api/notifications/" + notification + "/clear", 200,
       R"({"cleared":true})", notification + " cleared.\n", "notification " + notification + " was cleared (the auth host answered "},
      {{"tamsy", "comment", "delete", "c1"}, "DELETE", "/v1/tamsy/comments/c1", 204, "",
       "deleted comment c1 \u2014 removed from the thread; a placeholder remains only if replies hang off it.\n",
       "comment c1 was deleted (Tamsy answered "},
      {{"tamsy", "source", "remove", source.id, "--yes"}, "DELETE", "/v1/tamsy/sources/" + source.id, 204, "",
       "removed \"Notes\" (5f0c1a2b) from your sources. Its files were not touched.\n",
       "the source " + source.id + " was removed (Tamsy answered "},
  };
  ASSERT_EQ(std::size(writes), kWritesUnderAnotherStatus);
  const auto& w = writes[GetParam()];
  service.on(w.method, w.path, w.usual == 204 ? FakeReply::text(204, "") : FakeReply::json(w.usual, w.reply));
  OrvelRun usual = run(w.args);
  EXPECT_EQ(usual.status, 0) << usual.err;
  EXPECT_EQ(usual.out, w.out);
  EXPECT_EQ(usual.err, "");
  for (int status : {200, 201, 202, 204}) {
    if (status == w.usual) continue;
    SCOPED_TRACE(w.path + " answered " + std::to_string(status));
    const FakeReply other = status == 204 ? FakeReply::text(204, "") : FakeReply::json(status, R"({"id":"x"})");
    // The same reply under the usual status; a 204 carries no body.
    FakeReply same = w.usual == 204 ? FakeReply::text(204, "") : other;
    same.status = w.usual;
    for (bool json : {false, true}) {
      Args args = w.args;
      if (json) args.insert(args.begin(), "--json");
      service.on(w.method, w.path, same);
      const OrvelRun expected = run(args);
      service.on(w.method, w.path, other);
      const std::size_t before = sent(w.method, w.path);
      OrvelRun r = run(args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(sent(w.method, w.path), before + 1);
      EXPECT_EQ(r.out, expected.out);
      // Only the status the warning names, if any, differs.
      std::string err = expected.err;
      const std::string usual_status = "answered " + std::to_string(w.usual) + ")";
      if (const std::size_t at = err.find(usual_status); at != std::string::npos)
        err.replace(at, usual_status.size(), "answered " + std::to_string(status) + ")");
      EXPECT_EQ(r.err, err);
      if (status != 204 || w.usual == 204 || w.args[0] == "inbox") {
        EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
      } else {
        // The warning names the command that shows what the change made.
        EXPECT_THAT(r.err, ::testing::StartsWith("warning: " + w.accepted +
                                                 "204), but what it recorded is not shown: the reply is empty; see it "
                                                 "with `orvel team "));
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      }
    }
  }
}
INSTANTIATE_TEST_SUITE_P(WriteOutcome, AWriteUnderAnotherSuccessStatus, table_cases(kWritesUnderAnotherStatus));

// A write answered with its documented record under another success status
// than its usual one prints that record as under the usual one: the status
// is never a reason to withhold what the reply holds.
class ARecordUnderAnotherSuccessStatus : public WriteOutcomeTable {};
constexpr std::size_t kRecordsUnderAnotherStatus = 6;

TEST_P(ARecordUnderAnotherSuccessStatus, PrintsAsUnderItsOwn) {
  const std::string artifact = (sandbox.root() / "a.bin").string();
  put_file(artifact, "bytes");
  const struct {
    Args args;
    std::string path;
    int usual;
    std::string record;
  } writes[] = {
      {comment_args(), kComments, 201, R"({"id":"c1","path":"f","line":3,"body":"hi","commit_sha":"abc"})"},
      {{"tdrl", "repo", "create", "n"}, "/internal/repos", 201,
       R"({"owner":"o","name":"n","is_public":true,"default_branch":"main","git_url":"g"})"},
      {{"tdrl", "release", "create", "o/r", "--version", "v1", "--target-sha", "abcdef0"},
       "/internal/repos/o/r/releases", 201, R"({"version":"v1","state":"draft"})"},
      {{"tdrl", "release", "upload", "o/r", "v1", "--platform", "p", "--file", artifact},
       "/internal/repos/o/r/releases/v1/artifacts", 201, R"({"id":"a1","name":"a.bin"})"},
      {{"team", "invite", "send", "T1", "a@b.test"}, "/api/me/teams/T1/invites", 200, R"({"id":"I1","email":"a@b.test"})"},
      {{"tdrl", "diff", "ready", "o/r", "d"}, std::string(kDiff) + "/mark-ready", 200, R"({"name":"d","state":"ready"})"},
  };
  ASSERT_EQ(std::size(writes), kRecordsUnderAnotherStatus);
  const auto& w = writes[GetParam()];
  for (bool json : {false, true}) {
    Args args = w.args;
    if (json) args.insert(args.begin(), "--json");
    service.on("POST", w.path, FakeReply::json(w.usual, w.record));
    const OrvelRun usual = run(args);
    ASSERT_EQ(usual.status, 0) << usual.err;
    ASSERT_NE(usual.out, "");
    ASSERT_EQ(usual.err, "");
    for (int status : {200, 201, 202, 203}) {
      if (status == w.usual) continue;
      SCOPED_TRACE(w.path + " answered " + std::to_string(status) + (json ? " --json" : ""));
      service.on("POST", w.path, FakeReply::json(status, w.record));
      const std::size_t before = sent("POST", w.path);
      OrvelRun r = run(args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(sent("POST", w.path), before + 1);
      EXPECT_EQ(r.out, usual.out);
      EXPECT_EQ(r.err, "");
    }
  }
}
INSTANTIATE_TEST_SUITE_P(WriteOutcome, ARecordUnderAnotherSuccessStatus, table_cases(kRecordsUnderAnotherStatus));

// ---- `--json` on a reply without a body ------------------------------------

TEST_F(WriteOutcome, UnderJsonABodilessSuccessPrintsOneRecordAndTheSentenceGoesToStderr) {
  const struct {
    Args args;
    std::string method, path, record, sentence;
    // The text form, where it is not the sentence.
    std::string text = "";
  } cases[] = {
      {{"tamsy", "comment", "delete", "c1"}, "DELETE", "/v1/tamsy/comments/c1",
       "{\n  \"status\": \"deleted\",\n  \"id\": \"c1\"\n}\n",
       "deleted comment c1 \u2014 removed from the thread; a placeholder remains only if replies hang off it.\n"},
      // Team commands print JSON with or without `--json`, and no sentence.
      {{"team", "member", "remove", "T1", "U1"}, "POST", "/api/me/teams/T1/members/U1/remove",
       "{\n  \"status\": \"removed\"\n}\n", ""},
      // A quorum's delete and restore print their own compact line alone.
      {{"tamsy", "quorum", "delete", "q1"}, "DELETE", "/v1/tamsy/quorums/q1",
       "{\"id\":\"q1\",\"outcome\":\"deleted\"}\n", "", "quorum q1 deleted\n"},
      {{"tamsy", "quorum", "restore", "q1"}, "PUT", "/v1/tamsy/quorums/q1",
       "{\"id\":\"q1\",\"outcome\":\"restored\"}\n", "", "quorum q1 restored\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    service.on(c.method, c.path, FakeReply::text(204, ""));
    Args args = c.args;
    args.insert(args.begin(), "--json");
    OrvelRun json = run(args);
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out, c.record);
    EXPECT_EQ(json.err, c.sentence);
    OrvelRun text = run(c.args);
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, !c.text.empty() ? c.text : c.sentence.empty() ? c.record : c.sentence);
  }
}

// ---- writes answered with no record ----------------------------------------

// A write answered with no record, and what it says once done: `text` on
// standard output, and under `--json` `json_out` there (empty: nothing, and a
// warning that what it recorded is not shown).
struct WriteWithoutRecord {
  // The command as the tree names it.
  std::string words;
  Args args;
  std::string method, path;
  std::string text, json_out;
};

constexpr const char* kNotification = "67e55044-10b1-426f-9247-bb680e5fe0c8";
const SourceJson kSource{};

std::vector<WriteWithoutRecord> writes_without_record() {
  const std::string n = kNotification;
  const std::string grade_id = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
  const auto record = [](const std::string& status, const std::string& id) {
    return "{\n  \"status\": \"" + status + "\",\n  \"id\": \"" + id + "\"\n}\n";
  };
  return {
      {"orvel auth revoke-token", {"auth", "revoke-token", "tk1"}, "DELETE", "/api/me/machine-tokens/tk1",
       "revoked tk1\n", record("revoked", "tk1")},
      {"orvel persona token revoke", {"persona", "token", "revoke", "tk1"}, "DELETE", "/api/me/machine-tokens/tk1",
       "revoked tk1\n", record("revoked", "tk1")},
      {"orvel team member remove", {"team", "member", "remove", "T1", "U1"}, "POST",
       "/api/me/teams/T1/members/U1/remove", "{\n  \"status\": \"removed\"\n}\n", "{\n  \"status\": \"removed\"\n}\n"},
      {"orvel tdrl repo restore", {"tdrl", "repo", "restore", "o/r"}, "POST", "/v1/repos/o/r/restore",
       "Restored o/r.\n", ""},
      {"orvel tdrl diff grade",
       {"tdrl", "diff", "grade", "o/r", grade_id, "--security", "1", "--dry", "2", "--resilience", "3",
        "--maintainability", "4", "--correctness", "5", "--relevance", "1", "--actionability", "2", "--clarity",
        "3"},
       "POST", "/internal/repos/o/r/comments/" + grade_id + "/grades", "graded " + grade_id + "\n", ""},
      {"orvel inbox read", {"inbox", "read", n}, "POST", "/api/notifications/" + n + "/read", n + " marked read.\n",
       record("marked read", n)},
      {"orvel inbox clear", {"inbox", "clear", n}, "POST", "/api/notifications/" + n + "/clear", n + " cleared.\n",
       record("cleared", n)},
      {"orvel tamsy quorum delete", {"tamsy", "quorum", "delete", "q1"}, "DELETE", "/v1/tamsy/quorums/q1",
       "quorum q1 deleted\n", "{\"id\":\"q1\",\"outcome\":\"deleted\"}\n"},
      {"orvel tamsy quorum restore", {"tamsy", "quorum", "restore", "q1"}, "PUT", "/v1/tamsy/quorums/q1",
       "quorum q1 restored\n", "{\"id\":\"q1\",\"outcome\":\"restored\"}\n"},
      {"orvel tamsy comment delete", {"tamsy", "comment", "delete", "c1"}, "DELETE", "/v1/tamsy/comments/c1",
       "deleted comment c1 \u2014 removed from the thread; a placeholder remains only if replies hang off it.\n",
       record("deleted", "c1")},
      {"orvel tamsy source remove", {"tamsy", "source", "remove", kSource.id, "--yes"}, "DELETE",
       "/v1/tamsy/sources/" + kSource.id,
       "removed \"Notes\" (5f0c1a2b) from your sources. Its files were not touched.\n",
       record("removed", kSource.id)},
  };
}

// Every command the tree declares answered with no record is in the table
// below, so a new one is tried against the replies it cannot read.
TEST(WritesWithoutRecord, TheTableHoldsEveryCommandThatDeclaresNoRecord) {
  std::vector<std::string> declared;
  const auto walk = [&](const auto& self, const cli::Command& cmd, const std::string& words) -> void {
    if (cmd.subcommands.empty()) {
      if (cmd.receipt.kind == cli::Receipt::Kind::kDone) declared.push_back(words);
      return;
    }
    for (const cli::Command& sub : cmd.subcommands)
      if (sub.name != "help") self(self, sub, words + " " + sub.name);
  };
  walk(walk, cli::build_root_command(), "orvel");
  std::vector<std::string> tried;
  for (const WriteWithoutRecord& w : writes_without_record()) tried.push_back(w.words);
  std::sort(declared.begin(), declared.end());
  std::sort(tried.begin(), tried.end());
  EXPECT_EQ(tried, declared);
}

// A write answered with no record is done on any success status, whatever
// its reply holds: a page, a body cut short or a word is no reason to tell
// it otherwise, nor to leave out what the command says of it.
class AWriteWithoutRecord : public WriteOutcomeTable {};

TEST_P(AWriteWithoutRecord, IsToldDoneWhateverItsReplyHolds) {
  const WriteWithoutRecord w = writes_without_record().at(GetParam());
  service.on("GET", "/v1/tamsy/sources/" + kSource.id, FakeReply::json(200, kSource.dump()));
  FakeReply cut = FakeReply::json(200, R"({"status":"done","id":"x1"})");
  cut.cut_body_after = 5;
  const Fault unread[] = {
      {"a page", FakeReply::text(200, "<html><body>Done</body></html>")},
      {"a cut body", cut},
      {"a word", FakeReply::text(202, "queued")},
  };
  for (const Fault& fault : unread) {
    service.on(w.method, w.path, fault.reply);
    for (bool json : {false, true}) {
      SCOPED_TRACE(w.words + " answered with " + fault.name + (json ? " --json" : ""));
      Args args = w.args;
      if (json) args.insert(args.begin(), "--json");
      const std::size_t before = sent(w.method, w.path);
      OrvelRun r = run(args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(sent(w.method, w.path), before + 1);
      EXPECT_THAT(r.err, Not(HasSubstr("stopped")));
      if (!json) {
        EXPECT_EQ(r.out, w.text);
        EXPECT_EQ(r.err, "");
      } else if (w.json_out.empty()) {
        // The JSON form is the reply, which cannot be printed: the write is
        // still told accepted, and why its record is not shown.
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, ::testing::ContainsRegex("^warning: .* \\(Tindrel answered 20[02]\\), but what it "
                                                    "recorded is not shown: the reply could not be read: "));
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      } else {
        EXPECT_EQ(r.out, w.json_out);
        EXPECT_TRUE(Json::accept(r.out)) << r.out;
      }
    }
  }
}
INSTANTIATE_TEST_SUITE_P(WriteOutcome, AWriteWithoutRecord, table_cases(writes_without_record().size()));

// ---- the auth host's writes ------------------------------------------------

// A revocation answered with any success status is the token revoked, as a
// write to every other service is: the line, or under `--json` its record
// with the line on standard error.
class ARevocation : public WriteOutcome, public ::testing::WithParamInterface<Args> {};

TEST_P(ARevocation, AnsweredWithAnySuccessIsTheTokenRevoked) {
  const std::string path = "/api/me/machine-tokens/tk1";
  const struct {
    std::string name;
    FakeReply reply;
    std::string status = "revoked";
  } replies[] = {
      {"204", FakeReply::text(204, "")},
      {"201 {}", FakeReply::json(201, "{}")},
      {"202 []", FakeReply::json(202, "[]")},
      {"200 null", FakeReply::json(200, "null")},
      {"201 without a body", FakeReply::text(201, "")},
      {"202 already", FakeReply::json(202, R"({"status":"already_revoked"})"), "already_revoked"},
      // A body that is no JSON, or breaks off: the status alone tells.
      {"202 queued", FakeReply::text(202, "queued")},
      {"200 page", FakeReply::text(200, "<html><body>Token revoked</body></html>")},
      {"200 cut", [] {
         FakeReply cut = FakeReply::json(200, R"({"status":"already_revoked"})");
         cut.cut_body_after = 4;
         return cut;
       }()},
  };
  const Args& command = GetParam();
  for (const auto& reply : replies) {
    service.on("DELETE", path, reply.reply);
    const std::string line = (reply.status == "revoked" ? "revoked" : "already revoked") + std::string(" tk1\n");
    for (bool json : {false, true}) {
      SCOPED_TRACE(command[0] + " answered " + reply.name + (json ? " --json" : ""));
      Args args = command;
      if (json) args.insert(args.begin(), "--json");
      const std::size_t before = sent("DELETE", path);
      OrvelRun r = run(args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(sent("DELETE", path), before + 1);
      EXPECT_EQ(r.out, json ? "{\n  \"status\": \"" + reply.status + "\",\n  \"id\": \"tk1\"\n}\n" : line);
      EXPECT_EQ(r.err, json ? line : "");
    }
  }
  // A refusal is still one, with or without `--json`.
  service.on("DELETE", path, FakeReply::json(409, R"({"message":"not yours"})"));
  for (bool json : {false, true}) {
    Args args = command;
    if (json) args.insert(args.begin(), "--json");
    OrvelRun r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: the auth host returned 409: not yours\n");
  }
}
INSTANTIATE_TEST_SUITE_P(WriteOutcome, ARevocation,
                         ::testing::Values(Args{"auth", "revoke-token", "tk1"},
                                           Args{"persona", "token", "revoke", "tk1"}));

// ---- Hints that name a command -------------------------------------------

TEST_F(WriteOutcome, AnImportWaitPrintsTheWayToCheckWholeOrNamesIt) {
  const std::string threads = (sandbox.root() / "threads.json").string();
  put_file(threads, R"({"items":[]})");
  // A 400-character id: the command printed to read the ticket later holds
  // all of it, and reads that ticket.
  const std::string id(400, 'a');
  service.on("POST", "/api/quarin/imports", FakeReply::json(202, R"({"id":")" + id + R"("})"));
  service.on("GET", "/api/quarin/imports/" + id, FakeReply::json(500, R"({"message":"busy"})"));
  OrvelRun r = run({"quarin", "import", threads, "--wait"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("read it later with `orvel quarin import-status " + id + "`"));
  service.on("GET", "/api/quarin/imports/" + id, FakeReply::json(200, R"({"id":"x","state":"complete"})"));
  OrvelRun later = run({"quarin", "import-status", id});
  EXPECT_EQ(later.status, 0) << later.err;

  // Without a ticket id, the way to check is the board itself.
  service.on("POST", "/api/quarin/imports", FakeReply::text(202, "queued"));
  OrvelRun unread = run({"quarin", "import", threads, "--wait"});
  EXPECT_EQ(unread.status, 0) << unread.err;
  EXPECT_THAT(unread.err, ::testing::StartsWith("warning: "));
  EXPECT_THAT(unread.err, HasSubstr(" (Quarin answered 202), but its reply could not be read, so it cannot be waited "
                                    "for without its ticket id; `orvel quarin ls` shows the threads it has made so "
                                    "far"));
}

// ---- Stopped while a write awaits its answer -------------------------------

TEST_F(WriteOutcome, CtrlCWhileAWriteAwaitsItsAnswerSaysTheRequestWasSentAndMayBeApplied) {
  // Shared with the fake's thread, which may reach the handler only after
  // this test's frame is gone: a flag on the stack would then read as
  // garbage and hold the fake's thread, and the test, forever.
  const auto released = std::make_shared<std::atomic<bool>>(false);
  service.on_request("POST", "/v1/tamsy/quorums/q1/cancel", [released](const RecordedRequest&) {
    while (!released->load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return FakeReply::json(200, R"({"id":"q1","state":"cancelled"})");
  });
  // The fake's thread is let go however the test ends.
  struct Release {
    std::shared_ptr<std::atomic<bool>> flag;
    ~Release() { flag->store(true); }
  } release{released};
  OrvelProcess cancel(sandbox, {"tamsy", "quorum", "cancel", "q1"});
  ASSERT_TRUE(wait_until([&] { return sent("POST", "/v1/tamsy/quorums/q1/cancel") == 1; }));
  cancel.interrupt_group();
  const OrvelRun r = cancel.wait();
  EXPECT_EQ(r.signal, SIGINT);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "stopped while waiting for Tamsy's answer to POST " + service.base_url() +
                       "/v1/tamsy/quorums/q1/cancel: the request was sent, so Tamsy may have applied it: look at "
                       "what it holds now before sending it again\n");
}

}  // namespace
}  // namespace orvel::testing
