// A board write's receipt says what the write did, or says that it cannot:
// the real binary against a loopback board whose replies lack, null or
// mistype what the write set, or hold it in a shape its receipt cannot show;
// records under any success status; writes whose read after them fails; and
// views that read a null member as an absent one.

#include <cstddef>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test/support/fake_service.h"
#include "test/support/orvel_run.h"

namespace orvel::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using Args = std::vector<std::string>;
using Json = nlohmann::ordered_json;

const std::string kThread = "/api/quarin/threads/qt-1";
const std::string kHorizon = "/api/quarin/horizons/qh-1";
const std::string kImports = "/api/quarin/imports";
const std::string kMid = "  \u00b7  ";
const std::string kHugeTitle(std::size_t{1} << 20, 't');
// What a line keeps of it: 300 characters and an ellipsis.
const std::string kCutTitle = std::string(300, 't') + "\u2026";
// Past what a signed 64-bit integer holds, within what the JSON reader takes.
const std::string kPastPrintable = "9223372036854775808";

class BoardReceipt : public ::testing::Test {
 protected:
  BoardReceipt() {
    sandbox.use_services(service);
    sandbox.set_env("ORVEL_TOKEN", "tok");
    // A plan write reads the workstream first; one with a nickname asks for none.
    service.on("GET", kThread, FakeReply::json(200, R"({"id":"qt-1","nickname":"pay"})"));
  }

  OrvelRun run(Args args, const std::string& input = "", bool json = false) {
    args.insert(args.begin(), "quarin");
    if (json) args.insert(args.begin(), "--json");
    return run_orvel(sandbox, args, input);
  }

  FakeService service;
  Sandbox sandbox;
};

// A table whose every case is a test entry of its own, so that the runner
// spreads the program's many starts over the processors.
class BoardReceiptTable : public BoardReceipt, public ::testing::WithParamInterface<std::size_t> {};

auto receipt_cases(std::size_t count) { return ::testing::Range<std::size_t>(0, count); }

// The accepted warning of a write whose record is not shown: what the
// status confirmed, why, what the user needs next (`handle`, where the reply
// holds one) and the command that shows the record.
std::string warning(const std::string& accepted, const std::string& why, const std::string& see,
                    const std::string& handle = "") {
  return "warning: " + accepted + " (Quarin answered 200), but what it recorded is not shown: " + why + (handle.empty() ? "" : "; the reply's `id` is " + handle) +
         "; see it with `" + see + "`\n";
}

// A board write answered with a reply that lacks what the write did.
struct Unshown {
  Args args;
  std::string method, path, reply, accepted, why, see;
  std::string input = "";
  std::string handle = "";
};

