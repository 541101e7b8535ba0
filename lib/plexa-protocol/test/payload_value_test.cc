/*
 * Checks the conversion of tool payloads into nlohmann ordered_json values. It covers location
 * keys in wire order, absent optional fields being left out, each payload kind sitting under its
 * own key inside "payload", and a compact dump identical to the codec's wire encoding. payload_of
 * feeds a payload through the list_result fixture and tool_payload_to_raw_value into an empty
 * object. keys_of reads the key order back, so tests compare order as well as content.
 */
#include "lib/plexa-protocol/source/payload_value.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/plexa-protocol/source/codec.h"
#include "lib/plexa-protocol/test/fixtures.h"

namespace orvel::plexa::source {
namespace {

using nlohmann::ordered_json;
using namespace testing;

// ordered_json keeps insertion order, so the returned list shows the order in which the serializer
// wrote its keys.
std::vector<std::string> keys_of(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Starts from an empty object, so any key found afterwards was written by
// tool_payload_to_raw_value; tests read it back under "payload".
ordered_json payload_of(SourceToolPayloadV1 payload) {
  ordered_json object = ordered_json::object();
  tool_payload_to_raw_value(object, list_result(std::move(payload)));
  return object;
}

// serialize_location_field appends "location" after the keys already present rather than
// reordering the object.
TEST(PayloadValue, LocationKeysInWireOrder) {
  ordered_json loc = serialize_location_raw({3, 7});
  EXPECT_EQ(keys_of(loc), (std::vector<std::string>{"start_line", "end_line"}));
  EXPECT_EQ(loc["start_line"], 3);
  EXPECT_EQ(loc["end_line"], 7);
  ordered_json object = {{"call_id", "c1"}};
  serialize_location_field(object, {1, 1});
  EXPECT_EQ(keys_of(object), (std::vector<std::string>{"call_id", "location"}));
}

// An absent optional yields no key at all, not a null, so a link with neither location nor
// block_id has exactly two keys.
TEST(PayloadValue, AbsentOptionalsLeaveNoKey) {
  ordered_json outline = payload_of(SourceOutlinePayloadV1{{{"Intro", 1, {1, 9}, std::nullopt}}});
  EXPECT_EQ(keys_of(outline["payload"]["outline"][0]),
            (std::vector<std::string>{"title", "depth", "location"}));
  ordered_json links = payload_of(
      SourceLinksPayloadV1{{{"b.md", SourceLinkKindV1::incoming, std::nullopt, std::nullopt}}});
  EXPECT_EQ(keys_of(links["payload"]["links"][0]), (std::vector<std::string>{"logical_path", "kind"}));
  EXPECT_EQ(links["payload"]["links"][0]["kind"], "incoming");

  ordered_json full = payload_of(
      SourceLinksPayloadV1{{{"b.md", SourceLinkKindV1::outgoing, SourceLocationV1{2, 2}, "blk"}}});
  EXPECT_EQ(keys_of(full["payload"]["links"][0]),
            (std::vector<std::string>{"logical_path", "kind", "location", "block_id"}));
}

// Matches and diff chunks both hold evidence records, so they share ev_value, which spells out the
// evidence() fixture in expected key order.
TEST(PayloadValue, EveryKindUnderItsKey) {
  struct Case {
    SourceToolPayloadV1 payload;
    const char* kind;
    ordered_json content;
  };
  auto ev = evidence();
  ordered_json ev_value = {
      {"call_id", "c1"},       {"evidence_id", "e1"},   {"source_id", "src-1"},
      {"revision_id", "rev-1"}, {"logical_path", "notes/a.md"}, {"content_hash", digest()},
      {"location", {{"start_line", 3}, {"end_line", 4}}}, {"payload", "matched text"}};
  const Case cases[] = {
      {SourceTextPayloadV1{"hello"}, "text", "hello"},
      {SourceEntriesPayloadV1{{{"a", SourceEntryKindV1::directory, 0, false}}}, "entries",
       ordered_json::array({{{"logical_path", "a"}, {"kind", "directory"}, {"byte_size", 0}, {"readable", false}}})},
      {SourceMatchesPayloadV1{{ev}}, "matches", ordered_json::array({ev_value})},
      {SourceDiffChunksPayloadV1{{ev}}, "diff_chunks", ordered_json::array({ev_value})},
      {SourceCommitsPayloadV1{{{"abc", "2026-03-01T10:00:00Z", "Fix"}}}, "commits",
       ordered_json::array({{{"commit_id", "abc"}, {"authored_at", "2026-03-01T10:00:00Z"}, {"subject", "Fix"}}})},
      {SourceOutlinePayloadV1{}, "outline", ordered_json::array()},
      {SourceLinksPayloadV1{}, "links", ordered_json::array()},
  };
  // The ASSERT stops the test as soon as the payload object holds any key other than the expected
  // kind, before content is compared.
  for (const Case& c : cases) {
    ordered_json object = payload_of(c.payload);
    ASSERT_EQ(keys_of(object["payload"]), std::vector<std::string>{c.kind});
    EXPECT_EQ(object["payload"][c.kind], c.content) << c.kind;
    // Key order matters to the reader of the message, not only the content.
    EXPECT_EQ(object["payload"][c.kind].dump(), c.content.dump()) << c.kind;
  }
}

// A model that reads one rendering reads the other: the value, written
// compactly, is the wire form of the same payload byte for byte.
TEST(PayloadValue, WritesAsTheWireForm) {
  // Inputs stress encoding: quotes, a newline and a control byte in text, the largest uint64
  // byte_size (18446744073709551615), optional fields both present and absent, and non-ASCII bytes
  // in a subject.
  const SourceToolPayloadV1 payloads[] = {
      SourceTextPayloadV1{"a \"quoted\"\nline\x01"},
      SourceEntriesPayloadV1{{{"a", SourceEntryKindV1::file, 18446744073709551615ull, true}}},
      SourceMatchesPayloadV1{{evidence("e1"), evidence("e2", "b.md", 9)}},
      SourceOutlinePayloadV1{{{"T", 2, {1, 2}, "b"}, {"U", 1, {3, 3}, std::nullopt}}},
      SourceLinksPayloadV1{{{"x", SourceLinkKindV1::outgoing, SourceLocationV1{1, 1}, std::nullopt},
                            {"y", SourceLinkKindV1::incoming, std::nullopt, "blk"}}},
      SourceDiffChunksPayloadV1{{evidence()}},
      SourceCommitsPayloadV1{{{"abc", "2026-03-01T10:00:00Z", "caf\xc3\xa9"}}},
  };
  for (const auto& payload : payloads) {
    ordered_json object = payload_of(payload);
    // json::to_compact on the value and json::encode_compact on the payload must produce the same
    // bytes.
    EXPECT_EQ(json::to_compact(object["payload"]), json::encode_compact(payload));
  }
}

}  // namespace
}  // namespace orvel::plexa::source
