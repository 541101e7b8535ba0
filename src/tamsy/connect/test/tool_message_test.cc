/*
 * Pins the JSON text that `tool_outcome_message` and `make_job_message` put in a job message for
 * the model. That text is a "result" or "error" object followed by an "evidence" list of the same
 * call's records, with keys in wire order and absent optionals left out. Content is capped at
 * 98,304 bytes: a result over that is replaced whole by a budget error, and plain message text is
 * cut without splitting a UTF-8 character. `read_result` supplies a text result with fixed ids.
 * The table-driven tests cover every payload kind and error field, and one checks that the
 * embedded result equals `json::encode_compact` of the same value.
 */
#include "src/tamsy/connect/tool_message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/base/json/json.h"
#include "lib/plexa-protocol/source/codec.h"
#include "test/support/frame_builders.h"

namespace orvel::tamsy {
namespace {

using namespace plexa::source;

// Sets `logical_path` and `content_hash` but leaves `location` and `continuation` unset and
// `truncated` at its default. The first test shows that default printed as false.
SourceToolResultV1 read_result(std::string text) {
  SourceToolResultV1 result;
  result.call_id = "call-1";
  result.source_id = "src-1";
  result.revision_id = "rev-1";
  result.logical_path = "notes/today.md";
  result.content_hash = test_support::kDigest;
  result.payload = SourceTextPayloadV1{std::move(text)};
  return result;
}

TEST(ToolOutcomeMessage, AResultLeavesAbsentFieldsOutInWireOrder) {
  // An empty evidence vector still prints `"evidence":[]`, so the key is always present on a
  // result.
  const auto message = tool_outcome_message("call-1", read_result("# Today\n"), {});
  EXPECT_EQ(message.role, SourceJobRoleV1::tool);
  EXPECT_EQ(message.call_id, "call-1");
  // `location` and `continuation` are absent keys here. `truncated` is printed even when false.
  EXPECT_EQ(message.content,
            R"({"result":{"protocol_version":1,"call_id":"call-1","source_id":"src-1","revision_id":"rev-1",)"
            R"("logical_path":"notes/today.md","content_hash":")" +
                std::string(test_support::kDigest) +
                R"(","truncated":false,"payload":{"text":"# Today\n"}},"evidence":[]})");

  // Setting the optional fields shows where they land: `location` before `truncated`, and
  // `continuation` right after it.
  SourceToolResultV1 paged = read_result("x");
  paged.location = SourceLocationV1{2, 3};
  paged.truncated = true;
  paged.continuation = "tok";
  EXPECT_THAT(tool_outcome_message("call-1", paged, {}).content,
              ::testing::HasSubstr(R"("location":{"start_line":2,"end_line":3},"truncated":true,"continuation":"tok",)"));
}

TEST(ToolOutcomeMessage, AnErrorCarriesOnlyWhatItHasAndNoCategory) {
  SourceErrorV1 error;
  error.code = SourceErrorCodeV1::source_tool_denied;
  error.message = "git.diff is not served by this source's adapter";
  error.source_id = "src-1";
  // The record from `make_evidence()` is not listed for call-9, so the list is filtered by call
  // id. `logical_path` is unset on the error and so omitted.
  EXPECT_EQ(tool_outcome_message("call-9", error, {test_support::make_evidence()}).content,
            R"({"error":{"code":"source_tool_denied","message":"git.diff is not served by this source's adapter",)"
            R"("source_id":"src-1"},"evidence":[]})");
}

TEST(ToolOutcomeMessage, CarriesTheEvidenceOfItsOwnCallOnlyInRunOrder) {
  // `other` belongs to call-0 and must be dropped. The two builder records keep their default call
  // id, which matches call-1 here.
  SourceEvidenceRecordV1 other = test_support::make_evidence("ev-other");
  other.call_id = "call-0";
  SourceEvidenceRecordV1 first = test_support::make_evidence("ev-1");
  SourceEvidenceRecordV1 second = test_support::make_evidence("ev-2");
  // A distinct location tells the two records apart in the output. The evidence list shows only
  // ids, path, hash and location, with no call id or excerpt.
  second.location = {7, 7};
  const auto message = tool_outcome_message("call-1", read_result("x"), {other, first, second});
  EXPECT_THAT(message.content,
              ::testing::EndsWith(
                  R"("evidence":[{"evidence_id":"ev-1","source_id":"src-notes","revision_id":"rev-1",)"
                  R"("logical_path":"notes/today.md","content_hash":")" +
                  std::string(test_support::kDigest) +
                  R"(","location":{"start_line":3,"end_line":4}},{"evidence_id":"ev-2","source_id":"src-notes",)"
                  R"("revision_id":"rev-1","logical_path":"notes/today.md","content_hash":")" +
                  std::string(test_support::kDigest) + R"(","location":{"start_line":7,"end_line":7}}]})"));
}