std::vector<Unshown> unshown_cases() {
  const std::string horizon_record = R"({"id":"qh-1","name":"N","rank":3})";
  const std::string blocked = R"({"id":"qt-1","state":"blocked","waitingOn":)";
  const std::string show = "orvel quarin show qt-1";
  const std::string horizons = "orvel quarin horizon ls";
  const std::string changed = "the change to horizon qh-1 was applied";
  const std::string plan = "orvel quarin plan qt-1 --show";
  return {
      {{"plan", "qt-1", "--plan", "-"}, "PUT", kThread + "/plan", "{}", "the plan of qt-1 was stored",
       "the reply holds no `phases`", plan, R"({"milestones":[{"name":"M","steps":[]}]})"},
      {{"plan", "qt-1", "--confirm"}, "POST", kThread + "/confirm-plan", R"({"unplaced":[],"phases":null})",
       "the plan of qt-1 was confirmed", "the reply holds no `phases`", plan},
      {{"tag", "--name", "x", "--thread", "qt-1"}, "POST", "/api/quarin/tags/x/apply", "{}", "the tag x was applied",
       "the reply holds no `changed`", "orvel quarin ls --tag x"},
      {{"untag", "--name", "x", "--thread", "qt-1"}, "POST", "/api/quarin/tags/x/remove",
       R"({"changed":2,"already":1})", "the tag x was removed", "the reply's `changed` is not a list",
       "orvel quarin ls --tag x"},
      {{"park", "qh-1", "--note", "n"}, "PATCH", kHorizon, horizon_record, changed, "the reply holds no `horizons`",
       horizons},
      {{"horizon", "rank", "qh-1", "3"}, "PATCH", kHorizon, horizon_record, changed, "the reply holds no `horizons`",
       horizons},
      {{"horizon", "rank", "qh-1", "3"}, "PATCH", kHorizon, R"({"horizons":[{"id":"qh-2","rank":3}]})", changed,
       "the reply holds no `rank` of qh-1", horizons},
      // A rank past what the view prints read "parked".
      {{"horizon", "rank", "qh-1", "3"}, "PATCH", kHorizon,
       R"({"horizons":[{"id":"qh-1","rank":)" + kPastPrintable + "}]}", changed,
       "the reply's `rank` of qh-1 is not a whole number it can print", horizons},
      {{"horizon", "park", "qh-1", "--note", "n"}, "PATCH", kHorizon,
       R"({"horizons":[{"id":"qh-1","rank":1,"parked":null}]})", changed, "the reply holds no `parked.note` of qh-1",
       horizons},
      // The note the park was given, shown as "parked: " without it.
      {{"horizon", "park", "qh-1", "--note", "n"}, "PATCH", kHorizon,
       R"({"horizons":[{"id":"qh-1","parked":{"atHours":1}}]})", changed, "the reply holds no `parked.note` of qh-1",
       horizons},
      // An unparked horizon is ranked again: without its rank it read "parked".
      {{"horizon", "unpark", "qh-1"}, "PATCH", kHorizon, R"({"horizons":[{"id":"qh-1","name":"N","rank":null}]})",
       changed, "the reply holds no `rank` of qh-1", horizons},
      {{"unpark", "qh-1"}, "PATCH", kHorizon, R"({"horizons":[{"id":"qh-1","name":"N"}]})", changed,
       "the reply holds no `rank` of qh-1", horizons},
      {{"horizon", "create", "--name", "N", "--outcome", "o", "--nickname", "n"}, "POST", "/api/quarin/horizons",
       R"({"id":"qh-1","name":"N"})", "the horizon was created", "the reply holds no `rank`", horizons, "", "qh-1"},
      {{"horizon", "create", "--name", "N", "--outcome", "o", "--nickname", "n"}, "POST", "/api/quarin/horizons",
       R"({"id":"qh-1","name":"N","rank":null})", "the horizon was created", "the reply holds no `rank`", horizons,
       "", "qh-1"},
      {{"ws", "rank", "qt-1", "2"}, "PATCH", kThread, R"({"id":"qt-1"})", "the horizon rank of qt-1 was applied",
       "the reply holds no `horizonRank`", show},
      // A rank past what the view prints read "holds no horizon rank".
      {{"ws", "rank", "qt-1", "2"}, "PATCH", kThread, R"({"id":"qt-1","horizonRank":)" + kPastPrintable + "}",
       "the horizon rank of qt-1 was applied", "the reply's `horizonRank` is not a whole number it can print", show},
      {{"park", "qt-1", "--note", "n"}, "PATCH", kThread, R"({"id":"qt-1","title":"T"})", "qt-1 was parked",
       "the reply holds no `parked.note`", show},
      {{"park", "qt-1", "--note", "n"}, "PATCH", kThread, R"({"id":"qt-1","title":"T","parked":null})",
       "qt-1 was parked", "the reply holds no `parked.note`", show},
      // A thread whose reply still holds its park is not told unparked.
      {{"unpark", "qt-1"}, "PATCH", kThread, R"({"id":"qt-1","title":"T","parked":{"atHours":1,"note":"n"}})",
       "qt-1 was unparked", "the reply's `parked` still holds a park", show},
      {{"settle", "qt-1", "--effort", "3"}, "POST", kThread + "/settle",
       R"({"id":"qt-1","effort":null,"parent":{"kind":"ktlo"}})", "qt-1 was settled",
       "the reply holds no `effort.confirmed.value`", show},
      {{"settle", "qt-1", "--parent", "ktlo"}, "POST", kThread + "/settle",
       R"({"id":"qt-1","effort":{"confirmed":{"value":3}},"parent":null})", "qt-1 was settled",
       "the reply holds no `parent.kind`", show},
      // A home the receipt cannot name read "home: ".
      {{"settle", "qt-1", "--parent", "ktlo"}, "POST", kThread + "/settle", R"({"id":"qt-1","parent":5})",
       "qt-1 was settled", "the reply holds no `parent.kind`", show},
      {{"create", "--title", "T", "--goal", "g"}, "POST", "/api/quarin/threads", "null", "the thread was created",
       "the reply is not a JSON object", "orvel quarin ls"},
      {{"create", "--title", "T", "--goal", "g"}, "POST", "/api/quarin/threads", "[]", "the thread was created",
       "the reply is not a JSON object", "orvel quarin ls"},
      // What the user needs next is the id the reply holds.
      {{"create", "--title", "T", "--goal", "g"}, "POST", "/api/quarin/threads", R"({"id":"qt-9"})",
       "the thread was created", "the reply holds no `title`", "orvel quarin show qt-9", "", "qt-9"},
      {{"pull"}, "POST", "/api/quarin/pull", "{}", "a thread was pulled", "the reply holds no `id`",
       "orvel quarin ls --mine"},
      // Where the claimed thread now stands read "state ".
      {{"pull"}, "POST", "/api/quarin/pull", R"({"id":"qt-1","title":"T"})", "a thread was pulled",
       "the reply holds no `state`", show, "", "qt-1"},
      {{"state", "qt-1", "ready"}, "PATCH", kThread, R"({"id":"qt-1"})", "the state of qt-1 was changed",
       "the reply holds no `state`", show},
      {{"state", "qt-1", "blocked", "--waiting-on", "user:ana"}, "PATCH", kThread, blocked + "null}",
       "the state of qt-1 was changed", "the reply holds no `waitingOn`", show},
      // Blockers the receipt cannot name read "waiting on ".
      {{"state", "qt-1", "blocked", "--waiting-on", "user:ana"}, "PATCH", kThread,
       blocked + R"({"kind":"person","person":{"kind":"user"}})" + "}", "the state of qt-1 was changed",
       "invalid waitingOn: a person blocker needs person.kind and person.name", show},
      {{"state", "qt-1", "blocked", "--waiting-on", "user:ana"}, "PATCH", kThread,
       blocked + R"({"kind":"thread"})" + "}", "the state of qt-1 was changed",
       "the reply's `waitingOn` names nothing the receipt can show", show},
      {{"state", "qt-1", "blocked", "--waiting-on", "user:ana"}, "PATCH", kThread, blocked + "5}",
       "the state of qt-1 was changed", "the reply's `waitingOn` is not an object", show},
      {{"edit", "qt-1", "--goal", "g", "--ac", "a"}, "POST", kThread + "/edit", R"({"id":"qt-1","goal":"g"})",
       "the edit of qt-1 was applied", "the reply holds no `acceptance`", show},
      {{"settle", "qt-1", "--effort", "2"}, "POST", kThread + "/settle", "[]", "qt-1 was settled",
       "the reply is not a JSON object", show},
      {{"ws", "create", "--name", "N", "--goal", "g", "--nickname", "n"}, "POST", "/api/quarin/workstreams",
       R"({"name":"N"})", "the workstream was created", "the reply holds no `id`", "orvel quarin ws ls"},
      {{"ws", "rename", "qt-1", "new"}, "PATCH", "/api/quarin/workstreams/qt-1", R"({"id":"qt-1","slug":7})",
       "workstream qt-1 was renamed", "the reply's `slug` is not a text", "orvel quarin ws show new"},
      {{"horizon", "edit", "qh-1", "--outcome", "o"}, "PATCH", kHorizon + "/edit", R"({"id":"qh-1","name":"N"})",
       "the edit of horizon qh-1 was applied", "the reply holds no `outcome`", horizons},
      {{"suggest", "qt-1", "--effort", "3"}, "POST", kThread + "/suggest", R"({"id":"qt-1"})",
       "the suggestion for qt-1 was sent", "the reply holds no `suggestions`", show},
      {{"relate", "qt-1", "blocks", "qt-2"}, "PATCH", kThread, R"({"id":"qt-1","relations":{}})",
       "the relation of qt-1 to qt-2 was added", "the reply's `relations` is not a list", show},
      {{"handoff", "qt-1", "--capsule", "H"}, "POST", kThread + "/capsules", "[1]",
       "the handoff capsule of qt-1 was recorded", "the reply is not a JSON object", show},
      // What the capsule left the thread at read "state  ·".
      {{"handoff", "qt-1", "--capsule", "H"}, "POST", kThread + "/capsules", R"({"id":"qt-1"})",
       "the handoff capsule of qt-1 was recorded", "the reply holds no `state`", show},
      // Each of these read a blank id where the thread it changed goes.
      {{"unpark", "qt-1"}, "PATCH", kThread, "{}", "qt-1 was unparked", "the reply holds no `id`", show},
      {{"unrelate", "qt-1", "blocks", "qt-2"}, "DELETE", kThread + "/relations/blocks/qt-2", "{}",
       "the relation of qt-1 to qt-2 was removed", "the reply holds no `id`", show},
      {{"check", "qt-1", "1"}, "PATCH", kThread, "{}", "acceptance item 1 of qt-1 was marked done",
       "the reply holds no `id`", show},
      {{"settle", "qt-1", "--undo"}, "POST", kThread + "/settle", "{}", "the settling of qt-1 was undone",
       "the reply holds no `id`", show},
      {{"import", "-"}, "POST", kImports, R"({"state":"queued"})", "the import was accepted",
       "the reply holds no `id`", "orvel quarin ls", R"({"items":[]})"},
  };
}

