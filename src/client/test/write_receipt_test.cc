/*
 * Tests how a write command decides whether to show the record a service returned. unshown_because
 * checks a reply against a WriteReceipt's members and gives the first reason it falls short, or
 * nothing. show_receipt then runs the command's view, or writes a warning to stderr that the write
 * was accepted but its record is not shown. Members are reached by a dotted path or by a finder
 * function, and each is checked against a MemberType. receipt_of turns a cli::Receipt declared in
 * the command tree into a WriteReceipt.
 */
#include "src/client/write_receipt.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "src/program/output.h"

namespace orvel {
namespace {

using Json = nlohmann::ordered_json;

// Sets text, body and service together. An empty text gives a null body, and the service name
// shows up in warnings.
ApiResponse reply(std::uint16_t status, std::string text) {
  ApiResponse r;
  r.status = status;
  r.text = std::move(text);
  r.body = r.text.empty() ? Json() : Json::parse(r.text);
  r.service = "Quarin";
  return r;
}

// A plan write, whose receipt cannot go without the stored phases.
WriteReceipt plan_write() {
  return {.accepted = "the plan was stored", .members = {written("phases", MemberType::list)}};
}

// An empty string means no fault, so the tables state success as "".
std::string why(const ApiResponse& r, const WriteReceipt& write) {
  std::optional<Error> fault = unshown_because(r, write);
  return fault ? fault->message() : "";
}

TEST(WriteReceiptTest, EachWayAReplyFallsShortOfTheWriteIsNamed) {
  const WrittenMember id = written("id", MemberType::text);
  const WrittenMember rank = written("valueRank", MemberType::whole_number);
  const WrittenMember parked = written("parked", MemberType::object);
  // With no type given, any non-null value satisfies the member; the first case passes it an
  // object.
  const WrittenMember parent = written("parent");
  const WrittenMember open = written("open", MemberType::boolean);
  const WrittenMember settled = written("effort.confirmed.value", MemberType::whole_number);
  // Only the content decides, not the success status. Members are checked in listed order, so the
  // first one missing is the one named. An empty id fails as text, 2.0 fails as a whole number,
  // and so does any rank beyond signed 64 bits.
  const struct {
    const char* name;
    std::uint16_t status;
    std::string body;
    std::vector<WrittenMember> members;
    std::string why;
  } cases[] = {
      {"the record, whole", 200, R"({"id":"qt-1","valueRank":2,"parked":{},"parent":{"kind":"ktlo"}})",
       {id, rank, parked, parent}, ""},
      // The content decides: whatever success status brought it, a record
      // that holds what the receipt states prints.
      {"the record under another success status", 201, R"({"id":"qt-1"})", {id}, ""},
      {"the record under 202", 202, R"({"id":"imp-1"})", {id}, ""},
      {"an empty reply", 200, "", {}, "the reply is empty"},
      {"an empty reply under 204", 204, "", {id}, "the reply is empty"},
      {"null", 200, "null", {}, "the reply is not a JSON object"},
      {"a list", 200, "[]", {id}, "the reply is not a JSON object"},
      {"a member left out", 200, R"({"id":"qt-1"})", {id, parked}, "the reply holds no `parked`"},
      {"a null member is a missing one", 200, R"({"parent":null})", {parent}, "the reply holds no `parent`"},
      {"an empty id names nothing", 200, R"({"id":""})", {id}, "the reply's `id` is not a text"},
      {"a fraction is no rank", 200, R"({"valueRank":2.0})", {rank},
       "the reply's `valueRank` is not a whole number it can print"},
      {"the largest rank printed", 200, R"({"valueRank":9223372036854775807})", {rank}, ""},
      {"the smallest rank printed", 200, R"({"valueRank":-9223372036854775808})", {rank}, ""},
      {"a rank one past what is printed", 200, R"({"valueRank":9223372036854775808})", {rank},
       "the reply's `valueRank` is not a whole number it can print"},
      {"a rank at the top of 64 bits", 200, R"({"valueRank":18446744073709551615})", {rank},
       "the reply's `valueRank` is not a whole number it can print"},
      {"a text is no object", 200, R"({"parked":"yes"})", {parked}, "the reply's `parked` is not an object"},
      {"a text is no truth value", 200, R"({"open":"true"})", {open}, "the reply's `open` is not true or false"},
      {"false is a truth value", 200, R"({"open":false})", {open}, ""},
      {"a nested member", 200, R"({"effort":{"confirmed":{"value":3}}})", {settled}, ""},
      {"a nested member left out", 200, R"({"effort":{"proposed":{"value":3}}})", {settled},
       "the reply holds no `effort.confirmed.value`"},
      {"a nested member under a text", 200, R"({"effort":"3"})", {settled},
       "the reply holds no `effort.confirmed.value`"},
      {"the first fault is the one named", 200, R"({"valueRank":"2"})", {id, rank}, "the reply holds no `id`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(why(reply(c.status, c.body), {.accepted = "w", .members = c.members}), c.why);
  }
}

TEST(WriteReceiptTest, AMemberFoundElsewhereIsNamedAsItsFinderNamesIt) {
  // A finder returns the member's value or nullptr. Its name appears in the fault as given,
  // without backticks.
  WrittenMember rank{"the rank of qh-1", MemberType::whole_number, [](const Json& body) -> const Json* {
                       for (const Json& h : body.at("horizons"))
                         if (h.value("id", "") == "qh-1" && h.contains("rank")) return &h.at("rank");
                       return nullptr;
                     }};
  const WriteReceipt write{.accepted = "w", .members = {rank}};
  EXPECT_EQ(why(reply(200, R"({"horizons":[{"id":"qh-1","rank":3}]})"), write), "");
  EXPECT_EQ(why(reply(200, R"({"horizons":[{"id":"qh-2","rank":3}]})"), write), "the reply holds no the rank of qh-1");
}

// A write answered with no record, or whose receipt is the reply itself,
// leaves the reply to its view.
TEST(WriteReceiptTest, AWriteThatShowsNoRecordLeavesTheReplyToItsView) {
  // With shows_record false no check runs, so even an empty 202 or a list passes.
  const WriteReceipt any{.accepted = "w", .shows_record = false};
  EXPECT_EQ(why(reply(202, ""), any), "");
  EXPECT_EQ(why(reply(200, "{}"), any), "");
  EXPECT_EQ(why(reply(201, "[1]"), any), "");
}

// What a command declares in the tree is what the runner's receipt holds.
TEST(WriteReceiptTest, TheDeclaredReceiptIsTheOneChecked) {
  // writes_record checks the stated members. kWritesDone and kWritesReply accept any reply, empty
  // or not, as the cases show.
  static constexpr cli::StatedMember kMembers[] = {{"id", MemberType::text}, {"state", MemberType::text}};
  const struct {
    const char* name;
    cli::Receipt declared;
    std::string body;
    std::string why;
  } cases[] = {
      {"a record with what it states", cli::writes_record(kMembers, "id"), R"({"id":"d1","state":"ready"})", ""},
      {"a record without its state", cli::writes_record(kMembers, "id"), R"({"id":"d1"})",
       "the reply holds no `state`"},
      {"a record that is no object", cli::writes_record(kMembers), "[]", "the reply is not a JSON object"},
      {"done, whatever the reply holds", cli::kWritesDone, "{}", ""},
      {"done with an empty reply", cli::kWritesDone, "", ""},
      {"the reply itself", cli::kWritesReply, R"({"x":1})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(why(reply(200, c.body), receipt_of(c.declared, "w")), c.why);
  }
}

struct Ending {
  Status status;
  std::string out, err;
};

// Captures stderr around show_receipt. The view prints the whole reply under --json and a phase
// count otherwise, so each outcome is seen as status, out and err.
Ending end(const ApiResponse& r, const WriteReceipt& write, bool json) {
  StringOutput out;
  ::testing::internal::CaptureStderr();
  Status status = show_receipt(out, r, write, json, [json](Output& o, const ApiResponse& shown) {
    if (json) return print_reply(o, shown);
    return o.write_line("phases: " + std::to_string(shown.body["phases"].size()));
  });
  std::string err = ::testing::internal::GetCapturedStderr();
  return {std::move(status), out.text(), std::move(err)};
}

// A warning starts with the receipt's accepted text and names the service and status.
constexpr const char* kWarning =
    "warning: the plan was stored (Quarin answered 200), but what it recorded is not shown: ";

// With or without --json the command succeeds; text never stands for what
// the reply lacks, and JSON is the reply as it came.
TEST(WriteReceiptTest, OneOutcomePerReplyWithOrWithoutJson) {
  // A present reply prints as it came under --json, even without the members. In text mode every
  // shortfall warns and prints nothing. Only an empty reply warns in both modes.
  const struct {
    const char* name;
    ApiResponse reply;
    std::string text_out, text_err, json_out, json_err;
  } cases[] = {
      {"the record", reply(200, R"({"phases":[1]})"), "phases: 1\n", "", "{\n  \"phases\": [\n    1\n  ]\n}\n", ""},
      {"without the written member", reply(200, "{}"), "", std::string(kWarning) + "the reply holds no `phases`\n",
       "{}\n", ""},
      {"not an object", reply(200, "[]"), "", std::string(kWarning) + "the reply is not a JSON object\n", "[]\n",
       ""},
      {"empty", reply(200, ""), "", std::string(kWarning) + "the reply is empty\n", "",
       std::string(kWarning) + "the reply is empty\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ending text = end(c.reply, plan_write(), false);
    EXPECT_TRUE(text.status);
    EXPECT_EQ(text.out, c.text_out);
    EXPECT_EQ(text.err, c.text_err);
    Ending json = end(c.reply, plan_write(), true);
    EXPECT_TRUE(json.status);
    EXPECT_EQ(json.out, c.json_out);
    EXPECT_EQ(json.err, c.json_err);
  }
}

// The status that brought a record is no reason to withhold it.
TEST(WriteReceiptTest, ARecordUnderAnotherSuccessStatusPrintsAsUnderItsOwn) {
  // A record under any of these success statuses prints in both modes with no warning.
  for (std::uint16_t status : {200, 201, 202, 203, 206}) {
    SCOPED_TRACE(status);
    Ending text = end(reply(status, R"({"phases":[1]})"), plan_write(), false);
    EXPECT_TRUE(text.status);
    EXPECT_EQ(text.out, "phases: 1\n");
    EXPECT_EQ(text.err, "");
    Ending json = end(reply(status, R"({"phases":[1]})"), plan_write(), true);
    EXPECT_EQ(json.out, "{\n  \"phases\": [\n    1\n  ]\n}\n");
    EXPECT_EQ(json.err, "");
  }
}

// The warning keeps what the user needs next: the handle the reply holds,
// cut like any value in a line of the program's own, and the command that
// shows the record.
TEST(WriteReceiptTest, TheWarningTellsTheHandleTheReplyHoldsAndWhereToLook) {
  WriteReceipt write = plan_write();
  // handle names the member quoted in the warning; shown_by is the command the warning points to.
  write.handle = "id";
  write.shown_by = "orvel quarin show qt-1";
  const std::string long_id(2000, 'x');
  const struct {
    const char* name;
    std::string body;
    std::string tail;
  } cases[] = {
      {"a text id", R"({"id":"imp-1"})", "the reply holds no `phases`; the reply's `id` is imp-1; see it with "
                                         "`orvel quarin show qt-1`"},
      {"a number id is no name", R"({"id":7})", "the reply holds no `phases`; see it with `orvel quarin show qt-1`"},
      {"no id", R"({})", "the reply holds no `phases`; see it with `orvel quarin show qt-1`"},
      {"a null id", R"({"id":null})", "the reply holds no `phases`; see it with `orvel quarin show qt-1`"},
      {"an id that is no name", R"({"id":{"a":1}})", "the reply holds no `phases`; see it with `orvel quarin show "
                                                     "qt-1`"},
      {"a control character", "{\"id\":\"a\\u001bb\"}", "the reply holds no `phases`; the reply's `id` is "
                                                       "a\uFFFDb; see it with `orvel quarin show qt-1`"},
  };
  // Only a string id is quoted, with control characters replaced. A number, null, object or
  // missing id is left out of the warning.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ending e = end(reply(200, c.body), write, false);
    EXPECT_TRUE(e.status);
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(e.err, std::string(kWarning) + c.tail + "\n");
  }
  // A 2000-character id is cut, so the warning stays under 450 bytes past its prefix and never
  // holds the whole id.
  Ending cut = end(reply(200, R"({"id":")" + long_id + R"("})"), write, false);
  EXPECT_LT(cut.err.size(), std::string(kWarning).size() + 450);
  EXPECT_EQ(cut.err.find(long_id), std::string::npos);
}

// A view that fails midway leaves nothing half-written, and a reply that an
// error names by its API ("Tindrel API") is accepted by the service.
TEST(WriteReceiptTest, AFailingViewWritesNothingAndNamesWhy) {
  ApiResponse r = reply(201, R"({"x":1})");
  r.service = "Tindrel API";
  StringOutput out;
  ::testing::internal::CaptureStderr();
  // The view writes a line and then fails. Nothing reaches out, and the failure becomes the
  // warning's reason.
  Status status = show_receipt(out, r, {.accepted = "the diff was merged"}, false,
                               [](Output& o, const ApiResponse&) -> Status {
                                 (void)o.write_line("half");
                                 return Error("the reply names no diff");
                               });
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The write itself was accepted, so the view's failure does not fail the command.
  EXPECT_TRUE(status);
  EXPECT_EQ(out.text(), "");
  // The warning names Tindrel, without the API suffix the service name carries.
  EXPECT_EQ(err,
            "warning: the diff was merged (Tindrel answered 201), but what it recorded is not shown: the reply "
            "names no diff\n");
}

}  // namespace
}  // namespace orvel
