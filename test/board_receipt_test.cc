// A board write's receipt says what the write did, or says that it cannot:
// the real binary against a loopback board whose replies lack, null or
// mistype what the write set, are no record at all, or come with another
// success status; and views that read a null member as an absent one.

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
const std::string kMid = "  \u00b7  ";
const std::string kHugeTitle(std::size_t{1} << 20, 't');
// What a line keeps of it: 300 characters and an ellipsis.
const std::string kCutTitle = std::string(300, 't') + "\u2026";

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

std::string warning(const std::string& accepted, const std::string& why, int status = 200) {
  return "warning: " + accepted + " (Quarin answered " + std::to_string(status) +
         "), but its reply could not be read, so what it recorded is not shown: " + why + "\n";
}

// A board write answered 200 with a reply that lacks what the write did.
struct Unshown {
  Args args;
  std::string method, path, reply, accepted, why;
  std::string input = "";
};

// Each of these printed a view's placeholder ("no plan yet.", "x → 0
// threads", "no horizons.", "not parked", a blank id) that said the
// opposite of the write. Now: status 0, nothing on standard output and the
// warning naming what is missing; `--json` prints the reply as it came.
TEST_F(BoardReceipt, AReplyWithoutWhatTheWriteDidEndsWithTheWarningNamingIt) {
  const std::string horizon_record = R"({"id":"qh-1","name":"N","rank":3})";
  const Unshown cases[] = {
      {{"plan", "qt-1", "--plan", "-"}, "PUT", kThread + "/plan", "{}", "the plan of qt-1 was stored",
       "the reply holds no `phases`", R"({"milestones":[{"name":"M","steps":[]}]})"},
      {{"plan", "qt-1", "--confirm"}, "POST", kThread + "/confirm-plan", R"({"unplaced":[],"phases":null})",
       "the plan of qt-1 was confirmed", "the reply holds no `phases`"},
      {{"tag", "--name", "x", "--thread", "qt-1"}, "POST", "/api/quarin/tags/x/apply", "{}", "the tag x was applied",
       "the reply holds no `changed`"},
      {{"untag", "--name", "x", "--thread", "qt-1"}, "POST", "/api/quarin/tags/x/remove",
       R"({"changed":2,"already":1})", "the tag x was removed", "the reply's `changed` is not a list"},
      {{"park", "qh-1", "--note", "n"}, "PATCH", kHorizon, horizon_record, "the change to horizon qh-1 was applied",
       "the reply holds no `horizons`"},
      {{"horizon", "rank", "qh-1", "3"}, "PATCH", kHorizon, horizon_record,
       "the change to horizon qh-1 was applied", "the reply holds no `horizons`"},
      {{"horizon", "rank", "qh-1", "3"}, "PATCH", kHorizon, R"({"horizons":[{"id":"qh-2","rank":3}]})",
       "the change to horizon qh-1 was applied", "the reply holds no `rank` of qh-1"},
      {{"horizon", "park", "qh-1", "--note", "n"}, "PATCH", kHorizon,
       R"({"horizons":[{"id":"qh-1","rank":1,"parked":null}]})", "the change to horizon qh-1 was applied",
       "the reply holds no `parked` of qh-1"},
      {{"ws", "rank", "qt-1", "2"}, "PATCH", kThread, "{}", "the horizon rank of qt-1 was applied",
       "the reply holds no `horizonRank`"},
      {{"park", "qt-1", "--note", "n"}, "PATCH", kThread, R"({"id":"qt-1","title":"T"})", "qt-1 was parked",
       "the reply holds no `parked`"},
      {{"park", "qt-1", "--note", "n"}, "PATCH", kThread, R"({"id":"qt-1","title":"T","parked":null})",
       "qt-1 was parked", "the reply holds no `parked`"},
      {{"settle", "qt-1", "--effort", "3"}, "POST", kThread + "/settle",
       R"({"id":"qt-1","effort":null,"parent":{"kind":"ktlo"}})", "qt-1 was settled",
       "the reply holds no `effort.confirmed.value`"},
      {{"settle", "qt-1", "--parent", "ktlo"}, "POST", kThread + "/settle",
       R"({"id":"qt-1","effort":{"confirmed":{"value":3}},"parent":null})", "qt-1 was settled",
       "the reply holds no `parent`"},
      {{"create", "--title", "T", "--goal", "g"}, "POST", "/api/quarin/threads", "null", "the thread was created",
       "the reply is not a JSON object"},
      {{"create", "--title", "T", "--goal", "g"}, "POST", "/api/quarin/threads", "[]", "the thread was created",
       "the reply is not a JSON object"},
      {{"create", "--title", "T", "--goal", "g"}, "POST", "/api/quarin/threads", R"({"id":"qt-9"})",
       "the thread was created", "the reply holds no `title`"},
      {{"pull"}, "POST", "/api/quarin/pull", "{}", "a thread was pulled", "the reply holds no `id`"},
      {{"state", "qt-1", "ready"}, "PATCH", kThread, R"({"id":"qt-1"})", "the state of qt-1 was changed",
       "the reply holds no `state`"},
      {{"state", "qt-1", "blocked", "--waiting-on", "user:ana"}, "PATCH", kThread,
       R"({"id":"qt-1","state":"blocked","waitingOn":null})", "the state of qt-1 was changed",
       "the reply holds no `waitingOn`"},
      {{"edit", "qt-1", "--goal", "g", "--ac", "a"}, "POST", kThread + "/edit", R"({"id":"qt-1","goal":"g"})",
       "the edit of qt-1 was applied", "the reply holds no `acceptance`"},
      {{"settle", "qt-1", "--effort", "2"}, "POST", kThread + "/settle", "[]", "qt-1 was settled",
       "the reply is not a JSON object"},
      {{"ws", "create", "--name", "N", "--goal", "g", "--nickname", "n"}, "POST", "/api/quarin/workstreams",
       R"({"name":"N"})", "the workstream was created", "the reply holds no `id`"},
      {{"ws", "rename", "qt-1", "new"}, "PATCH", "/api/quarin/workstreams/qt-1", R"({"id":"qt-1","slug":7})",
       "workstream qt-1 was renamed", "the reply's `slug` is not a text"},
      {{"horizon", "edit", "qh-1", "--outcome", "o"}, "PATCH", kHorizon + "/edit", R"({"id":"qh-1","name":"N"})",
       "the edit of horizon qh-1 was applied", "the reply holds no `outcome`"},
      {{"suggest", "qt-1", "--effort", "3"}, "POST", kThread + "/suggest", R"({"id":"qt-1"})",
       "the suggestion for qt-1 was sent", "the reply holds no `suggestions`"},
      {{"relate", "qt-1", "blocks", "qt-2"}, "PATCH", kThread, R"({"id":"qt-1","relations":{}})",
       "the relation of qt-1 to qt-2 was added", "the reply's `relations` is not a list"},
      {{"handoff", "qt-1", "--capsule", "H"}, "POST", kThread + "/capsules", "[1]",
       "the handoff capsule of qt-1 was recorded", "the reply is not a JSON object"},
  };
  for (const Unshown& c : cases) {
    SCOPED_TRACE(c.args[0] + " answered " + c.reply);
    service.on(c.method, c.path, FakeReply::json(200, c.reply));
    OrvelRun text = run(c.args, c.input);
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.err, warning(c.accepted, c.why));
    OrvelRun printed = run(c.args, c.input, true);
    EXPECT_EQ(printed.status, 0) << printed.err;
    EXPECT_EQ(printed.err, "");
    EXPECT_EQ(Json::parse(printed.out), Json::parse(c.reply));
  }
}