// Each of these printed a view's placeholder ("no plan yet.", "x → 0
// threads", "no horizons.", "parked", "state ", a blank id) that said the
// opposite of the write, or nothing of it. Now: status 0, nothing on
// standard output and the warning naming what is missing; `--json` prints
// the reply as it came.
class AReplyWithoutWhatTheWriteDid : public BoardReceiptTable {};

TEST_P(AReplyWithoutWhatTheWriteDid, EndsWithTheWarningNamingIt) {
  const std::vector<Unshown> cases = unshown_cases();
  ASSERT_LT(GetParam(), cases.size());
  const Unshown& c = cases[GetParam()];
  SCOPED_TRACE(c.args[0] + " answered " + c.reply);
  service.on(c.method, c.path, FakeReply::json(200, c.reply));
  OrvelRun text = run(c.args, c.input);
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err, warning(c.accepted, c.why, c.see, c.handle));
  OrvelRun printed = run(c.args, c.input, true);
  EXPECT_EQ(printed.status, 0) << printed.err;
  EXPECT_EQ(printed.err, "");
  EXPECT_EQ(Json::parse(printed.out), Json::parse(c.reply));
}
INSTANTIATE_TEST_SUITE_P(BoardReceipt, AReplyWithoutWhatTheWriteDid, receipt_cases(unshown_cases().size()));

