// What a receipt prints of a reply: the real binary against a loopback
// service whose replies hold only what each write states, or one value of
// 10 KB. A part the reply lacks is left out, never shown empty; a value of
// any size is cut on the terminal, and printed as it came under `--json`.

#include <cstddef>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "src/app/root.h"
#include "src/cli/command.h"
#include "test/support/fake_service.h"
#include "test/support/orvel_run.h"

namespace orvel::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using Args = std::vector<std::string>;

const std::string kHugeValue(10'000, 'x');

// A write and the route its request takes.
struct ReceiptWrite {
  Args args;
  std::string method, path;
};

ReceiptWrite quarin_write(Args args, std::string method, std::string path) {
  args.insert(args.begin(), "quarin");
  return {std::move(args), std::move(method), std::move(path)};
}

const std::string kReceiptThread = "/api/quarin/threads/qt-1";

ReceiptWrite pull_write() { return quarin_write({"pull"}, "POST", "/api/quarin/pull"); }
ReceiptWrite park_write() { return quarin_write({"park", "qt-1", "--note", "n"}, "PATCH", kReceiptThread); }
ReceiptWrite edit_write() { return quarin_write({"edit", "qt-1", "--goal", "G"}, "POST", kReceiptThread + "/edit"); }
ReceiptWrite relate_write() { return quarin_write({"relate", "qt-1", "blocks", "qt-2"}, "PATCH", kReceiptThread); }
ReceiptWrite ws_rename_write() {
  return quarin_write({"ws", "rename", "qt-1", "new"}, "PATCH", "/api/quarin/workstreams/qt-1");
}
ReceiptWrite diff_comment_write() {
  return {{"tdrl", "diff", "comment", "o/r", "--commit", "abc", "--file", "f", "--line", "3", "-m", "hi"},
          "POST",
          "/internal/repos/o/r/commits/abc/comments"};
}

class ReceiptValues : public ::testing::Test {
 protected:
  ReceiptValues() {
    sandbox.use_services(service);
    sandbox.set_env("ORVEL_TOKEN", "tok");
    service.on("GET", "/internal/whoami", FakeReply::json(200, R"({"username":"ann"})"));
  }

  OrvelRun run(const ReceiptWrite& write, const std::string& reply, bool json = false) {
    service.on(write.method, write.path, FakeReply::json(200, reply));
    Args args = write.args;
    if (json) args.insert(args.begin(), "--json");
    return run_orvel(sandbox, args);
  }

  FakeService service;
  Sandbox sandbox;
};

// What no receipt line holds: a part printed with nothing in it.
void expect_no_blank_part(const std::string& out) {
  EXPECT_THAT(out, Not(HasSubstr(" \n"))) << "a trailing blank";
  EXPECT_THAT(out, Not(HasSubstr(": \n"))) << "a label with nothing after it";
  EXPECT_THAT(out, Not(HasSubstr("()"))) << "an empty pair of brackets";
  EXPECT_THAT(out, Not(HasSubstr("-:0"))) << "a made-up anchor";
  EXPECT_THAT(out, Not(::testing::ContainsRegex("(^|\n)-?\n"))) << "an empty line or a lone dash";
}

// A command printed to be run is whole: what follows `orvel ` on a line
// holds no value cut to a line's length, which would name something else.
void expect_commands_whole(const std::string& text) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t command = line.find("orvel ");
    if (command == std::string::npos) continue;
    EXPECT_EQ(line.find("\u2026", command), std::string::npos) << line.substr(0, 400);
  }
}

