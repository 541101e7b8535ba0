/*
 * Checks that validate_tool_result, validate_tool_outcome, validate_tool_payload and
 * validate_evidence_record each report the first rule a record breaks. The report is compared as
 * message text through text_of, and a passing record gives empty text. Result and evidence cases
 * start from a valid fixture (text_result, evidence), and a bend lambda then mutates fields; cases
 * that break several rules at once pin the order in which rules are checked. Payload cases are
 * built whole, using many and padded to reach list-size boundaries. A last test shows that an
 * error outcome goes through the error record's own rules and order.
 */
#include <gtest/gtest.h>

#include <functional>

#include "lib/plexa-protocol/source/outcome.h"
#include "lib/plexa-protocol/test/fixtures.h"

namespace orvel::plexa::source {
namespace {

using namespace testing;

// Shared expected text for every bad logical_path, reused by the result, payload, evidence and
// error cases, so one path rule serves all of them.
constexpr const char* kPath =
    "logical_path must be a relative slash-separated path with no empty, '.', '..', drive-letter, "
    "or backslash component";

// Only the path varies, so list cases differ solely in path validity and order; the size of 10 and
// readable flag keep the rest of each entry valid.
SourceEntryV1 entry(std::string path) { return {std::move(path), SourceEntryKindV1::file, 10, true}; }

// name becomes the test-name suffix through the generator lambda at the end of the instantiation,
// so it must be unique within the suite and usable in a gtest name.
struct ResultCase {
  const char* name;
  std::function<void(SourceToolResultV1&)> bend;
  std::string want;
};

class ResultValidation : public ::testing::TestWithParam<ResultCase> {};
// The same mutated result is checked directly and wrapped in an outcome, so both entry points must
// report identical text for every case.
TEST_P(ResultValidation, FirstBrokenRule) {
  SourceToolResultV1 r = text_result();
  GetParam().bend(r);
  EXPECT_EQ(text_of(validate_tool_result(r)), GetParam().want);
  EXPECT_EQ(text_of(validate_tool_outcome(SourceToolOutcomeV1{r})), GetParam().want);
}

// version_before_all also empties call_id and sets truncated with no continuation, yet only the
// version message is expected, so protocol_version is checked first. revision_id passes at 128
// bytes and fails at 129. continuation_empty shows an empty string still counts as supplied and
// then fails the length rule. text_result already carries a content_hash, so merely swapping in an
// entries or commits payload breaks the envelope-hash rule, while a links payload passes without
// one. In payload_checked_last the hash is dropped so the envelope passes, and the entries'
// ordering rule is what gets reported.
INSTANTIATE_TEST_SUITE_P(
    Outcome, ResultValidation,
    ::testing::Values(
        ResultCase{"valid", [](auto&) {}, ""},
        ResultCase{"version_before_all", [](auto& r) { r.protocol_version = 2; r.call_id = ""; r.truncated = true; }, "protocol_version must be 1"},
        ResultCase{"call_id_65", [](auto& r) { r.call_id = std::string(65, 'c'); }, "call_id must be 1..=64 bytes of ASCII letters, digits, '.', '_', ':', or '-'"},
        ResultCase{"source_id", [](auto& r) { r.source_id = "a/b"; }, "source_id must be 1..=64 bytes of ASCII letters, digits, '.', '_', ':', or '-'"},
        ResultCase{"revision_128", [](auto& r) { r.revision_id = std::string(128, 'r'); }, ""},
        ResultCase{"revision_129", [](auto& r) { r.revision_id = std::string(129, 'r'); }, "revision_id must be 1..=128 bytes of ASCII letters, digits, '.', '_', ':', or '-'"},
        ResultCase{"path", [](auto& r) { r.logical_path = "../x"; }, kPath},
        ResultCase{"hash_upper", [](auto& r) { r.content_hash = digest('A'); }, "content_hash must be 'sha256:' followed by 64 lowercase hex digits"},
        ResultCase{"start_line_0_before_end", [](auto& r) { r.location = SourceLocationV1{0, 0}; }, "location.start_line must be 1-based"},
        ResultCase{"end_before_start", [](auto& r) { r.location = SourceLocationV1{5, 4}; }, "location.end_line must not precede location.start_line"},
        ResultCase{"truncated_no_continuation", [](auto& r) { r.truncated = true; }, "a truncated result must supply a continuation"},
        ResultCase{"continuation_untruncated", [](auto& r) { r.continuation = "tok"; }, "an untruncated result must not supply a continuation"},
        ResultCase{"continuation_4096", [](auto& r) { r.truncated = true; r.continuation = std::string(4096, 't'); }, ""},
        ResultCase{"continuation_4097", [](auto& r) { r.truncated = true; r.continuation = std::string(4097, 't'); }, "continuation must be 1..=4096 bytes"},
        ResultCase{"continuation_empty", [](auto& r) { r.truncated = true; r.continuation = ""; }, "continuation must be 1..=4096 bytes"},
        ResultCase{"text_without_path", [](auto& r) { r.logical_path.reset(); }, "source.read must name the logical_path it addresses"},
        ResultCase{"text_without_hash", [](auto& r) { r.content_hash.reset(); }, "source.read returns content and must carry a content_hash"},
        ResultCase{"outline_without_path", [](auto& r) { r.payload = SourceOutlinePayloadV1{}; r.logical_path.reset(); }, "source.structure must name the logical_path it addresses"},
        ResultCase{"outline_without_hash", [](auto& r) { r.payload = SourceOutlinePayloadV1{}; r.content_hash.reset(); }, "source.structure returns content and must carry a content_hash"},
        ResultCase{"entries_with_hash", [](auto& r) { r.payload = SourceEntriesPayloadV1{}; }, "source.list carries content hashes on its entries, not on the envelope"},
        ResultCase{"commits_with_hash", [](auto& r) { r.payload = SourceCommitsPayloadV1{}; }, "git.history carries content hashes on its entries, not on the envelope"},
        ResultCase{"links_path_free", [](auto& r) { r.payload = SourceLinksPayloadV1{}; r.content_hash.reset(); }, ""},
        ResultCase{"payload_checked_last", [](auto& r) { r.payload = SourceEntriesPayloadV1{{entry("b"), entry("a")}}; r.content_hash.reset(); }, "source.list entries must ascend by logical_path"}),
    [](const auto& info) { return std::string(info.param.name); });

// One payload built whole per case; want is empty when the payload should pass.
struct PayloadCase {
  const char* name;
  SourceToolPayloadV1 payload;
  std::string want;
};

class PayloadValidation : public ::testing::TestWithParam<PayloadCase> {};
// Payload rules are checked on their own here, with no envelope around them.
TEST_P(PayloadValidation, FirstBrokenRule) {
  EXPECT_EQ(text_of(validate_tool_payload(GetParam().payload)), GetParam().want);
}

// Calls make with each index from 0 to n-1 in turn, so generated lists keep index order.
template <class T>
std::vector<T> many(std::size_t n, std::function<T(std::size_t)> make) {
  std::vector<T> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(make(i));
  return out;
}
// Zero-pads the index to four digits after "f", e.g. 7 gives "f0007" and 42 gives "f0042", so byte
// order matches numeric order for the indices used here and the generated entries ascend.
std::string padded(std::size_t i) {
  std::string s = std::to_string(i);
  return "f" + std::string(4 - s.size(), '0') + s;
}
// A commit that passes every commit rule (40-character id, 'Z' timestamp, non-empty subject), so
// commits_501 can only fail on count.
SourceCommitV1 commit() { return {std::string(40, 'a'), "2026-03-01T10:00:00Z", "Fix it"}; }
SourceOutlineNodeV1 node() { return {"Title", 1, {1, 2}, std::nullopt}; }
// Valid incoming link with neither location nor block_id, used as a passing first element.
SourceLinkV1 link() { return {"a.md", SourceLinkKindV1::incoming, std::nullopt, std::nullopt}; }

INSTANTIATE_TEST_SUITE_P(
    Outcome, PayloadValidation,
    ::testing::Values(
        PayloadCase{"text_free", SourceTextPayloadV1{std::string(2 << 20, 'x')}, ""},
        PayloadCase{"empty_list", SourceEntriesPayloadV1{}, ""},
        PayloadCase{"entries_500", SourceEntriesPayloadV1{many<SourceEntryV1>(500, [](auto i) { return entry(padded(i)); })}, ""},
        PayloadCase{"entries_501", SourceEntriesPayloadV1{many<SourceEntryV1>(501, [](auto i) { return entry(padded(i)); })}, "a payload must carry at most 500 entries"},
        PayloadCase{"commits_501", SourceCommitsPayloadV1{many<SourceCommitV1>(501, [](auto) { return commit(); })}, "a payload must carry at most 500 entries"},
        PayloadCase{"entries_equal", SourceEntriesPayloadV1{{entry("a/b"), entry("a/b")}}, "source.list entries must ascend by logical_path"},
        PayloadCase{"entries_prefix_first", SourceEntriesPayloadV1{{entry("a"), entry("a/b")}}, ""},
        PayloadCase{"entries_descend", SourceEntriesPayloadV1{{entry("a/b"), entry("a")}}, "source.list entries must ascend by logical_path"},
        PayloadCase{"entries_bytes_not_signed", SourceEntriesPayloadV1{{entry("z"), entry("\xc3\xa9")}}, ""},
        PayloadCase{"entries_paths_before_order", SourceEntriesPayloadV1{{entry("b"), entry("a"), entry("/x")}}, kPath},
        PayloadCase{"matches_same_line", SourceMatchesPayloadV1{{evidence("e1", "a.md", 3), evidence("e2", "a.md", 3)}}, "source.search matches must ascend by logical_path then start_line"},
        PayloadCase{"matches_lines_ascend", SourceMatchesPayloadV1{{evidence("e1", "a.md", 3), evidence("e2", "a.md", 7)}}, ""},
        PayloadCase{"matches_later_path", SourceMatchesPayloadV1{{evidence("e1", "a.md", 9), evidence("e2", "b.md", 1)}}, ""},
        PayloadCase{"matches_earlier_path", SourceMatchesPayloadV1{{evidence("e1", "b.md", 1), evidence("e2", "a.md", 9)}}, "source.search matches must ascend by logical_path then start_line"},
        PayloadCase{"diff_chunks_any_order", SourceDiffChunksPayloadV1{{evidence("e1", "b.md", 9), evidence("e2", "a.md", 1)}}, ""},
        PayloadCase{"diff_chunk_record_checked", SourceDiffChunksPayloadV1{{evidence("bad id")}}, "evidence_id must be 1..=64 bytes of ASCII letters, digits, '.', '_', ':', or '-'"},
        PayloadCase{"outline_depth_0", SourceOutlinePayloadV1{{SourceOutlineNodeV1{"T", 0, {1, 1}, std::nullopt}}}, "outline depth must be 1-based"},
        PayloadCase{"outline_depth_40", SourceOutlinePayloadV1{{SourceOutlineNodeV1{"T", 40, {1, 1}, std::nullopt}}}, ""},
        PayloadCase{"outline_title_empty", SourceOutlinePayloadV1{{SourceOutlineNodeV1{"", 0, {0, 0}, std::nullopt}}}, "title must be 1..=512 bytes"},
        PayloadCase{"outline_title_513", SourceOutlinePayloadV1{{SourceOutlineNodeV1{std::string(513, 't'), 1, {1, 1}, std::nullopt}}}, "title must be 1..=512 bytes"},
        PayloadCase{"outline_block_before_location", SourceOutlinePayloadV1{{SourceOutlineNodeV1{"T", 1, {0, 0}, "^x"}}}, "block_id must be 1..=64 bytes of ASCII letters, digits, '.', '_', ':', or '-'"},
        PayloadCase{"outline_location", SourceOutlinePayloadV1{{node(), SourceOutlineNodeV1{"T", 1, {0, 0}, "b1"}}}, "location.start_line must be 1-based"},
        PayloadCase{"link_path", SourceLinksPayloadV1{{link(), SourceLinkV1{"a//b", SourceLinkKindV1::outgoing, std::nullopt, std::nullopt}}}, kPath},
        PayloadCase{"link_location_before_block", SourceLinksPayloadV1{{SourceLinkV1{"a", SourceLinkKindV1::outgoing, SourceLocationV1{3, 2}, "?"}}}, "location.end_line must not precede location.start_line"},
        PayloadCase{"link_block", SourceLinksPayloadV1{{SourceLinkV1{"a", SourceLinkKindV1::outgoing, SourceLocationV1{1, 1}, std::string(65, 'b')}}}, "block_id must be 1..=64 bytes of ASCII letters, digits, '.', '_', ':', or '-'"},
        PayloadCase{"commit_id_128", SourceCommitsPayloadV1{{SourceCommitV1{std::string(128, 'a'), "2026-03-01T10:00:00Z", "s"}}}, ""},
        PayloadCase{"commit_id_129", SourceCommitsPayloadV1{{SourceCommitV1{std::string(129, 'a'), "x", ""}}}, "commit_id must be 1..=128 bytes of ASCII letters, digits, '.', '_', ':', or '-'"},
        PayloadCase{"commit_time", SourceCommitsPayloadV1{{SourceCommitV1{"abc", "2026-03-01 10:00:00Z", ""}}}, "authored_at must be an RFC 3339 UTC timestamp ending in 'Z'"},
        PayloadCase{"commit_subject", SourceCommitsPayloadV1{{SourceCommitV1{"abc", "2026-03-01T10:00:00Z", ""}}}, "subject must be 1..=512 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// Mutates a copy of the evidence() fixture; want is empty when the record should still pass.
struct EvidenceCase {
  const char* name;
  std::function<void(SourceEvidenceRecordV1&)> bend;
  std::string want;
};
class EvidenceValidation : public ::testing::TestWithParam<EvidenceCase> {};
TEST_P(EvidenceValidation, FirstBrokenRule) {
  // Each case edits a fresh fixture copy, so no mutation carries over between cases.
  SourceEvidenceRecordV1 e = evidence();
  GetParam().bend(e);
  EXPECT_EQ(text_of(validate_evidence_record(e)), GetParam().want);
}
// An empty payload passes, and 1048576 bytes is the largest payload accepted. call_id_first
// empties both call_id and evidence_id and expects the call_id message, so call_id is checked
// before evidence_id. "C:x" trips the drive-letter part of the path rule, and a 63-digit hash
// fails the 64-digit rule.
INSTANTIATE_TEST_SUITE_P(
    Outcome, EvidenceValidation,
    ::testing::Values(
        EvidenceCase{"valid", [](auto&) {}, ""},
        EvidenceCase{"empty_payload", [](auto& e) { e.payload = ""; }, ""},
        EvidenceCase{"call_id_first", [](auto& e) { e.call_id = ""; e.evidence_id = ""; }, "call_id must be 1..=64 bytes of ASCII letters, digits, '.', '_', ':', or '-'"},
        EvidenceCase{"evidence_id", [](auto& e) { e.evidence_id = std::string(65, 'e'); }, "evidence_id must be 1..=64 bytes of ASCII letters, digits, '.', '_', ':', or '-'"},
        EvidenceCase{"source_id", [](auto& e) { e.source_id = "s s"; }, "source_id must be 1..=64 bytes of ASCII letters, digits, '.', '_', ':', or '-'"},
        EvidenceCase{"revision_id", [](auto& e) { e.revision_id = ""; }, "revision_id must be 1..=128 bytes of ASCII letters, digits, '.', '_', ':', or '-'"},
        EvidenceCase{"path", [](auto& e) { e.logical_path = "C:x"; }, kPath},
        EvidenceCase{"hash_63", [](auto& e) { e.content_hash = "sha256:" + std::string(63, 'a'); }, "content_hash must be 'sha256:' followed by 64 lowercase hex digits"},
        EvidenceCase{"location", [](auto& e) { e.location = {0, 1}; }, "location.start_line must be 1-based"},
        EvidenceCase{"payload_1048576", [](auto& e) { e.payload = std::string(1048576, 'p'); }, ""},
        EvidenceCase{"payload_1048577", [](auto& e) { e.payload = std::string(1048577, 'p'); }, "payload must be at most 1048576 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each step adds one more broken field without undoing the last. A bad path alone reports the path
// rule, an empty source_id then takes precedence, and an oversized message beats both. So message
// is checked before source_id, which is checked before logical_path.
TEST(OutcomeValidation, ErrorOutcomeUsesErrorRules) {
  SourceErrorV1 error{SourceErrorCodeV1::source_changed, "changed", "src-1", "a.md"};
  EXPECT_EQ(text_of(validate_tool_outcome(error)), "");
  error.logical_path = "a/../b";
  EXPECT_EQ(text_of(validate_tool_outcome(error)),
            "logical_path must be a relative slash-separated path with no empty, '.', '..', "
            "drive-letter, or backslash component");
  error.source_id = "";
  EXPECT_EQ(text_of(validate_tool_outcome(error)),
            "source_id must be 1..=64 bytes of ASCII letters, digits, '.', '_', ':', or '-'");
  error.message = std::string(1025, 'm');
  EXPECT_EQ(text_of(validate_tool_outcome(error)), "message must be 1..=1024 bytes");
}

}  // namespace
}  // namespace orvel::plexa::source