// A board write answered with the record its receipt shows.
struct Shown {
  Args args;
  std::string method, path, reply, out;
  std::string input = "";
};

std::vector<Shown> shown_cases() {
  return {
      {{"plan", "qt-1", "--plan", "-"}, "PUT", kThread + "/plan",
       R"({"phases":[{"phase":1,"name":"Design","waiting":true,"steps":[]}]})", "phase 1  Design (waiting)\n",
       R"({"milestones":[]})"},
      {{"plan", "qt-1", "--plan", "-"}, "PUT", kThread + "/plan", R"({"phases":[]})", "no plan yet.\n",
       R"({"milestones":[]})"},
      {{"tag", "--name", "x", "--thread", "qt-1"}, "POST", "/api/quarin/tags/x/apply", R"({"changed":["qt-1"]})",
       "x \u2192 1 thread\n"},
      {{"untag", "--name", "x", "--thread", "qt-1"}, "POST", "/api/quarin/tags/x/remove",
       R"({"changed":[],"already":2})", "x \u2192 0 threads \u00b7 2 did not carry it\n"},
      {{"park", "qt-1", "--note", "n"}, "PATCH", kThread,
       R"({"id":"qt-1","title":"T","parked":{"atHours":5,"note":"legal"}})", "qt-1  T\n  parked (5h ago): legal\n"},
      {{"unpark", "qt-1"}, "PATCH", kThread, R"({"id":"qt-1","title":"T"})", "qt-1  T\n  unparked\n"},
      {{"horizon", "rank", "qh-1", "1"}, "PATCH", kHorizon, R"({"horizons":[{"id":"qh-1","name":"N","rank":1}]})",
       "qh-1  rank 1 (primary)      N  (0 workstream(s))\n  outcome: \n"},
      {{"horizon", "unpark", "qh-1"}, "PATCH", kHorizon, R"({"horizons":[{"id":"qh-1","name":"N","rank":2}]})",
       "qh-1  rank 2 (horizon)      N  (0 workstream(s))\n  outcome: \n"},
      {{"horizon", "create", "--name", "N", "--outcome", "o", "--nickname", "n"}, "POST", "/api/quarin/horizons",
       R"({"id":"qh-1","name":"N","rank":1,"outcome":"o"})",
       "created qh-1  rank 1 (primary)      N  (0 workstream(s))\n  outcome: o\n"},
      {{"ws", "rank", "qt-1", "2"}, "PATCH", kThread, R"({"id":"qt-1","horizonRank":2})",
       "qt-1 horizon rank \u2192 2\n"},
      {{"create", "--title", "T", "--goal", "g"}, "POST", "/api/quarin/threads", R"({"id":"qt-9","title":"T"})",
       "created qt-9  T (on loose ends until it is settled)\n"},
      {{"pull"}, "POST", "/api/quarin/pull", R"({"id":"qt-1","state":"active"})", "pulled qt-1\nstate active\n"},
      {{"suggest", "qt-1", "--effort", "3"}, "POST", kThread + "/suggest", R"({"id":"qt-1","suggestions":[]})",
       "qt-1  suggestion not recorded\n"},
      {{"handoff", "qt-1", "--capsule", "H"}, "POST", kThread + "/capsules",
       R"({"id":"qt-1","state":"ready","owner":{"kind":"user","name":"ana"}})",
       "capsule recorded; qt-1" + kMid + "state ready" + kMid + "carried by user ana\n"},
      {{"unrelate", "qt-1", "blocks", "qt-2"}, "DELETE", kThread + "/relations/blocks/qt-2", R"({"id":"qt-1"})",
       "qt-1 has no blocks edge to qt-2\n"},
      {{"check", "qt-1", "1"}, "PATCH", kThread, R"({"id":"qt-1"})", "qt-1  acceptance item 1 is done\n"},
      {{"settle", "qt-1", "--undo"}, "POST", kThread + "/settle", R"({"id":"qt-1"})",
       "qt-1  undone (back on loose ends)\n"},
      {{"settle", "qt-1", "--parent", "papercut"}, "POST", kThread + "/settle",
       R"({"id":"qt-1","parent":{"kind":"papercut"}})",
       "qt-1 home: papercut" + kMid + "still a loose end, nobody has scored it\n"},
      {{"state", "qt-1", "blocked", "--waiting-on", "user:ana"}, "PATCH", kThread,
       R"({"id":"qt-1","state":"blocked","waitingOn":{"kind":"person","person":{"kind":"user","name":"ana"}}})",
       "qt-1 \u2192 blocked" + kMid + "waiting on user ana\n"},
      // A free-text blocker is shown as the text it is.
      {{"state", "qt-1", "blocked", "--waiting-on", "the vendor"}, "PATCH", kThread,
       R"({"id":"qt-1","state":"blocked","waitingOn":"the vendor"})",
       "qt-1 \u2192 blocked" + kMid + "waiting on the vendor\n"},
      // A ticket queued with its id alone is the import's receipt.
      {{"import", "-"}, "POST", kImports, R"({"id":"imp-1"})",
       "imp-1  ?  0 imported \u00b7 0 failed \u00b7 0 skipped \u00b7 0 queued\n", R"({"items":[]})"},
      // A value of any size leaves the receipt a line a person reads.
      {{"create", "--title", "T", "--goal", "g"}, "POST", "/api/quarin/threads",
       R"({"id":"qt-9","title":")" + kHugeTitle + R"("})",
       "created qt-9  " + kCutTitle + " (on loose ends until it is settled)\n"},
      {{"pull"}, "POST", "/api/quarin/pull",
       R"({"id":"qt-1","title":")" + kHugeTitle + R"(","state":"active","owner":{"kind":"user","name":")" +
           kHugeTitle + R"("}})",
       "pulled qt-1  " + kCutTitle + "\nstate active" + kMid + "yours as user " + kCutTitle + "\n"},
      {{"park", "qt-1", "--note", "n"}, "PATCH", kThread,
       R"({"id":"qt-1","title":")" + kHugeTitle + R"(","parked":{"atHours":5,"note":")" + kHugeTitle + R"("}})",
       "qt-1  " + kCutTitle + "\n  parked (5h ago): " + kCutTitle + "\n"},
      {{"horizon", "rank", "qh-1", "1"}, "PATCH", kHorizon,
       R"({"horizons":[{"id":"qh-1","name":")" + kHugeTitle + R"(","rank":1,"workstreams":[{"rank":1,"id":"qt-1",)"
           R"("title":")" + kHugeTitle + R"("}]}]})",
       "qh-1  rank 1 (primary)      " + kCutTitle + "  (1 workstream(s))\n  outcome: \n   1. qt-1  " + kCutTitle +
           "\n"},
      {{"relate", "qt-1", "blocks", "qt-2"}, "PATCH", kThread,
       R"({"id":"qt-1","relations":[{"kind":"blocks","id":"qt-2","title":")" + kHugeTitle + R"(","state":"ready"}]})",
       "qt-1 blocks qt-2  " + kCutTitle + "  (ready)\n"},
      {{"plan", "qt-1", "--confirm"}, "POST", kThread + "/confirm-plan",
       R"({"phases":[{"phase":1,"name":")" + kHugeTitle + R"(","steps":[]}]})",
       "plan confirmed.\nphase 1  " + kCutTitle + " (live)\n"},
      {{"ws", "rename", "qt-1", "new"}, "PATCH", "/api/quarin/workstreams/qt-1",
       R"({"id":"qt-1","slug":"new","name":")" + kHugeTitle + R"("})",
       "renamed workstream qt-1  new  " + kCutTitle + "\n"},
  };
}

