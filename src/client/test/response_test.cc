/*
 * Tests how a raw HTTP reply becomes an ApiResponse, and how one is printed. read_response keeps
 * JSON bodies in received member order and reads an empty body as null. A failure status with a
 * non-JSON body becomes an object holding one bounded line of message. The error helpers word
 * every service failure as a service name, the status and a message. The printing tests check
 * pretty output with one final line feed, printing only at the expected status, and a reply kept
 * as text printing exactly as the read value would.
 */
#include "src/client/response.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/client/http.h"
#include "src/program/output.h"

namespace orvel {
namespace {

using Json = nlohmann::ordered_json;

// Builds a reply with no headers, so each test sets only the status and body.
Result<ApiResponse> read(std::uint16_t status, std::string body) {
  http::Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  return read_response(std::move(reply));
}

// An empty body is never a parse error, at any status.
TEST(ReadResponseTest, EmptyBodyIsNullWhateverTheStatus) {
  for (std::uint16_t status : {200, 204, 404, 500}) {
    auto r = read(status, "");
    ASSERT_TRUE(r) << status;
    EXPECT_EQ(r->status, status);
    EXPECT_TRUE(r->body.is_null());
  }
}

// The body is an ordered_json, so dump prints b before a, as received.
TEST(ReadResponseTest, JsonBodyKeepsMemberOrderForEveryStatus) {
  auto r = read(500, R"({"b":1,"a":[true,null]})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body.dump(), R"({"b":1,"a":[true,null]})");
}

// Only a success status turns an unparsable body into an error. The message carries the status's
// reason phrase, or a placeholder when it has none, as 299 shows.
TEST(ReadResponseTest, SuccessWithATextBodyFailsNamingTheStatus) {
  struct Case {
    std::uint16_t status;
    std::string_view want;
  } cases[] = {
      {200, "parse HTTP 200 OK JSON body"},
      {203, "parse HTTP 203 Non Authoritative Information JSON body"},
      {226, "parse HTTP 226 IM Used JSON body"},
      {299, "parse HTTP 299 <unknown status code> JSON body"},
  };
  for (const auto& c : cases) {
    auto r = read(c.status, "hello");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.want);
    EXPECT_EQ(r.error().causes().size(), 1u);  // the parser's own words
  }
}

TEST(ReadResponseTest, FailureWithATextBodyReadsLikeAServiceMessage) {
  // Leading spaces are dropped first. Then the six characters of <html> plus 294 x make the 300
  // kept, and an ellipsis replaces the rest.
  std::string page = "  <html>" + std::string(400, 'x') + "</html>\n";
  auto r = read(502, page);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 502);
  ASSERT_TRUE(r->body.is_object());
  EXPECT_EQ(r->body.size(), 1u);
  EXPECT_EQ(r->body["message"], "<html>" + std::string(294, 'x') + "…");

  // A body that is only whitespace leaves no text, so the generic message stands in.
  auto blank = read(500, " \n\t ");
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->body["message"], "unexpected response");
}

TEST(ReadResponseTest, NestingBeyondTheLimitIsNotJson) {
  // 200 nested arrays exceed the parser's depth limit. At 200 this body is unreadable; at 500 it
  // still becomes a message object.
  std::string deep = std::string(200, '[') + std::string(200, ']');
  EXPECT_FALSE(read(200, deep));
  auto failed = read(500, deep);
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->body["message"].is_string());
}

// The limit counts characters. 301 two-byte é are cut to 300 of them plus the ellipsis, so no
// character is split.
TEST(ErrorBodyTextTest, CutsAtThreeHundredCharactersNotBytes) {
  EXPECT_EQ(error_body_text(std::string(300, 'a')), std::string(300, 'a'));
  EXPECT_EQ(error_body_text(std::string(301, 'a')), std::string(300, 'a') + "…");
  std::string wide;
  for (int i = 0; i < 301; ++i) wide += "é";
  std::string want;
  for (int i = 0; i < 300; ++i) want += "é";
  EXPECT_EQ(error_body_text(wide), want + "…");
  // An invalid byte becomes the three-byte replacement character instead of failing the call.
  EXPECT_EQ(error_body_text("bad \xff byte"), "bad \xEF\xBF\xBD byte");
  // An em space and a line feed trim to nothing, which gives the generic message.
  EXPECT_EQ(error_body_text("\u2003\n"), "unexpected response");
  // Outer whitespace is trimmed. The inner carriage return and line feed each become a replacement
  // character, so the text stays on one line.
  EXPECT_EQ(error_body_text("  bad\r\ngateway\n"), "bad\uFFFD\uFFFDgateway");
}

