#include "src/tamsy/connect/tool_message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test/support/frame_builders.h"

namespace orvel::tamsy {
namespace {

using namespace plexa::source;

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
  const auto message = tool_outcome_message("call-1", read_result("# Today\n"), {});
  EXPECT_EQ(message.role, SourceJobRoleV1::tool);
  EXPECT_EQ(message.call_id, "call-1");
  EXPECT_EQ(message.content,
            R"({"result":{"protocol_version":1,"call_id":"call-1","source_id":"src-1","revision_id":"rev-1",)"
            R"("logical_path":"notes/today.md","content_hash":")" +
                std::string(test_support::kDigest) +
                R"(","truncated":false,"payload":{"text":"# Today\n"}},"evidence":[]})");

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
  EXPECT_EQ(tool_outcome_message("call-9", error, {test_support::make_evidence()}).content,
            R"({"error":{"code":"source_tool_denied","message":"git.diff is not served by this source's adapter",)"
            R"("source_id":"src-1"},"evidence":[]})");
}

TEST(ToolOutcomeMessage, CarriesTheEvidenceOfItsOwnCallOnlyInRunOrder) {
  SourceEvidenceRecordV1 other = test_support::make_evidence("ev-other");
  other.call_id = "call-0";
  SourceEvidenceRecordV1 first = test_support::make_evidence("ev-1");
  SourceEvidenceRecordV1 second = test_support::make_evidence("ev-2");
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
  const std::size_t overhead = tool_outcome_message("call-1", read_result(""), {}).content.size();
  const auto exact = tool_outcome_message("call-1", read_result(std::string(kMessageContentLimit - overhead, 'a')), {});
  EXPECT_EQ(exact.content.size(), 98'304u);
  EXPECT_THAT(exact.content, ::testing::StartsWith(R"({"result":)"));

  const auto over = tool_outcome_message("call-1", read_result(std::string(kMessageContentLimit - overhead + 1, 'a')), {});
  EXPECT_EQ(over.content,
            R"({"error":{"code":"source_budget_exhausted","message":"that result is too large to return in one turn; ask for less"}})");
  EXPECT_EQ(over.call_id, "call-1");
}

TEST(MakeJobMessage, ContentIsNeverEmptyNorOverTheBound) {
  EXPECT_EQ(make_job_message(SourceJobRoleV1::assistant, "", std::nullopt).content, " ");
  EXPECT_EQ(make_job_message(SourceJobRoleV1::assistant, std::string(98'304, 'a'), std::nullopt).content.size(), 98'304u);
  // A three-byte character at bytes 98,303 to 98,305 (from 1) is left out whole.
  const std::string text = std::string(98'302, 'a') + "\xe2\x82\xac" + "tail";
  const auto cut = make_job_message(SourceJobRoleV1::tool, text, "call-1");
  EXPECT_EQ(cut.content, std::string(98'302, 'a'));
  EXPECT_EQ(cut.call_id, "call-1");
}

}  // namespace
}  // namespace orvel::tamsy