// A reply that holds what the write set prints its receipt as it always
// did; members the write did not touch keep their rendering, a missing one
// included. `--json` prints the reply as it came.
class AReplyHoldingWhatTheWriteDid : public BoardReceiptTable {};

TEST_P(AReplyHoldingWhatTheWriteDid, PrintsItsReceipt) {
  const std::vector<Shown> cases = shown_cases();
  ASSERT_LT(GetParam(), cases.size());
  const Shown& c = cases[GetParam()];
  SCOPED_TRACE(c.args[0] + " answered " + c.reply.substr(0, 80));
  service.on(c.method, c.path, FakeReply::json(200, c.reply));
  OrvelRun r = run(c.args, c.input);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, "");
  OrvelRun printed = run(c.args, c.input, true);
  EXPECT_EQ(printed.status, 0) << printed.err;
  EXPECT_EQ(printed.err, "");
  EXPECT_EQ(Json::parse(printed.out), Json::parse(c.reply));
}
INSTANTIATE_TEST_SUITE_P(BoardReceipt, AReplyHoldingWhatTheWriteDid, receipt_cases(shown_cases().size()));

// The reply's content decides, not its status: a record that holds what
// the receipt states prints under any success status, as under the one its
// command usually gets, with or without `--json`.
TEST_F(BoardReceipt, ARecordUnderAnySuccessStatusPrintsItsReceipt) {
  const struct {
    Args args;
    std::string method, path, reply, out;
    std::string input = "";
  } cases[] = {
      {{"tag", "--name", "x", "--thread", "qt-1"}, "POST", "/api/quarin/tags/x/apply", R"({"changed":["qt-1"]})",
       "x \u2192 1 thread\n"},
      {{"park", "qt-1", "--note", "n"}, "PATCH", kThread,
       R"({"id":"qt-1","title":"T","parked":{"atHours":1,"note":"n"}})", "qt-1  T\n  parked (1h ago): n\n"},
      {{"horizon", "rank", "qh-1", "1"}, "PATCH", kHorizon, R"({"horizons":[{"id":"qh-1","name":"N","rank":1}]})",
       "qh-1  rank 1 (primary)      N  (0 workstream(s))\n  outcome: \n"},
      // The ticket id is what `import-status` needs next.
      {{"import", "-"}, "POST", kImports, R"({"id":"imp-1"})",
       "imp-1  ?  0 imported \u00b7 0 failed \u00b7 0 skipped \u00b7 0 queued\n", R"({"items":[]})"},
  };
  for (const auto& c : cases) {
    for (int status : {200, 201, 202}) {
      SCOPED_TRACE(c.args[0] + " answered " + std::to_string(status));
      service.on(c.method, c.path, FakeReply::json(status, c.reply));
      OrvelRun text = run(c.args, c.input);
      EXPECT_EQ(text.status, 0) << text.err;
      EXPECT_EQ(text.out, c.out);
      EXPECT_EQ(text.err, "");
      OrvelRun printed = run(c.args, c.input, true);
      EXPECT_EQ(printed.status, 0) << printed.err;
      EXPECT_EQ(printed.err, "");
      EXPECT_EQ(Json::parse(printed.out), Json::parse(c.reply));
    }
  }
}