TEST(ToolOutcomeMessage, AMessageOverTheBoundAsksForLess) {
  // The overhead is the content length with empty text. Filling the text with
  // `kMessageContentLimit - overhead` bytes of 'a', which need no escaping, lands exactly on the
  // limit.
  const std::size_t overhead = tool_outcome_message("call-1", read_result(""), {}).content.size();
  const auto exact = tool_outcome_message("call-1", read_result(std::string(kMessageContentLimit - overhead, 'a')), {});
  // The limit is 98,304 bytes, and a message of exactly that size is still a result.
  EXPECT_EQ(exact.content.size(), 98'304u);
  EXPECT_THAT(exact.content, ::testing::StartsWith(R"({"result":)"));

  // One byte more and the whole content becomes a budget error with no evidence key, while the
  // message keeps its call id.
  const auto over = tool_outcome_message("call-1", read_result(std::string(kMessageContentLimit - overhead + 1, 'a')), {});
  EXPECT_EQ(over.content,
            R"({"error":{"code":"source_budget_exhausted","message":"that result is too large to return in one turn; ask for less"}})");
  EXPECT_EQ(over.call_id, "call-1");
}

TEST(MakeJobMessage, ContentIsNeverEmptyNorOverTheBound) {
  // Empty content becomes a single space, so a message is never empty.
  EXPECT_EQ(make_job_message(SourceJobRoleV1::assistant, "", std::nullopt).content, " ");
  EXPECT_EQ(make_job_message(SourceJobRoleV1::assistant, std::string(98'304, 'a'), std::nullopt).content.size(), 98'304u);
  // A three-byte character at bytes 98,303 to 98,305 (from 1) is left out whole.
  const std::string text = std::string(98'302, 'a') + "\xe2\x82\xac" + "tail";
  const auto cut = make_job_message(SourceJobRoleV1::tool, text, "call-1");
  // The three-byte character would end at byte 98,305, past the 98,304 bound, so it is dropped
  // whole along with everything after it.
  EXPECT_EQ(cut.content, std::string(98'302, 'a'));
  EXPECT_EQ(cut.call_id, "call-1");
}

// The exact text the model reads, for a result of every payload kind with
// its optional fields present and absent, for errors, and with the evidence
// of two calls in the run: any change of key, order, omission or value form
// in the message shows here.
TEST(ToolOutcomeMessage, PinsTheTextOfEveryKind) {
  // Each record spans `line` to `line + 1` and carries an excerpt with a quote and a newline. The
  // excerpt shows up only inside match and diff payloads, never in the evidence list.
  auto evidence_of = [](std::string call_id, std::string evidence_id, std::uint32_t line) {
    return SourceEvidenceRecordV1{std::move(call_id), std::move(evidence_id), "src-1", "rev-1", "a.md",
                                  "sha256:ab", {line, line + 1}, "excerpt \"x\"\n"};
  };
  // Run order: call-1 owns ev-1 and ev-3, and call-2 owns ev-2. A message for call-1 must list
  // ev-1 then ev-3 and skip ev-2.
  const std::vector<SourceEvidenceRecordV1> run_evidence = {
      evidence_of("call-1", "ev-1", 3), evidence_of("call-2", "ev-2", 5), evidence_of("call-1", "ev-3", 9)};
  auto bare = [](SourceToolPayloadV1 payload) {
    // Positional fields follow wire order: version, call id, source, revision, path, hash,
    // location, truncated, continuation, payload. Here every optional is empty and `truncated` is
    // false.
    return SourceToolResultV1{1, "call-1", "src-1", "rev-1", std::nullopt, std::nullopt, std::nullopt, false,
                              std::nullopt, std::move(payload)};
  };
  auto full = [](SourceToolPayloadV1 payload) {
    // Every optional is present and `truncated` is true, so the output shows each key in place.
    return SourceToolResultV1{1,    "call-1", "src-1", "rev-1", "a.md", "sha256:ab", SourceLocationV1{1, 2},
                              true, "next-1", std::move(payload)};
  };
  struct Case {
    const char* name;
    std::string call_id;
    // Either a result or an error. The expected text starts with the matching top-level key.
    SourceToolOutcomeV1 outcome;
    std::vector<SourceEvidenceRecordV1> evidence;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"text, every optional field", "call-1", full(SourceTextPayloadV1{"q\"b\\s\x01\xc3\xa9\xff\n"}), run_evidence,
       R"({"result":{"protocol_version":1,"call_id":"call-1","source_id":"src-1","revision_id":"rev-1",)"
       R"("logical_path":"a.md","content_hash":"sha256:ab","location":{"start_line":1,"end_line":2},)"
       R"("truncated":true,"continuation":"next-1","payload":{"text":"q\"b\\s\u0001)"
       "\xc3\xa9\xef\xbf\xbd"
       R"(\n"}},"evidence":[{"evidence_id":"ev-1","source_id":"src-1","revision_id":"rev-1","logical_path":"a.md",)"
       R"("content_hash":"sha256:ab","location":{"start_line":3,"end_line":4}},{"evidence_id":"ev-3",)"
       R"("source_id":"src-1","revision_id":"rev-1","logical_path":"a.md","content_hash":"sha256:ab",)"
       R"("location":{"start_line":9,"end_line":10}}]})"},
      {"text, none", "call-1", bare(SourceTextPayloadV1{""}), {},
       R"({"result":{"protocol_version":1,"call_id":"call-1","source_id":"src-1","revision_id":"rev-1",)"
       R"("truncated":false,"payload":{"text":""}},"evidence":[]})"},
      {"entries", "call-1",
       bare(SourceEntriesPayloadV1{{{"a", SourceEntryKindV1::directory, 0, false},
                                    {"a/b.md", SourceEntryKindV1::file, 18446744073709551615ull, true}}}),
       {},
       R"({"result":{"protocol_version":1,"call_id":"call-1","source_id":"src-1","revision_id":"rev-1",)"
       R"("truncated":false,"payload":{"entries":[{"logical_path":"a","kind":"directory","byte_size":0,)"
       R"("readable":false},{"logical_path":"a/b.md","kind":"file","byte_size":18446744073709551615,)"
       R"("readable":true}]}},"evidence":[]})"},
      {"matches", "call-2", full(SourceMatchesPayloadV1{{evidence_of("call-2", "ev-2", 5)}}), run_evidence,
       R"({"result":{"protocol_version":1,"call_id":"call-1","source_id":"src-1","revision_id":"rev-1",)"
       R"("logical_path":"a.md","content_hash":"sha256:ab","location":{"start_line":1,"end_line":2},)"
       R"("truncated":true,"continuation":"next-1","payload":{"matches":[{"call_id":"call-2","evidence_id":"ev-2",)"
       R"("source_id":"src-1","revision_id":"rev-1","logical_path":"a.md","content_hash":"sha256:ab",)"
       R"("location":{"start_line":5,"end_line":6},"payload":"excerpt \"x\"\n"}]}},"evidence":[{"evidence_id":"ev-2",)"
       R"("source_id":"src-1","revision_id":"rev-1","logical_path":"a.md","content_hash":"sha256:ab",)"
       R"("location":{"start_line":5,"end_line":6}}]})"},
      {"outline", "call-1",
       bare(SourceOutlinePayloadV1{{{"Intro", 1, {1, 9}, "blk"}, {"Use", 2, {10, 12}, std::nullopt}}}), {},
       R"({"result":{"protocol_version":1,"call_id":"call-1","source_id":"src-1","revision_id":"rev-1",)"
       R"("truncated":false,"payload":{"outline":[{"title":"Intro","depth":1,"location":{"start_line":1,)"
       R"("end_line":9},"block_id":"blk"},{"title":"Use","depth":2,"location":{"start_line":10,"end_line":12}}]}},)"
       R"("evidence":[]})"},
      {"links", "call-1",
       bare(SourceLinksPayloadV1{{{"b.md", SourceLinkKindV1::outgoing, SourceLocationV1{4, 4}, "blk"},
                                  {"c.md", SourceLinkKindV1::incoming, std::nullopt, std::nullopt}}}),
       {},
       R"({"result":{"protocol_version":1,"call_id":"call-1","source_id":"src-1","revision_id":"rev-1",)"
       R"("truncated":false,"payload":{"links":[{"logical_path":"b.md","kind":"outgoing","location":)"
       R"({"start_line":4,"end_line":4},"block_id":"blk"},{"logical_path":"c.md","kind":"incoming"}]}},)"
       R"("evidence":[]})"},
      {"an empty list", "call-1", bare(SourceOutlinePayloadV1{}), {},
       R"({"result":{"protocol_version":1,"call_id":"call-1","source_id":"src-1","revision_id":"rev-1",)"
       R"("truncated":false,"payload":{"outline":[]}},"evidence":[]})"},
      {"another empty list", "call-1", bare(SourceLinksPayloadV1{}), {},
       R"({"result":{"protocol_version":1,"call_id":"call-1","source_id":"src-1","revision_id":"rev-1",)"
       R"("truncated":false,"payload":{"links":[]}},"evidence":[]})"},
      {"diff chunks", "call-1", bare(SourceDiffChunksPayloadV1{{evidence_of("call-1", "ev-1", 3)}}), run_evidence,
       R"({"result":{"protocol_version":1,"call_id":"call-1","source_id":"src-1","revision_id":"rev-1",)"
       R"("truncated":false,"payload":{"diff_chunks":[{"call_id":"call-1","evidence_id":"ev-1","source_id":"src-1",)"
       R"("revision_id":"rev-1","logical_path":"a.md","content_hash":"sha256:ab","location":{"start_line":3,)"
       R"("end_line":4},"payload":"excerpt \"x\"\n"}]}},"evidence":[{"evidence_id":"ev-1","source_id":"src-1",)"
       R"("revision_id":"rev-1","logical_path":"a.md","content_hash":"sha256:ab","location":{"start_line":3,)"
       R"("end_line":4}},{"evidence_id":"ev-3","source_id":"src-1","revision_id":"rev-1","logical_path":"a.md",)"
       R"("content_hash":"sha256:ab","location":{"start_line":9,"end_line":10}}]})"},
      {"commits", "call-1",
       bare(SourceCommitsPayloadV1{{{"abc", "2026-03-01T10:00:00Z", "Fix"}, {"def", "2026-03-02T10:00:00Z", ""}}}),
       {},
       R"({"result":{"protocol_version":1,"call_id":"call-1","source_id":"src-1","revision_id":"rev-1",)"
       R"("truncated":false,"payload":{"commits":[{"commit_id":"abc","authored_at":"2026-03-01T10:00:00Z",)"
       R"("subject":"Fix"},{"commit_id":"def","authored_at":"2026-03-02T10:00:00Z","subject":""}]}},)"
       R"("evidence":[]})"},
      {"error, every optional field", "call-2",
       SourceErrorV1{SourceErrorCodeV1::source_changed, "it moved", "src-1", "a.md"}, run_evidence,
       R"({"error":{"code":"source_changed","message":"it moved","source_id":"src-1","logical_path":"a.md"},)"
       R"("evidence":[{"evidence_id":"ev-2","source_id":"src-1","revision_id":"rev-1","logical_path":"a.md",)"
       R"("content_hash":"sha256:ab","location":{"start_line":5,"end_line":6}}]})"},
      {"error, none", "call-3", SourceErrorV1{SourceErrorCodeV1::source_unavailable, "gone", std::nullopt, std::nullopt},
       run_evidence, R"({"error":{"code":"source_unavailable","message":"gone"},"evidence":[]})"},
  };
  // In the matches case the result's own call id is call-1 while the call id passed is call-2. The
  // evidence list follows the passed call id (ev-2 only), not the result's field. The entries case
  // shows the largest 64-bit byte size printed as an exact integer.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The two error cases show the same rules: unset `source_id` and `logical_path` are omitted.
    // Call-3 owns no record, so its list is empty.
    const SourceJobMessageV1 message = tool_outcome_message(c.call_id, c.outcome, c.evidence);
    EXPECT_EQ(message.content, c.text);
    EXPECT_EQ(message.call_id, c.call_id);
  }
}

