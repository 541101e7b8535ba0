// Unit tests of the import's pieces: the content checks in their order, the
// ticket view, a settled ticket's outcome, and the wait's schedule and give-up
// on a clock that only moves when the wait sleeps.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/json/json.h"
#include "src/program/block_on.h"
#include "src/program/output.h"
#include "src/quarin/import_ticket.h"
#include "src/quarin/views/bulk_import.h"
#include "test/support/env_sandbox.h"
#include "test/support/fake_service.h"
#include "test/support/json_text.h"

namespace orvel::quarin {

using test_support::json_text;

namespace {

// The total size is passed apart from the content, so the limit can be tried without building
// multi-megabyte strings: 5242880 is accepted and 5242881 refused. The size is checked first, so
// "over and not JSON" reports the size, not the parse error. Stdin that is empty or blank gets its
// own message, while an empty named file falls through to the JSON parser.
TEST(ImportContent, TheSizeIsCheckedBeforeTheEncodingAndTheJson) {
  const std::string too_long =
      " is 5242881 bytes; an import is at most 5242880 bytes. Split it into several files.";
  struct Case {
    const char* name;
    std::string file, content;
    std::uint64_t total;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"at the limit", "a.json", "[1]", 5'242'880, ""},
      {"one byte over", "a.json", "[1]", 5'242'881, "a.json" + too_long},
      {"over and not JSON", "-", "\xff{", 5'242'881, "-" + too_long},
      {"not JSON", "a.json", "{\"items\": ", 10, "a.json: not JSON: EOF while parsing a value at line 1 column 10"},
      {"not UTF-8 from a file", "a.json", "\"\xff\"", 3, "read a.json"},
      {"not UTF-8 from stdin", "-", "\"\xff\"", 3, "read stdin"},
      {"a value that is not an object", "a.json", "\"text\"", 6, ""},
      {"a repeated key", "a.json", "{\"items\": [1],\n \"items\": [2]}", 27,
       "a.json: not JSON: duplicate field `items` at line 2 column 9"},
      {"empty stdin", "-", "", 0, "import -: stdin was empty or only white space; nothing was changed"},
      {"blank stdin", "-", " \n\t", 3, "import -: stdin was empty or only white space; nothing was changed"},
      {"an empty file", "a.json", "", 0, "a.json: not JSON: EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first argument is only the label used in messages; "-" means stdin, which is why the
    // bad-UTF-8 case reads "read stdin" there and "read a.json" for a file.
    Result<std::string> got = decode_import(c.file, c.content, c.total);
    // A JSON string is accepted here, so this step checks size, encoding and syntax but not that
    // the value is an object.
    if (c.error.empty()) {
      EXPECT_TRUE(got.ok()) << got.error().report();
    } else {
      // ASSERT rather than EXPECT so that error() is never read from a result that succeeded.
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

// The expected text pins the padding exactly: each status takes ten characters, for example
// "imported" plus two spaces and "failed" plus four. A ref longer than its column, here 30
// characters, is not cut and is followed by one space.
TEST(ImportTicket, TheViewIsByteExact) {
  struct Case {
    const char* name;
    const char* ticket;
    std::string view;
  };
  const std::string ref30(30, 'r');
  // An empty item shows "?" for ref and status and "-" for the thread. A failed item shows "-" for
  // the thread and then its reason. `dryRun` adds "(dry run)" after the state.
  const Case cases[] = {
      {"a dry run with items",
       R"({"id": "qi-1", "state": "complete", "dryRun": true,
           "counts": {"imported": 2, "failed": 1, "skipped": 3, "queued": 0},
           "items": [{"ref": "a", "status": "imported", "threadId": "qt-1"},
                     {"ref": "b", "status": "failed", "reason": "no title"},
                     {"ref": "rrrrrrrrrrrrrrrrrrrrrrrrrrrrrr", "status": "skipped", "threadId": "qt-2"}, {}]})",
       "qi-1  complete (dry run)  2 imported \u00b7 1 failed \u00b7 3 skipped \u00b7 0 queued\n"
       "  a                        imported  qt-1\n"
       "  b                        failed    -  no title\n"
       "  " + ref30 + " skipped   qt-2\n"
       "  ?                        ?         -\n"},
      {"no counts and an error", R"({"id": "qi-2", "state": "failed", "counts": {"failed": 1.0}, "error": "bad file"})",
       "qi-2  failed  0 imported \u00b7 0 failed \u00b7 0 skipped \u00b7 0 queued\n  error: bad file\n"},
      {"not an object", "[]", "?  ?  0 imported \u00b7 0 failed \u00b7 0 skipped \u00b7 0 queued\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    render_import(out, json_text(c.ticket));
    EXPECT_EQ(out, c.view);
  }
}

// Only the exact states "complete" and "failed" settle, so "Complete" does not. A failed state
// wins over any failed item count, and an error that is not a string becomes "no reason recorded".
TEST(ImportTicket, ASettledTicketFailsForItselfOrItsItems) {
  struct Case {
    const char* ticket;
    bool settled;
    std::string outcome;  // empty: success
  };
  const Case cases[] = {
      {R"({"state": "complete"})", true, ""},
      {R"({"state": "complete", "counts": {"failed": 2}})", true, "import qi-1: 2 item(s) failed"},
      {R"({"state": "failed", "error": "bad ref", "counts": {"failed": 2}})", true, "import qi-1 failed: bad ref"},
      {R"({"state": "failed", "error": 3})", true, "import qi-1 failed: no reason recorded"},
      {R"({"state": "running"})", false, ""},
      {R"({"state": "Complete"})", false, ""},
      {R"({})", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticket);
    const Json ticket = json_text(c.ticket);
    EXPECT_EQ(ticket_settled(ticket), c.settled);
    // The outcome is also taken for tickets that are not settled, and it is success there. The
    // wait must therefore use ticket_settled to decide when to stop, and ticket_outcome only for
    // what to return.
    Status outcome = ticket_outcome("qi-1", ticket);
    EXPECT_EQ(outcome.ok() ? "" : outcome.error().message(), c.outcome);
  }
}

/// A clock that moves only when the wait sleeps, by the time it asks for,
/// noting how many reads `board` had answered before each sleep.
class FakeClock final : public WaitClock {
 public:
  explicit FakeClock(const testing::FakeService& board) : board_(board) {}
  std::chrono::steady_clock::time_point now() const override { return now_; }
  // No time really passes, so the 1201 sleeps of the give-up test run at once. The recorded read
  // count shows whether a read came before each sleep.
  boost::asio::awaitable<void> sleep(std::chrono::milliseconds duration) override {
    sleeps.push_back(duration);
    reads_before_sleep.push_back(board_.request_count());
    now_ += duration;
    co_return;
  }
  std::vector<std::chrono::milliseconds> sleeps;
  std::vector<std::size_t> reads_before_sleep;

 private:
  const testing::FakeService& board_;
  // The clock starts from a default time point; only the time elapsed since the wait began matters
  // to the tests.
  std::chrono::steady_clock::time_point now_{};
};

/// The board on loopback, a client that reads it, and the fake clock.
class WaitImport : public ::testing::Test {
 protected:
  void SetUp() override {
    // The base URL is set before ApiClient::create, so the client is built against the loopback
    // board.
    testing::EnvSandbox::set("ORVEL_QUARIN_BASE_URL", board.base_url());
    Result<ApiClient> made = ApiClient::create("tok");
    ASSERT_TRUE(made.ok());
    // The client sits in an optional because it can only be made once create has succeeded.
    client.emplace(std::move(*made));
  }
  Status wait(std::string id) {
    // The wait is given no accepted-import text, so it follows a ticket named by the user, and a
    // failed read is returned as an error. block_on drives the coroutine to completion.
    return block_on([&] { return wait_import(*client, id, out, false, clock); });
  }

  testing::EnvSandbox env;
  testing::FakeService board;
  std::optional<ApiClient> client;
  // The clock is declared after board, so board is already constructed when the clock keeps its
  // reference.
  FakeClock clock{board};
  StringOutput out;
};

TEST_F(WaitImport, ReadsAtOnceThenEveryHalfSecondUntilTheTicketSettles) {
  board.on_sequence("GET", "/api/quarin/imports/qi-7",
                    {testing::FakeReply::json(200, R"({"id": "qi-7", "state": "running"})"),
                     testing::FakeReply::json(200, R"({"id": "qi-7", "state": "running"})"),
                     testing::FakeReply::json(200, R"({"id": "qi-7", "state": "complete"})")});
  Status waited = wait("qi-7");
  ASSERT_TRUE(waited.ok()) << waited.error().report();
  EXPECT_EQ(out.text(), "qi-7  complete  0 imported \u00b7 0 failed \u00b7 0 skipped \u00b7 0 queued\n");
  // The first read comes before any sleep; each later one after one half second.
  EXPECT_EQ(board.request_count(), 3u);
  EXPECT_EQ(clock.sleeps, std::vector<std::chrono::milliseconds>(2, std::chrono::milliseconds(500)));
  // {1, 2} means one read had been answered before the first sleep and two before the second, so
  // the first read does not wait.
  EXPECT_EQ(clock.reads_before_sleep, (std::vector<std::size_t>{1, 2}));
}

// The command that submitted the import says, when the ticket cannot be
// read, that the import was accepted, and succeeds: submitting it again is
// not the remedy.
TEST_F(WaitImport, AnUnreadableTicketOfAJustSubmittedImportIsTheAcceptedWarning) {
  // The id contains a space, which is sent as %20 in the path and shell-quoted in the printed
  // command.
  board.on_sequence("GET", "/api/quarin/imports/qi%207",
                    {testing::FakeReply::json(200, R"({"id": "qi 7", "state": "running"})"),
                     testing::FakeReply::json(503, R"({"message": "board down"})")});
  ::testing::internal::CaptureStderr();
  Status waited =
      block_on([&] { return wait_import(*client, "qi 7", out, false, clock, "the import was accepted (Quarin answered 202)"); });
  const std::string warned = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(waited.ok()) << waited.error().report();
  EXPECT_EQ(warned,
            "warning: the import was accepted (Quarin answered 202), but its ticket could not be read, so how it ends "
            "is not shown: Quarin import ticket request failed (503: board down); read it later with `orvel quarin "
            "import-status 'qi 7'`\n");
  EXPECT_EQ(board.request_count(), 2u);
  EXPECT_EQ(out.text(), "");
  const std::string cause = "Quarin import ticket request failed (503: board down)";

  // Following a ticket named by the user, the failure is the read's alone.
  board.on_sequence("GET", "/api/quarin/imports/qi%207",
                    {testing::FakeReply::json(503, R"({"message": "board down"})")});
  // Without the extra text, the same 503 fails the call, and the error chain holds only the
  // request failure.
  Status followed = wait("qi 7");
  ASSERT_FALSE(followed.ok());
  EXPECT_EQ(followed.error().chain(), std::vector<std::string>{cause});
  EXPECT_EQ(out.text(), "");
}

TEST_F(WaitImport, GivesUpOnceMoreThanTenMinutesHavePassed) {
  // on() answers "running" to every read, so only the ten-minute limit can end the wait.
  board.on("GET", "/api/quarin/imports/qi-1", testing::FakeReply::json(200, R"({"id": "qi-1", "state": "running"})"));
  Status waited = wait("qi-1");
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error().message(),
            "import qi-1 is still running; read it later with `orvel quarin import-status qi-1`");
  // A ticket that is not settled is never rendered, so giving up leaves stdout empty.
  EXPECT_EQ(out.text(), "");
  // Fetches at 0, 0.5 s, …, 600 s (not yet more than 600), then 600.5 s.
  EXPECT_EQ(board.request_count(), 1202u);
  EXPECT_EQ(clock.sleeps, std::vector<std::chrono::milliseconds>(1201, std::chrono::milliseconds(500)));
}

// The sentence names a long id cut; the command to paste holds it whole, or
// it would read another ticket. An id no person copies makes no command.
TEST_F(WaitImport, ALongTicketIdIsCutInTheSentenceAndWholeInTheCommand) {
  // The sentence shows the first 300 bytes followed by an ellipsis. An id of 1024 bytes still gets
  // a whole command to paste, and one of 1025 bytes gets a hint without a command, naming its
  // length.
  const std::string cut = std::string(300, 'q') + "\u2026";
  const std::string id(1024, 'q');
  const std::string huge(1025, 'q');
  for (const auto& [name, hint] :
       {std::pair{id, "read it later with `orvel quarin import-status " + id + "`"},
        std::pair{huge, std::string("its id is too long to print as a command (1025 bytes); `orvel quarin ls` shows "
                                    "the threads it has made so far")}}) {
    // Ids made only of 'q' need no escaping in either the path or the command, so only the length
    // decides the wording.
    board.on("GET", "/api/quarin/imports/" + name,
             testing::FakeReply::json(200, R"({"id": "qi-1", "state": "running"})"));
    Status waited = wait(name);
    ASSERT_FALSE(waited.ok());
    EXPECT_EQ(waited.error().message(), "import " + cut + " is still running; " + hint);
  }
}

}  // namespace
}  // namespace orvel::quarin