// The writes answered with only what their receipts state: each prints what
// the reply holds and leaves out the rest, without a warning.
TEST_F(ReceiptValues, AReplyHoldingOnlyWhatTheWriteStatesPrintsNoBlankPart) {
  const struct {
    ReceiptWrite write;
    std::string reply, out;
  } cases[] = {
      {pull_write(), R"({"id":"qt-1","state":"active"})", "pulled qt-1\nstate active\n"},
      {park_write(), R"({"id":"qt-1","parked":{"note":"n"}})", "qt-1\n  parked: n\n"},
      {edit_write(), R"({"id":"qt-1","goal":"G"})", "qt-1\ngoal: G\n"},
      {edit_write(), R"({"id":"qt-1","goal":"G","effort":{},"origin":{}})", "qt-1\ngoal: G\n"},
      {relate_write(), R"({"id":"qt-1","relations":[{"kind":"blocks","id":"qt-2"}]})", "qt-1 blocks qt-2\n"},
      {relate_write(), R"({"id":"qt-1","relations":[{"kind":"blocks","id":"qt-2","state":"ready"}]})",
       "qt-1 blocks qt-2  (ready)\n"},
      {ws_rename_write(), R"({"id":"qt-1","slug":"new"})", "renamed workstream qt-1  new\n"},
      {diff_comment_write(), R"({"id":"c1","body":"hi"})", "created c1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.write.path + " answered " + c.reply);
    OrvelRun r = run(c.write, c.reply);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
    expect_no_blank_part(r.out);
  }
}

// The command of the program's tree named by `words` ("quarin ws rename").
const cli::Command* command_named(const cli::Command& root, const std::string& words) {
  const cli::Command* at = &root;
  std::size_t from = 0;
  while (at && from < words.size()) {
    const std::size_t end = std::min(words.find(' ', from), words.size());
    const std::string name = words.substr(from, end - from);
    const cli::Command* next = nullptr;
    for (const cli::Command& sub : at->subcommands)
      if (sub.name == name) next = &sub;
    at = next;
    from = end + 1;
  }
  return at;
}

// The least reply a write's declaration lets its receipt print: each member
// it states, of its type, and the id that names the record; nothing else.
nlohmann::ordered_json least_reply(const cli::Receipt& receipt) {
  nlohmann::ordered_json reply = {{"id", "qt-1"}};
  for (const cli::StatedMember& member : receipt.members) {
    nlohmann::ordered_json* at = &reply;
    std::string path(member.path);
    for (std::size_t dot; (dot = path.find('.')) != std::string::npos; path.erase(0, dot + 1))
      at = &(*at)[path.substr(0, dot)];
    nlohmann::ordered_json& value = (*at)[path];
    switch (member.type) {
      case cli::MemberType::whole_number: value = 1; break;
      case cli::MemberType::boolean: value = true; break;
      case cli::MemberType::list: value = nlohmann::ordered_json::array(); break;
      case cli::MemberType::object: value = nlohmann::ordered_json::object(); break;
      default: if (path != "id") value = "v"; break;
    }
  }
  return reply;
}

// Each write that shows a record, answered with no more than its declaration
// in the tree states: whatever it prints holds no blank part, so a member the
// receipt renders and does not state is left out when the reply lacks it.
TEST_F(ReceiptValues, AReceiptPrintsNoBlankPartOfAReplyHoldingOnlyItsDeclaredMembers) {
  const cli::Command root = cli::build_root_command();
  const struct {
    std::string words;
    ReceiptWrite write;
  } cases[] = {
      {"quarin create", quarin_write({"create", "--title", "T", "--goal", "g"}, "POST", "/api/quarin/threads")},
      {"quarin pull", pull_write()},
      {"quarin park", park_write()},
      {"quarin unpark", quarin_write({"unpark", "qt-1"}, "PATCH", kReceiptThread)},
      {"quarin edit", edit_write()},
      {"quarin relate", relate_write()},
      {"quarin state", quarin_write({"state", "qt-1", "ready"}, "PATCH", kReceiptThread)},
      {"quarin handoff", quarin_write({"handoff", "qt-1", "--capsule", "H"}, "POST", kReceiptThread + "/capsules")},
      {"quarin ws rename", ws_rename_write()},
      {"quarin horizon create",
       quarin_write({"horizon", "create", "--name", "N", "--outcome", "O", "--nickname", "n"}, "POST",
                    "/api/quarin/horizons")},
      {"tdrl diff comment", diff_comment_write()},
      {"tamsy quorum create",
       {{"tamsy", "quorum", "create", "--mode", "probability", "--prompt", "P"}, "POST", "/v1/tamsy/quorums"}},
      {"tamsy quorum edit", {{"tamsy", "quorum", "edit", "q1", "--prompt", "P"}, "PUT", "/v1/tamsy/quorums/q1/draft"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    const cli::Command* command = command_named(root, c.words);
    ASSERT_NE(command, nullptr);
    ASSERT_EQ(command->receipt.kind, cli::Receipt::Kind::kRecord);
    OrvelRun r = run(c.write, least_reply(command->receipt).dump());
    EXPECT_EQ(r.status, 0) << r.err;
    expect_no_blank_part(r.out);
  }
}

// The longest run of one character: a value printed whole shows as one.
std::size_t longest_run_of_one(const std::string& text) {
  std::size_t longest = 0;
  for (std::size_t i = 0, run = 0; i < text.size(); ++i) {
    run = i > 0 && text[i] == text[i - 1] ? run + 1 : 1;
    longest = std::max(longest, run);
  }
  return longest;
}

// Each write answered with a 10 KB value where its receipt prints one: the
// terminal shows at most a line's worth of it, and `--json` the reply whole.
TEST_F(ReceiptValues, AValueOfAnySizeIsCutOnTheTerminalAndWholeUnderJson) {
  const std::string x = kHugeValue;
  const struct {
    ReceiptWrite write;
    std::string reply;
    // A start the gate sent back for a revision did not start.
    int status = 0;
  } cases[] = {
      {pull_write(), R"({"id":"qt-1","state":"active","title":")" + x + R"(","goal":")" + x + R"("})"},
      {park_write(), R"({"id":"qt-1","title":")" + x + R"(","parked":{"note":")" + x + R"("}})"},
      {edit_write(),
       R"({"id":"qt-1","goal":")" + x + R"(","type":")" + x + R"(","hint":")" + x + R"(","summary":")" + x + R"("})"},
      {relate_write(),
       R"({"id":"qt-1","relations":[{"kind":"blocks","id":"qt-2","title":")" + x + R"(","state":")" + x + R"("}]})"},
      {ws_rename_write(), R"({"id":"qt-1","slug":"new","name":")" + x + R"("})"},
      {diff_comment_write(), R"({"id":")" + x + R"(","file_path":")" + x + R"(","line":3,"body_md":")" + x + R"("})"},
      {{{"tdrl", "repo", "delete", "o/r", "--confirm", "o/r"}, "POST", "/v1/repos/o/r/delete"},
       R"({"owner":"o","name":")" + x + R"(","purge_after":")" + x + R"("})"},
      {{{"tdrl", "repo", "delete", "o/r", "--confirm", "o/r"}, "POST", "/v1/repos/o/r/delete"},
       R"({"owner":"o","name":"r","purge_after":")" + x + R"("})"},
      {{{"tamsy", "quorum", "create", "--mode", "probability", "--prompt", "P"}, "POST", "/v1/tamsy/quorums"},
       R"({"id":")" + x + R"(","state":")" + x + R"(","mode":")" + x + R"(","prompt":")" + x +
           R"(","created_at":"T"})"},
      {{{"tamsy", "quorum", "edit", "q1", "--prompt", "P"}, "PUT", "/v1/tamsy/quorums/q1/draft"},
       R"({"id":"q1","state":"draft","mode":"binary","prompt":")" + x + R"(","created_at":"T"})"},
      {{{"tamsy", "quorum", "start", "q1"}, "POST", "/v1/tamsy/quorums/q1/start"},
       R"({"id":")" + x + R"(","state":")" + x + R"(","findings":[]})"},
      {{{"tamsy", "quorum", "start", "q1"}, "POST", "/v1/tamsy/quorums/q1/start"},
       R"({"id":")" + x + R"(","state":"checking","decision_id":")" + x + R"("})"},
      {{{"tamsy", "quorum", "start", "q1"}, "POST", "/v1/tamsy/quorums/q1/start"},
       R"({"id":")" + x + R"(","state":"revise","findings":[],"decision_id":"d1"})", 1},
      {{{"tamsy", "quorum", "start", "q1"}, "POST", "/v1/tamsy/quorums/q1/start"},
       R"({"id":"q1","state":"revise","findings":[],"decision_id":")" + x + R"("})", 1},
      {{{"team", "create", "demo", "Demo"}, "POST", "/api/me/teams"}, R"({"id":"T1","name":")" + x + R"("})"},
      {{{"persona", "archive", "p1"}, "POST", "/api/me/personas/p1/archive"},
       R"({"id":"p1","display_name":")" + x + R"(","tags":[")" + x + R"("]})"},
      {{{"tdrl", "release", "create", "o/r", "--version", "v1", "--target-sha", "abcdef0"}, "POST",
        "/internal/repos/o/r/releases"},
       R"({"version":"v1","notes":")" + x + R"("})"},
      {{{"tdrl", "repo", "reap-branch", "o/r", "b", "--expected-tip", "abcdef0"}, "POST",
        "/internal/repos/o/r/reap-branch/b"},
       R"({"branch":"b",")" + x + R"(":")" + x + R"("})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.write.path);
    OrvelRun r = run(c.write, c.reply);
    EXPECT_EQ(r.status, c.status) << r.err.substr(0, 400);
    EXPECT_NE(r.out, "") << r.err.substr(0, 400);
    EXPECT_LT(longest_run_of_one(r.out + r.err), 400u) << r.out.substr(0, 1000);
    expect_commands_whole(r.out + r.err);
    OrvelRun json = run(c.write, c.reply, true);
    EXPECT_EQ(json.status, c.status) << json.err.substr(0, 400);
    EXPECT_THAT(json.out, HasSubstr("\"" + x + "\"")) << "the reply as it came";
  }
}

}  // namespace
}  // namespace orvel::testing