// A model that reads one rendering reads the other: the result in the
// message is the wire form of the same result, byte for byte.
TEST(ToolOutcomeMessage, TheResultIsItsWireForm) {
  // The second record differs in path and location, so the two matches are distinct in the
  // encoding.
  SourceEvidenceRecordV1 second = test_support::make_evidence("ev-2");
  second.logical_path = "b.md";
  second.location = {9, 10};
  // One payload of each kind, covering escapes, the largest 64-bit size, present and absent
  // optionals, and non-ASCII UTF-8.
  const SourceToolPayloadV1 payloads[] = {
      SourceTextPayloadV1{"a \"quoted\"\nline\x01"},
      SourceEntriesPayloadV1{{{"a", SourceEntryKindV1::file, 18446744073709551615ull, true}}},
      SourceMatchesPayloadV1{{test_support::make_evidence("ev-1"), second}},
      SourceOutlinePayloadV1{{{"T", 2, {1, 2}, "b"}, {"U", 1, {3, 3}, std::nullopt}}},
      SourceLinksPayloadV1{{{"x", SourceLinkKindV1::outgoing, SourceLocationV1{1, 1}, std::nullopt},
                            {"y", SourceLinkKindV1::incoming, std::nullopt, "blk"}}},
      SourceDiffChunksPayloadV1{{test_support::make_evidence()}},
      SourceCommitsPayloadV1{{{"abc", "2026-03-01T10:00:00Z", "caf\xc3\xa9"}}},
  };
  for (const auto& payload : payloads) {
    SourceToolResultV1 result = read_result("");
    result.payload = payload;
    // The result inside the message is byte-for-byte the compact wire encoding, wrapped with an
    // empty evidence list.
    EXPECT_EQ(tool_outcome_message("call-1", result, {}).content,
              R"({"result":)" + json::encode_compact(result) + R"(,"evidence":[]})");
  }
}

}  // namespace
}  // namespace orvel::tamsy
