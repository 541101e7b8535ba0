// The event-stream reader: the events a stream makes must not depend on how
// the connection happened to cut it into pieces.

#include "src/tamsy/cards/event_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {
namespace {

using Events = std::vector<WatchEvent>;

// Every event `stream` makes when it arrives cut at the given offsets.
Events read_cut_at(std::string_view stream, const std::vector<std::size_t>& cuts) {
  // Feeds the stream to one EventBuffer piece by piece and drains every finished event after each
  // piece, so an event that straddles a cut is reported only once the piece that completes it
  // arrives. Cuts are taken as rising offsets within the stream, and with no cuts the whole stream
  // is a single piece.
  Events events;
  EventBuffer buffer;
  std::size_t from = 0;
  // Loops until find_event_boundary has nothing more, because one piece can finish several events
  // at once while a half-read event must stay buffered for the next append.
  auto take = [&] {
    while (std::optional<WatchEvent> event = find_event_boundary(buffer)) events.push_back(*event);
  };
  for (std::size_t cut : cuts) {
    buffer.append(stream.substr(from, cut - from));
    take();
    from = cut;
  }
  buffer.append(stream.substr(from));
  take();
  return events;
}

// Builds an expected event in field order: id (empty when none was read), event name, data.
WatchEvent ev(std::optional<std::int64_t> id, std::string event, std::string data) {
  return WatchEvent{id, std::move(event), std::move(data)};
}

struct StreamCase {
  const char* name;
  std::string stream;
  Events events;
};

const std::vector<StreamCase>& stream_cases() {
  // Built on the first call and kept. Each entry pairs a stream with the exact events it must
  // yield, in order, so a case that lists fewer events than blocks shows which blocks must yield
  // nothing.
  static const std::vector<StreamCase> cases = {
      {"every separator", "data: a\r\n\r\ndata: b\n\ndata: c\r\rdata: d\r\n\ndata: e\n\r\ndata: f\n\n",
       {ev({}, "", "a"), ev({}, "", "b"), ev({}, "", "c"), ev({}, "", "d"), ev({}, "", "e"), ev({}, "", "f")}},
      {"CR alone ends a line", "event: x\rdata: 1\r\r", {ev({}, "x", "1")}},
      {"comments and comment-only blocks", ": keep-alive\n\n: a\n:b\n\nevent: x\n: note\ndata: 1\n\n",
       {ev({}, "x", "1")}},
      {"data lines join with LF", "data: a\ndata: b\n\n", {ev({}, "", "a\nb")}},
      {"an empty first data line adds nothing", "data\ndata:\ndata: x\ndata:\n\n", {ev({}, "", "x\n")}},
      {"one leading space is dropped", "data:  two\ndata:three\n\n", {ev({}, "", " two\nthree")}},
      {"the last event line wins", "event: a\nevent: b\ndata: 1\n\n", {ev({}, "b", "1")}},
      {"a name alone is an event", "event: only\n\n", {ev({}, "only", "")}},
      {"unknown fields are ignored", "retry: 10\nfoo: bar\ndata: 1\n\n", {ev({}, "", "1")}},
      {"id 12", "id: 12\ndata: x\n\n", {ev(12, "", "x")}},
      {"id +7", "id: +7\ndata: x\n\n", {ev(7, "", "x")}},
      {"id -3", "id:-3\ndata: x\n\n", {ev(-3, "", "x")}},
      {"id at both ends of the range", "id: 9223372036854775807\ndata: a\n\nid: -9223372036854775808\ndata: b\n\n",
       {ev(INT64_MAX, "", "a"), ev(INT64_MIN, "", "b")}},
      {"ids that do not read", "id: abc\ndata: 1\n\nid:\ndata: 2\n\nid\ndata: 3\n\nid: 9223372036854775808\ndata: 4\n\n"
       "id: +-3\ndata: 5\n\nid: 1 \ndata: 6\n\nid: +\ndata: 7\n\nid: -\ndata: 8\n\n",
       {ev({}, "", "1"), ev({}, "", "2"), ev({}, "", "3"), ev({}, "", "4"), ev({}, "", "5"), ev({}, "", "6"),
        ev({}, "", "7"), ev({}, "", "8")}},
      {"a later bad id drops an earlier good one", "id: 5\nid: abc\ndata: x\n\n", {ev({}, "", "x")}},
      {"a block of id lines only is skipped", "id: 4\nid: 5\n\ndata: x\n\n", {ev({}, "", "x")}},
      {"invalid UTF-8 is replaced", "data: a\xff" "b\n\n", {ev({}, "", "a\xEF\xBF\xBD" "b")}},
      {"a trailing incomplete event is held back", "data: x\n\ndata: y\n", {ev({}, "", "x")}},
  };
  return cases;
}

TEST(EventStreamTest, EventsDoNotDependOnWhereTheStreamIsCut) {
  for (const StreamCase& c : stream_cases()) {
    // Each case is read three ways: whole, split once at every inner offset, and split at every
    // byte. For the 16-byte "id 12" stream that is one whole read, 15 two-piece reads and one read
    // of 16 one-byte pieces.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_cut_at(c.stream, {}), c.events);
    // A cut at 0 or at the stream's size would only add an empty piece, so offsets run from 1 to
    // size minus 1. ASSERT_EQ ends the whole test at the first failing cut, which leaves later
    // cases unchecked.
    for (std::size_t cut = 1; cut < c.stream.size(); ++cut)
      ASSERT_EQ(read_cut_at(c.stream, {cut}), c.events) << "cut at " << cut;
    std::vector<std::size_t> every_byte;
    for (std::size_t cut = 1; cut < c.stream.size(); ++cut) every_byte.push_back(cut);
    EXPECT_EQ(read_cut_at(c.stream, every_byte), c.events);
  }
}

TEST(EventStreamTest, TakesEveryCompleteEventOfAPieceAndHoldsOnlyTheRest) {
  EventBuffer buffer;
  buffer.append("data: 1\n\ndata: 2\n\ndata: 3\n\ndata: 4");
  for (const char* data : {"1", "2", "3"}) {
    std::optional<WatchEvent> event = find_event_boundary(buffer);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->data, data);
  }
  EXPECT_FALSE(find_event_boundary(buffer));
  // "data: 4" has no separator yet, so its 7 bytes stay pending after the three complete events
  // have been taken.
  EXPECT_EQ(buffer.pending(), std::string_view("data: 4").size());
  // A separator split over two pieces is found once its last byte arrives.
  buffer.append("\r\n\r");
  EXPECT_FALSE(find_event_boundary(buffer));
  // This LF makes the bytes after "data: 4" a full CRLF CRLF, so the event is read and nothing is
  // left pending.
  buffer.append("\n");
  std::optional<WatchEvent> last = find_event_boundary(buffer);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->data, "4");
  EXPECT_EQ(buffer.pending(), 0u);
}

}  // namespace
}  // namespace orvel