// The record is there and readable, but another status than the board's
// 200 brought it: what it says may not be the write's record.
TEST_F(BoardReceipt, AnotherSuccessStatusIsTheWarningWithOrWithoutJson) {
  const struct {
    Args args;
    std::string method, path, reply, accepted;
  } cases[] = {
      {{"tag", "--name", "x", "--thread", "qt-1"}, "POST", "/api/quarin/tags/x/apply", R"({"changed":["qt-1"]})",
       "the tag x was applied"},
      {{"park", "qt-1", "--note", "n"}, "PATCH", kThread,
       R"({"id":"qt-1","title":"T","parked":{"atHours":1,"note":"n"}})", "qt-1 was parked"},
      {{"horizon", "rank", "qh-1", "1"}, "PATCH", kHorizon, R"({"horizons":[{"id":"qh-1","rank":1}]})",
       "the change to horizon qh-1 was applied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    service.on(c.method, c.path, FakeReply::json(201, c.reply));
    for (bool json : {false, true}) {
      OrvelRun r = run(c.args, "", json);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, warning(c.accepted, "the service answered 201 where 200 brings the record", 201));
    }
  }
}

// A reply that holds what the write set prints its receipt as it always
// did; members the write did not touch keep their rendering, a missing one
// included.
TEST_F(BoardReceipt, AReplyHoldingWhatTheWriteDidPrintsItsReceipt) {
  const struct {
    Args args;
    std::string method, path, reply, out;
    std::string input = "";
  } cases[] = {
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
      {{"horizon", "unpark", "qh-1"}, "PATCH", kHorizon, R"({"horizons":[]})",
       "no horizons yet. `orvel quarin horizon create` adds the first.\n"},
      {{"ws", "rank", "qt-1", "2"}, "PATCH", kThread, R"({"id":"qt-1","horizonRank":2})",
       "qt-1 horizon rank \u2192 2\n"},
      {{"create", "--title", "T", "--goal", "g"}, "POST", "/api/quarin/threads", R"({"id":"qt-9","title":"T"})",
       "created qt-9  T (on loose ends until it is settled)\n"},
      {{"pull"}, "POST", "/api/quarin/pull", R"({"id":"qt-1"})", "pulled qt-1  \nstate \ngoal: \n"},
      {{"suggest", "qt-1", "--effort", "3"}, "POST", kThread + "/suggest", R"({"id":"qt-1","suggestions":[]})",
       "qt-1  suggestion not recorded\n"},
      // A title of any size leaves the receipt a line a person reads.
      {{"create", "--title", "T", "--goal", "g"}, "POST", "/api/quarin/threads",
       R"({"id":"qt-9","title":")" + kHugeTitle + R"("})",
       "created qt-9  " + kCutTitle + " (on loose ends until it is settled)\n"},
      {{"pull"}, "POST", "/api/quarin/pull", R"({"id":"qt-1","title":")" + kHugeTitle + R"("})",
       "pulled qt-1  " + kCutTitle + "\nstate \ngoal: \n"},
      {{"park", "qt-1", "--note", "n"}, "PATCH", kThread,
       R"({"id":"qt-1","title":")" + kHugeTitle + R"(","parked":{"atHours":5,"note":"legal"}})",
       "qt-1  " + kCutTitle + "\n  parked (5h ago): legal\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " answered " + c.reply.substr(0, 80));
    service.on(c.method, c.path, FakeReply::json(200, c.reply));
    OrvelRun r = run(c.args, c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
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
