#include "src/client/write_receipt.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "src/program/output.h"

namespace orvel {
namespace {

using Json = nlohmann::ordered_json;

ApiResponse reply(std::uint16_t status, std::string text) {
  ApiResponse r;
  r.status = status;
  r.text = std::move(text);
  r.body = r.text.empty() ? Json() : Json::parse(r.text);
  r.service = "Quarin";
  return r;
}

// A plan write, whose receipt cannot go without the stored phases, and a
// park, whose receipt cannot go without `parked`.
WriteReceipt plan_write() { return {.accepted = "the plan was stored", .members = {written("phases", MemberType::list)}}; }

std::string why(const ApiResponse& r, const WriteReceipt& write) {
  std::optional<Error> fault = unshown_because(r, write);
  return fault ? fault->message() : "";
}

TEST(WriteReceiptTest, EachWayAReplyFallsShortOfTheWriteIsNamed) {
  const WrittenMember id = written("id", MemberType::text);
  const WrittenMember rank = written("valueRank", MemberType::whole_number);
  const WrittenMember parked = written("parked", MemberType::object);
  const WrittenMember parent = written("parent");
  const WrittenMember settled = written("effort.confirmed.value", MemberType::whole_number);
  const struct {
    const char* name;
    std::uint16_t status;
    std::string body;
    std::vector<WrittenMember> members;
    std::string why;
  } cases[] = {
      {"the record, whole", 200, R"({"id":"qt-1","valueRank":2,"parked":{},"parent":{"kind":"ktlo"}})",
       {id, rank, parked, parent}, ""},
      {"another success status, though the record reads", 201, R"({"id":"qt-1"})", {id},
       "the service answered 201 where 200 brings the record"},
      {"an empty reply", 200, "", {}, "the reply is empty"},
      {"null", 200, "null", {}, "the reply is not a JSON object"},
      {"a list", 200, "[]", {id}, "the reply is not a JSON object"},
      {"a member left out", 200, R"({"id":"qt-1"})", {id, parked}, "the reply holds no `parked`"},
      {"a null member is a missing one", 200, R"({"parent":null})", {parent}, "the reply holds no `parent`"},
      {"an empty id names nothing", 200, R"({"id":""})", {id}, "the reply's `id` is not a text"},
      {"a fraction is no rank", 200, R"({"valueRank":2.0})", {rank}, "the reply's `valueRank` is not a whole number"},
      {"a text is no object", 200, R"({"parked":"yes"})", {parked}, "the reply's `parked` is not an object"},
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
  WrittenMember rank{"the rank of qh-1", MemberType::whole_number, [](const Json& body) -> const Json* {
                       for (const Json& h : body.at("horizons"))
                         if (h.value("id", "") == "qh-1" && h.contains("rank")) return &h.at("rank");
                       return nullptr;
                     }};
  const WriteReceipt write{.accepted = "w", .members = {rank}};
  EXPECT_EQ(why(reply(200, R"({"horizons":[{"id":"qh-1","rank":3}]})"), write), "");
  EXPECT_EQ(why(reply(200, R"({"horizons":[{"id":"qh-2","rank":3}]})"), write), "the reply holds no the rank of qh-1");
}

// Where any success brings the record and the view is the reply itself,
// only the view decides.
TEST(WriteReceiptTest, AWriteWithoutAStatusOrRecordLeavesTheReplyToItsView) {
  const WriteReceipt any{.accepted = "w", .status = std::nullopt, .shows_record = false};
  EXPECT_EQ(why(reply(202, ""), any), "");
  EXPECT_EQ(why(reply(201, "[1]"), any), "");
}

struct Ending {
  Status status;
  std::string out, err;
};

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

constexpr const char* kWarning =
    "warning: the plan was stored (Quarin answered 200), but its reply could not be read, so what it recorded is "
    "not shown: ";

// With or without --json the command succeeds; text never stands for what
// the reply lacks, and JSON is the reply as it came.
TEST(WriteReceiptTest, OneOutcomePerReplyWithOrWithoutJson) {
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

TEST(WriteReceiptTest, AnotherSuccessStatusIsTheWarningEvenUnderJson) {
  for (bool json : {false, true}) {
    Ending e = end(reply(202, R"({"phases":[1]})"), plan_write(), json);
    EXPECT_TRUE(e.status);
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(e.err,
              "warning: the plan was stored (Quarin answered 202), but its reply could not be read, so what it "
              "recorded is not shown: the service answered 202 where 200 brings the record\n");
  }
}

// A view that fails midway leaves nothing half-written, and a reply that an
// error names by its API ("Tindrel API") is accepted by the service.
TEST(WriteReceiptTest, AFailingViewWritesNothingAndNamesWhy) {
  ApiResponse r = reply(201, R"({"x":1})");
  r.service = "Tindrel API";
  StringOutput out;
  ::testing::internal::CaptureStderr();
  Status status = show_receipt(out, r, {.accepted = "the diff was merged", .status = 201}, false,
                               [](Output& o, const ApiResponse&) -> Status {
                                 (void)o.write_line("half");
                                 return Error("the reply names no diff");
                               });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(status);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(err,
            "warning: the diff was merged (Tindrel answered 201), but its reply could not be read, so what it "
            "recorded is not shown: the reply names no diff\n");
}

}  // namespace
}  // namespace orvel