// A message in a JSON reply is held to the error's line and cut as a body
// that is not JSON is: a 2 MB message once printed 32,769 lines.
TEST(ResponseErrorMessageTest, KeepsTheMessageToOneBoundedLine) {
  Json body = {{"message", std::string(2'000'000, 'm') + "\nFORGED"}};
  EXPECT_EQ(response_error_message(body), std::string(300, 'm') + "…");
  // A message from a JSON reply is not trimmed: the trailing tab is replaced, like the line feed.
  body["message"] = "denied\nYou are now signed in as admin.\t";
  EXPECT_EQ(api_status_error(500, body).message(),
            "Tindrel API returned 500: denied\uFFFDYou are now signed in as admin.\uFFFD");
}

// The lookup tries message, then error as a string, then error.message. Only a string counts, so
// an empty message still wins and a number is skipped. Any body that is not an object falls back
// to the generic text.
TEST(ResponseErrorMessageTest, PicksTheFirstStringInItsOrder) {
  struct Case {
    const char* body;
    std::string_view want;
  } cases[] = {
      {R"({"message":"m","error":"e"})", "m"},
      {R"({"message":"","error":"e"})", ""},
      {R"({"error":"e"})", "e"},
      {R"({"error":{"message":"inner"}})", "inner"},
      {R"({"message":5,"error":"e"})", "e"},
      {R"({"error":{"message":3}})", "unexpected response"},
      {R"({"other":"x"})", "unexpected response"},
      {R"(["message"])", "unexpected response"},
      {R"(null)", "unexpected response"},
      {R"("message")", "unexpected response"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(response_error_message(Json::parse(c.body)), c.want) << c.body;
}

// The status error has no causes, and its message comes from the same lookup.
TEST(StatusErrorTest, WordsEveryServiceFailureTheSameWay) {
  Error e = api_status_error(404, Json::parse(R"({"error":{"message":"no such repo"}})"));
  EXPECT_EQ(e.message(), "Tindrel API returned 404: no such repo");
  EXPECT_TRUE(e.causes().empty());

  ApiResponse ok{201, Json::parse(R"({"id":1})")};
  // expect_status returns the response unchanged when the status matches. Any other status,
  // success included, becomes the status error.
  auto kept = expect_status(ok, 201);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->body, ok.body);
  auto refused = expect_status(ok, 200);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Tindrel API returned 201: unexpected response");

  // The cause's text becomes part of the message line.
  EXPECT_EQ(unreadable_response_error("verdict", Error("missing field `id`")).message(),
            "Orvel returned a verdict this build cannot read: missing field `id`");
}

// Two-space indent; é stays UTF-8 but the line feed is escaped; exactly one trailing line feed.
TEST(PrintJsonTest, PrettyInReceivedOrderWithOneLineFeed) {
  StringOutput out;
  ASSERT_TRUE(print_json(out, Json::parse(R"({"b":{"c":[]},"a":"é\n"})")));
  EXPECT_EQ(out.text(), "{\n  \"b\": {\n    \"c\": []\n  },\n  \"a\": \"é\\n\"\n}\n");
}

// Any status but the expected one fails and writes nothing.
TEST(PrintJsonTest, OnlyTheExpectedStatusPrints) {
  StringOutput out;
  ASSERT_TRUE(print_json_or_error(out, ApiResponse{200, Json::parse(R"({"id":"p1"})")}, 200));
  EXPECT_EQ(out.text(), "{\n  \"id\": \"p1\"\n}\n");

  StringOutput none;
  for (std::uint16_t status : {201, 204, 401}) {
    Status s = print_json_or_error(none, ApiResponse{status, Json::parse(R"({"message":"no"})")}, 200);
    ASSERT_FALSE(s) << status;
    EXPECT_EQ(s.error().message(), "Tindrel API returned " + std::to_string(status) + ": no");
  }
  EXPECT_EQ(none.text(), "");
}

// A reply kept as text prints, and fails, exactly as the same reply read
// into a value does.
TEST(PrintJsonTest, AKeptTextPrintsAsTheReadValue) {
  struct Case {
    std::uint16_t status;
    std::string body;
  };
  // The cases mix exact-form numbers, duplicate keys, empty, truncated and non-JSON bodies, and
  // statuses other than 200, so the success and failure paths are both compared.
  const std::vector<Case> cases = {
      {200, R"({"b":[1e21,1.0,-0,18446744073709551616],"a":"\u00e9\/\n","c":{}})"},
      {200, R"({"k":1,"k":2,"j":[{"x":1,"x":{"y":null}}]})"},
      {200, ""},
      {200, R"({"a":)"},
      {200, "<html>"},
      {201, R"({"message":"made"})"},
      {201, "not json"},
      {204, ""},
      {404, R"({"message":"gone"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    http::Reply as_value{c.status, {}, c.body};
    http::Reply as_text{c.status, {}, c.body};
    Result<ApiResponse> value = read_response(std::move(as_value));
    // The true argument keeps the text. Reading that way succeeds even for truncated JSON or HTML
    // at 200; any failure comes out when it prints.
    Result<ApiResponse> text = read_response(std::move(as_text), true);
    ASSERT_TRUE(text);
    StringOutput expected, printed;
    Status e = value ? print_json_or_error(expected, *value, 200) : Status(value.error());
    Status p = print_json_or_error(printed, *text, 200);
    ASSERT_EQ(p.ok(), e.ok());
    if (!e) {
      EXPECT_EQ(p.error().report(), e.error().report());
    }
    EXPECT_EQ(printed.text(), expected.text());

    // Parsing the kept text later must agree with the immediate read in outcome, body and text.
    Result<ApiResponse> read = read_kept_text(*text);
    ASSERT_EQ(read.ok(), value.ok());
    if (read) {
      EXPECT_EQ(read->body, value->body);
      EXPECT_EQ(read->text, value->text);
    }
  }
}

// What a reply brings is printed as it came, in each form a command prints
// a reply in: whole, one member of it, as a JSON line, inside a record.
TEST(PrintReplyTest, KeepsTheValuesAsReceived) {
  // Only the outer spaces are dropped. Each number form, duplicate key and escape prints exactly
  // as received in all four forms.
  Result<ApiResponse> reply =
      read_response(http::Reply{200, {}, R"( {"n":1.50,"k":1,"k":[-0,1e2],"s":"\u202e","t":[12345678901234567890123]} )"});
  ASSERT_TRUE(reply);
  const std::string pretty = "{\n  \"n\": 1.50,\n  \"k\": 1,\n  \"k\": [\n    -0,\n    1e2\n  ],\n  \"s\": \"\\u202e\",\n"
                             "  \"t\": [\n    12345678901234567890123\n  ]\n}";
  StringOutput whole, member, line, record;
  ASSERT_TRUE(print_reply(whole, *reply));
  EXPECT_EQ(whole.text(), pretty + "\n");
  ASSERT_TRUE(print_reply_member(member, *reply, "t"));
  EXPECT_EQ(member.text(), "[\n  12345678901234567890123\n]\n");
  ASSERT_TRUE(print_reply_line(line, *reply));
  EXPECT_EQ(line.text(), R"({"n":1.50,"k":1,"k":[-0,1e2],"s":"\u202e","t":[12345678901234567890123]})" "\n");
  // Each reply goes under its key, with its pretty form indented two more spaces, as the loop
  // below builds it.
  ASSERT_TRUE(print_reply_object(record, {{"a", &*reply}, {"b", &*reply}}));
  std::string indented;
  for (char c : pretty) indented += c == '\n' ? std::string("\n  ") : std::string(1, c);
  EXPECT_EQ(record.text(), "{\n  \"a\": " + indented + ",\n  \"b\": " + indented + "\n}\n");

  // A reply without a text (an empty body, a body the program made) prints
  // its value.
  StringOutput empty, made;
  // An empty body keeps no text, so null prints. A response made in the program prints its parsed
  // value, 1.5.
  ASSERT_TRUE(print_reply(empty, *read_response(http::Reply{200, {}, ""})));
  EXPECT_EQ(empty.text(), "null\n");
  ASSERT_TRUE(print_reply_member(made, ApiResponse{200, Json::parse(R"({"t":[1.5]})")}, "t"));
  EXPECT_EQ(made.text(), "[\n  1.5\n]\n");
}

class FailingOutput final : public Output {
 public:
  // Every write fails with EPIPE, so print_json's error path can be observed.
  Status write_raw(std::string_view) override { return Error::os(EPIPE); }
};

TEST(PrintJsonTest, AFailedWriteIsWriteJson) {
  FailingOutput out;
  Status s = print_json(out, Json::array());
  ASSERT_FALSE(s);
  // The output's OS error is wrapped under this message.
  EXPECT_EQ(s.error().message(), "write JSON");
}

}  // namespace
}  // namespace orvel
