/*
 * Table-driven tests that pin the exact error text each tool-protocol validator returns, and so
 * which rule is reported when several are broken. Each case gives a value, or bends one field of a
 * valid base, and expects the text of the first rule that fails, with "" for success. Argument
 * cases run through both the arguments and the call validator, and budget cases through both the
 * budget and the policy validator, so the outer checks are shown to pass the inner text on
 * unchanged. The transcript and correlation tests break fields one at a time and leave the earlier
 * breaks in place, so each new text reveals an earlier position in the check order.
 */
#include <gtest/gtest.h>

#include <functional>

#include "lib/plexa-protocol/source/policy.h"
#include "lib/plexa-protocol/source/tool.h"
#include "lib/plexa-protocol/test/fixtures.h"

namespace orvel::plexa::source {
namespace {

using namespace testing;

// Shared tail of every path-rule message; only the field name in front differs, "prefix" for a
// list and "logical_path" for the other tools.
constexpr const char* kPathTail =
    " must be a relative slash-separated path with no empty, '.', '..', drive-letter, or "
    "backslash component";
// Expected text for a bad path in read, structure, links and history arguments.
const std::string kLogicalPath = std::string("logical_path") + kPathTail;

struct ArgumentsCase {
  const char* name;
  SourceToolArgumentsV1 arguments;
  std::string want;
};

class ArgumentsValidation : public ::testing::TestWithParam<ArgumentsCase> {};
TEST_P(ArgumentsValidation, FirstBrokenRule) {
  // The Status text is compared whole, so both the exact message and the empty text on success are
  // pinned.
  EXPECT_EQ(text_of(validate_tool_arguments(GetParam().arguments)), GetParam().want);
  // A call passes its arguments' text up unchanged.
  EXPECT_EQ(text_of(validate_tool_call(call(GetParam().arguments))), GetParam().want);
}

using List = SourceListArgumentsV1;
using Search = SourceSearchArgumentsV1;
using Read = SourceReadArgumentsV1;
using Structure = SourceStructureArgumentsV1;
using Links = ObsidianLinksArgumentsV1;
using Diff = GitDiffArgumentsV1;
using History = GitHistoryArgumentsV1;
using Loc = SourceLocationV1;
using Bytes = SourceByteRangeV1;
// No links case fails on direction, so all of them share one value and only the other fields
// decide.
constexpr auto kBoth = SourceLinkDirectionV1::both;
// Identifier messages put this tail after their byte bound, as in "base must be 1..=128" +
// kIdTail.
const std::string kIdTail = " bytes of ASCII letters, digits, '.', '_', ':', or '-'";

// Order matters in several rows: read_both_even_if_lines_bad has a 0 start line yet reports the
// both-ranges rule, diff_nothing_before_limit has limit 0 yet reports the missing range, and
// links_path reports the empty path before its zero limit. Bounds count bytes: 200 copies of a
// three-byte sequence are 600 bytes, over the 512 query limit. A line range may span one line
// (5..5), but a byte range must be non-empty (10..10 fails, 10..11 passes).
INSTANTIATE_TEST_SUITE_P(
    Tool, ArgumentsValidation,
    ::testing::Values(
        ArgumentsCase{"list_root", List{std::nullopt, 1, 1}, ""},
        ArgumentsCase{"list_max", List{"docs", 32, 500}, ""},
        ArgumentsCase{"list_empty_prefix", List{"", 1, 1}, std::string("prefix") + kPathTail},
        ArgumentsCase{"list_depth_0", List{std::nullopt, 0, 0}, "depth must be within 1..=32"},
        ArgumentsCase{"list_depth_33", List{std::nullopt, 33, 1}, "depth must be within 1..=32"},
        ArgumentsCase{"list_limit_0", List{std::nullopt, 1, 0}, "limit must be within 1..=500"},
        ArgumentsCase{"list_limit_501", List{std::nullopt, 1, 501}, "limit must be within 1..=500"},
        ArgumentsCase{"search_ok", Search{std::string(512, 'q'), std::string(256, '*'), 500}, ""},
        ArgumentsCase{"search_513", Search{std::string(513, 'q'), std::nullopt, 1}, "query must be 1..=512 bytes"},
        ArgumentsCase{"search_empty", Search{"", std::nullopt, 1}, "query must be 1..=512 bytes"},
        ArgumentsCase{"search_600_bytes_200_chars", Search{[] { std::string s; for (int i = 0; i < 200; ++i) s += "\xe2\x82\xac"; return s; }(), std::nullopt, 1}, "query must be 1..=512 bytes"},
        ArgumentsCase{"search_filter_empty", Search{"q", "", 1}, "path_filter must be 1..=256 bytes"},
        ArgumentsCase{"search_filter_257", Search{"q", std::string(257, '*'), 1}, "path_filter must be 1..=256 bytes"},
        ArgumentsCase{"search_limit", Search{"q", std::nullopt, 501}, "limit must be within 1..=500"},
        ArgumentsCase{"read_whole", Read{"a.md", std::nullopt, std::nullopt}, ""},
        ArgumentsCase{"read_path", Read{"/a.md", std::nullopt, std::nullopt}, kLogicalPath},
        ArgumentsCase{"read_both_even_if_lines_bad", Read{"a.md", Loc{0, 0}, Bytes{1, 2}}, "a read names a line range or a byte range, never both"},
        ArgumentsCase{"read_lines_5_5", Read{"a.md", Loc{5, 5}, std::nullopt}, ""},
        ArgumentsCase{"read_lines_5_4", Read{"a.md", Loc{5, 4}, std::nullopt}, "location.end_line must not precede location.start_line"},
        ArgumentsCase{"read_lines_0_3", Read{"a.md", Loc{0, 3}, std::nullopt}, "location.start_line must be 1-based"},
        ArgumentsCase{"read_bytes_10_10", Read{"a.md", std::nullopt, Bytes{10, 10}}, "bytes.end_byte must be greater than bytes.start_byte"},
        ArgumentsCase{"read_bytes_10_11", Read{"a.md", std::nullopt, Bytes{10, 11}}, ""},
        ArgumentsCase{"structure_path", Structure{"a/./b"}, kLogicalPath},
        ArgumentsCase{"links_ok", Links{"a.md", "blk-1", kBoth, 500}, ""},
        ArgumentsCase{"links_path", Links{"", std::nullopt, kBoth, 0}, kLogicalPath},
        ArgumentsCase{"links_block", Links{"a.md", "^b", kBoth, 0}, "block_id must be 1..=64" + kIdTail},
        ArgumentsCase{"links_limit", Links{"a.md", std::nullopt, kBoth, 0}, "limit must be within 1..=500"},
        ArgumentsCase{"diff_head_only", Diff{std::nullopt, "main", std::nullopt, false, 10}, ""},
        ArgumentsCase{"diff_flag_only", Diff{std::nullopt, std::nullopt, std::nullopt, true, 10}, ""},
        ArgumentsCase{"diff_commit_id", Diff{std::string(40, 'f'), std::nullopt, std::nullopt, false, 10}, ""},
        ArgumentsCase{"diff_nothing", Diff{std::nullopt, std::nullopt, std::nullopt, false, 10}, "git.diff needs a base/head range or the frozen dirty patch"},
        ArgumentsCase{"diff_nothing_before_limit", Diff{std::nullopt, std::nullopt, std::nullopt, false, 0}, "git.diff needs a base/head range or the frozen dirty patch"},
        ArgumentsCase{"diff_base_tilde", Diff{"HEAD~1", std::nullopt, std::nullopt, false, 10}, "base must be 1..=128" + kIdTail},
        ArgumentsCase{"diff_base_remote", Diff{"origin/main", std::nullopt, std::nullopt, false, 10}, "base must be 1..=128" + kIdTail},
        ArgumentsCase{"diff_head", Diff{"a", std::string(129, 'h'), std::nullopt, false, 10}, "head must be 1..=128" + kIdTail},
        ArgumentsCase{"diff_filter", Diff{"a", std::nullopt, "", false, 10}, "path_filter must be 1..=256 bytes"},
        ArgumentsCase{"diff_limit", Diff{"a", std::nullopt, std::nullopt, false, 501}, "limit must be within 1..=500"},
        ArgumentsCase{"history_path", History{"a\\b", 1}, kLogicalPath},
        ArgumentsCase{"history_limit", History{"a", 0}, "limit must be within 1..=500"}),
    [](const auto& info) { return std::string(info.param.name); });

struct CallCase {
  const char* name;
  std::function<void(SourceToolCallV1&)> bend;
  std::string want;
};
class CallValidation : public ::testing::TestWithParam<CallCase> {};
TEST_P(CallValidation, FirstBrokenRule) {
  // The base call has search arguments and two distinct evidence ids, so it passes; because search
  // needs ids, clearing them is a failing case.
  SourceToolCallV1 c = call(Search{"needle", std::nullopt, 10}, {"e1", "e2"});
  GetParam().bend(c);
  EXPECT_EQ(text_of(validate_tool_call(c)), GetParam().want);
}

// Builds n distinct, well-formed ids "e0".."e(n-1)", so only the count rule can fail; ids(3) gives
// e0, e1, e2.
std::vector<std::string> ids(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("e" + std::to_string(i));
  return out;
}

// The rows fix the order: protocol_version before call_id (the version row also blanks call_id),
// arguments before evidence ids, each id's format before duplicates ("b/c" is reported though "a"
// repeats), and the 500-entry cap even for list, which needs no ids. An absent continuation
// passes, but a present one must be 1..=4096 bytes, so "" fails.
INSTANTIATE_TEST_SUITE_P(
    Tool, CallValidation,
    ::testing::Values(
        CallCase{"valid", [](auto&) {}, ""},
        CallCase{"version", [](auto& c) { c.protocol_version = 2; c.call_id = ""; }, "protocol_version must be 1"},
        CallCase{"call_id", [](auto& c) { c.call_id = std::string(65, 'c'); }, "call_id must be 1..=64" + kIdTail},
        CallCase{"source_id", [](auto& c) { c.source_id = ""; }, "source_id must be 1..=64" + kIdTail},
        CallCase{"revision_id", [](auto& c) { c.revision_id = "a b"; }, "revision_id must be 1..=128" + kIdTail},
        CallCase{"arguments_before_ids", [](auto& c) { c.arguments = Search{"", std::nullopt, 1}; c.evidence_ids = {"x", "x"}; }, "query must be 1..=512 bytes"},
        CallCase{"500_ids", [](auto& c) { c.evidence_ids = ids(500); }, ""},
        CallCase{"501_ids", [](auto& c) { c.evidence_ids = ids(501); }, "evidence_ids must contain at most 500 entries"},
        CallCase{"501_ids_list_too", [](auto& c) { c.arguments = List{std::nullopt, 1, 1}; c.evidence_ids = ids(501); }, "evidence_ids must contain at most 500 entries"},
        CallCase{"search_without_ids", [](auto& c) { c.evidence_ids = {}; }, "evidence_ids must be supplied for source.search"},
        CallCase{"diff_without_ids", [](auto& c) { c.arguments = Diff{"a", std::nullopt, std::nullopt, false, 1}; c.evidence_ids = {}; }, "evidence_ids must be supplied for git.diff"},
        CallCase{"list_without_ids", [](auto& c) { c.arguments = List{std::nullopt, 1, 1}; c.evidence_ids = {}; }, ""},
        CallCase{"duplicate_ids", [](auto& c) { c.evidence_ids = {"a", "b", "a"}; }, "evidence_ids must not contain duplicates"},
        CallCase{"bad_id_before_duplicate", [](auto& c) { c.evidence_ids = {"a", "b/c", "a"}; }, "evidence_ids must be 1..=64" + kIdTail},
        CallCase{"continuation_4096", [](auto& c) { c.continuation = std::string(4096, 'k'); }, ""},
        CallCase{"continuation_4097", [](auto& c) { c.continuation = std::string(4097, 'k'); }, "continuation must be 1..=4096 bytes"},
        CallCase{"continuation_empty", [](auto& c) { c.continuation = ""; }, "continuation must be 1..=4096 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each break keeps the earlier ones: the outcome error appears while completed_at is still
// "later", and the version error while the outcome is still bad, so the call is checked first,
// then the outcome, then the times.
TEST(TranscriptValidation, ChecksCallOutcomeThenTimes) {
  SourceToolTranscriptEntryV1 entry{list_call(), text_result(), "2026-03-01T10:00:05Z",
                                    "2026-03-01T10:00:01Z"};
  EXPECT_EQ(text_of(validate_transcript_entry(entry)), "") << "completion may precede the start";

  auto bent = entry;
  // An offset of "+00:00" is UTC, yet it fails, because the rule demands the literal 'Z'.
  bent.started_at = "2026-03-01T10:00:05+00:00";
  EXPECT_EQ(text_of(validate_transcript_entry(bent)),
            "started_at must be an RFC 3339 UTC timestamp ending in 'Z'");
  bent.completed_at = "later";
  bent.started_at = entry.started_at;
  EXPECT_EQ(text_of(validate_transcript_entry(bent)),
            "completed_at must be an RFC 3339 UTC timestamp ending in 'Z'");
  // An error outcome fails on its own empty message, reported although completed_at is still bad.
  bent.outcome = SourceErrorV1{SourceErrorCodeV1::source_tool_denied, "", std::nullopt, std::nullopt};
  EXPECT_EQ(text_of(validate_transcript_entry(bent)), "message must be 1..=1024 bytes");
  bent.call.protocol_version = 2;
  EXPECT_EQ(text_of(validate_transcript_entry(bent)), "protocol_version must be 1");
}

struct BudgetCase {
  const char* name;
  std::function<void(SourceToolBudgetV1&)> bend;
  std::string want;
};
class BudgetValidation : public ::testing::TestWithParam<BudgetCase> {};
TEST_P(BudgetValidation, FirstBrokenRule) {
  SourceToolBudgetV1 b = budget();
  GetParam().bend(b);
  EXPECT_EQ(text_of(validate_tool_budget(b)), GetParam().want);
  // The one-tool allowed list passes its own checks, so the policy validator can only return the
  // budget's text.
  EXPECT_EQ(text_of(validate_tool_policy({SourceToolNameV1::source_read}, b)), GetParam().want);
}
// Each field passes at its maximum (all_max) and fails at zero or one above. Fields are checked
// before the cross-field rule, so calls_before_relation reports max_tool_calls; all_zero shows
// max_tool_calls is checked first. max_single_read_bytes may equal max_returned_bytes but not
// exceed it.
INSTANTIATE_TEST_SUITE_P(
    Policy, BudgetValidation,
    ::testing::Values(
        BudgetCase{"valid", [](auto&) {}, ""},
        BudgetCase{"all_max", [](auto& b) { b = {1000, 67108864, 67108864, 500, 3600}; }, ""},
        BudgetCase{"all_zero", [](auto& b) { b = {}; }, "max_tool_calls must be within 1..=1000"},
        BudgetCase{"calls_before_relation", [](auto& b) { b.max_tool_calls = 0; b.max_single_read_bytes = b.max_returned_bytes + 1; }, "max_tool_calls must be within 1..=1000"},
        BudgetCase{"calls_1001", [](auto& b) { b.max_tool_calls = 1001; }, "max_tool_calls must be within 1..=1000"},
        BudgetCase{"returned_over", [](auto& b) { b.max_returned_bytes = 67108865; }, "max_returned_bytes must be within 1..=67108864"},
        BudgetCase{"single_zero", [](auto& b) { b.max_single_read_bytes = 0; }, "max_single_read_bytes must be within 1..=67108864"},
        BudgetCase{"results_501", [](auto& b) { b.max_results_per_call = 501; }, "max_results_per_call must be within 1..=500"},
        BudgetCase{"seconds_3601", [](auto& b) { b.max_client_wall_clock_seconds = 3601; }, "max_client_wall_clock_seconds must be within 1..=3600"},
        BudgetCase{"single_equals_returned", [](auto& b) { b.max_single_read_bytes = b.max_returned_bytes; }, ""},
        BudgetCase{"single_over_returned", [](auto& b) { b.max_single_read_bytes = b.max_returned_bytes + 1; }, "max_single_read_bytes must not exceed max_returned_bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// An all-zero budget breaks every budget rule, so any budget text here would mean the tool list
// was not checked first.
TEST(PolicyValidation, ToolListBeforeBudget) {
  SourceToolBudgetV1 broken{};
  EXPECT_EQ(text_of(validate_tool_policy({}, broken)), "allowed_tools must name at least one tool");
  EXPECT_EQ(text_of(validate_tool_policy(
                {SourceToolNameV1::source_read, SourceToolNameV1::git_diff, SourceToolNameV1::source_read},
                broken)),
            "allowed_tools must not contain duplicates");
  std::vector<SourceToolNameV1> all;
  // Casts 0 through 6 to the tool enum, giving seven distinct names that, with a valid budget,
  // pass.
  for (int i = 0; i < 7; ++i) all.push_back(static_cast<SourceToolNameV1>(i));
  EXPECT_EQ(text_of(validate_tool_policy(SourceToolPolicyV1{all, budget()})), "");
}

// Each break keeps the earlier ones, so the reported field moves forward: quorum_id is checked
// before veltrin_run_id, which is checked before attempt_id. The last field holds 4294967295u, the
// largest 32-bit unsigned value, and still passes.
TEST(CorrelationValidation, IdentifiersInOrderSlotFree) {
  SourceJobCorrelationV1 c{"q-1", "run-1", "att-1", 4294967295u};
  EXPECT_EQ(text_of(validate_job_correlation(c)), "");
  c.attempt_id = "";
  EXPECT_EQ(text_of(validate_job_correlation(c)), "attempt_id must be 1..=64" + kIdTail);
  c.veltrin_run_id = std::string(65, 'r');
  EXPECT_EQ(text_of(validate_job_correlation(c)), "veltrin_run_id must be 1..=64" + kIdTail);
  c.quorum_id = "q 1";
  EXPECT_EQ(text_of(validate_job_correlation(c)), "quorum_id must be 1..=64" + kIdTail);
}

struct MessageCase {
  const char* name;
  SourceJobMessageV1 message;
  std::string want;
};
class MessageValidation : public ::testing::TestWithParam<MessageCase> {};
TEST_P(MessageValidation, FirstBrokenRule) {
  EXPECT_EQ(text_of(validate_job_message(GetParam().message)), GetParam().want);
}
using Role = SourceJobRoleV1;
// Repeats one three-byte sequence n times, so the byte length is 3n: 40000 copies make 120000
// bytes, over the 98304 bound though only 40000 characters.
std::string three_byte_chars(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "\xe2\x82\xac";
  return s;
}
// Content length comes first: an empty tool message with no call_id reports content. Then the role
// rule: a tool message needs a call_id and no other role may carry one, and only a tool's call_id
// is held to the identifier format, so "not an id!" on a user message reports the role rule.
INSTANTIATE_TEST_SUITE_P(
    Policy, MessageValidation,
    ::testing::Values(
        MessageCase{"user", {Role::user, "hi", std::nullopt}, ""},
        MessageCase{"tool", {Role::tool, "{}", "c1"}, ""},
        MessageCase{"content_max", {Role::system, std::string(98304, 'x'), std::nullopt}, ""},
        MessageCase{"content_empty_first", {Role::tool, "", std::nullopt}, "content must be 1..=98304 bytes"},
        MessageCase{"content_bytes_not_chars", {Role::user, three_byte_chars(40000), std::nullopt}, "content must be 1..=98304 bytes"},
        MessageCase{"tool_without_call", {Role::tool, "x", std::nullopt}, "a tool message must name the call_id it answers"},
        MessageCase{"user_with_call", {Role::user, "x", "not an id!"}, "only a tool message may carry a call_id"},
        MessageCase{"assistant_with_call", {Role::assistant, "x", "c1"}, "only a tool message may carry a call_id"},
        MessageCase{"tool_bad_call", {Role::tool, "x", "c 1"}, "call_id must be 1..=64" + kIdTail}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvel::plexa::source