// The write is on the board once it was accepted: a read after it that
// fails (the lane a rank places the thread in, the ticket an import is
// followed by) ends with status 0 and one warning naming the command that
// shows the result, never an error a script would answer by sending the
// write again.
TEST_F(BoardReceipt, AReadAfterAnAppliedWriteThatFailsIsTheWarning) {
  service.on("PATCH", "/api/quarin/threads/qt-1",
             FakeReply::json(200, R"({"id":"qt-1","type":"ktlo","valueRank":2})"));
  service.on("GET", "/api/quarin/threads", FakeReply::json(503, R"({"message":"board down"})"));
  OrvelRun ranked = run({"rank", "qt-1", "2"});
  EXPECT_EQ(ranked.status, 0) << ranked.err;
  EXPECT_EQ(ranked.out, "");
  EXPECT_EQ(ranked.err,
            "warning: the value rank of qt-1 was applied (Quarin answered 200), but its ktlo lane could not be read, "
            "so its place in it is not shown: Quarin lane request failed (503: board down); see it with `orvel "
            "quarin ls --lane ktlo`\n");
  // The JSON form is the reply, which the lane does not change.
  OrvelRun ranked_json = run({"rank", "qt-1", "2"}, "", true);
  EXPECT_EQ(ranked_json.status, 0) << ranked_json.err;
  EXPECT_EQ(Json::parse(ranked_json.out), Json::parse(R"({"id":"qt-1","type":"ktlo","valueRank":2})"));
  EXPECT_EQ(ranked_json.err, "");

  service.on("POST", kImports, FakeReply::json(202, R"({"id":"imp-1","state":"queued"})"));
  service.on("GET", kImports + "/imp-1", FakeReply::json(503, R"({"message":"board down"})"));
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "import --wait under --json" : "import --wait");
    const std::size_t before = service.request_count();
    OrvelRun waited = run({"import", "-", "--wait"}, R"({"items":[]})", json);
    EXPECT_EQ(waited.status, 0) << waited.err;
    EXPECT_EQ(waited.out, "");
    EXPECT_EQ(waited.err,
              "warning: the import was accepted (Quarin answered 202), but its ticket could not be read, so how it "
              "ends is not shown: Quarin import ticket request failed (503: board down); read it later with `orvel "
              "quarin import-status imp-1`\n");
    // Sent once, read once: nothing is tried again.
    EXPECT_EQ(service.request_count(), before + 2);
  }
}

// The board says "none" with a null as well as by leaving the key out: a
// null home is no home, a null blocker waits on nothing, a null park is
// not parked, in receipts and views alike.
TEST_F(BoardReceipt, ANullMemberReadsAsAnAbsentOne) {
  const struct {
    Args args;
    std::string method, path, reply, out;
  } cases[] = {
      {{"settle", "qt-1", "--effort", "3"}, "POST", kThread + "/settle",
       R"({"id":"qt-1","effort":{"confirmed":{"value":3}},"parent":null})",
       "qt-1 effort: confirmed 3" + kMid + "still a loose end, it has no home yet\n"},
      {{"settle", "qt-1", "--effort", "3"}, "POST", kThread + "/settle",
       R"({"id":"qt-1","effort":{"confirmed":{"value":3}},"parent":{"kind":"ktlo"}})",
       "qt-1 settled" + kMid + "effort: confirmed 3" + kMid + "home: ktlo\n"},
      {{"settle", "qt-1", "--undo"}, "POST", kThread + "/settle", R"({"id":"qt-1","effort":null,"parent":null})",
       "qt-1  undone (back on loose ends)\n"},
      {{"state", "qt-1", "ready"}, "PATCH", kThread, R"({"id":"qt-1","state":"ready","waitingOn":null})",
       "qt-1 \u2192 ready\n"},
      {{"unpark", "qt-1"}, "PATCH", kThread, R"({"id":"qt-1","title":"T","parent":null,"parked":null})",
       "qt-1  T\n  unparked\n"},
      {{"horizon", "ls"}, "GET", "/api/quarin/horizons", R"([{"id":"qh-1","name":"N","rank":1,"parked":null}])",
       "qh-1  rank 1 (primary)      N  (0 workstream(s))\n  outcome: \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " answered " + c.reply);
    service.on(c.method, c.path, FakeReply::json(200, c.reply));
    OrvelRun r = run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }

  const std::string nulls = R"({"id":"qt-1","title":"T","state":"blocked","waitingOn":null,"parent":null,)"
                            R"("parked":null})";
  service.on("GET", "/api/quarin/threads",
             FakeReply::json(200, R"({"items":[)" + nulls + R"(],"total":1,"nextCursor":null})"));
  service.on("GET", kThread, FakeReply::json(200, nulls));
  for (const Args& view : {Args{"ls"}, Args{"show", "qt-1"}}) {
    SCOPED_TRACE(view[0]);
    OrvelRun r = run(view);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("qt-1"));
    EXPECT_THAT(r.out, Not(HasSubstr("waiting on")));
    EXPECT_THAT(r.out, Not(HasSubstr("home")));
    EXPECT_THAT(r.out, Not(HasSubstr("parked")));
  }
}

}  // namespace
}  // namespace orvel::testing
