/*
 * Tests the map phase that precedes a job's first model turn. For each granted source, a map of
 * its readable files is sent as a tool message before "Begin.". A "kb map" progress line with that
 * message's size and sha256 comes before the ack. The tests fix the message order and text, and
 * the cutting of a map to its bound. That bound is the least of the session's kb_map setting, the
 * dispatch's single-read budget and a per-message content bound. They also cover the errors when
 * no map fits or the pseudo call is refused, the exact-size edge, and that concurrent jobs share
 * one walk. Every reviewer answers at once, so only the first turn is examined.
 */
#include <atomic>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/tamsy/connect/job.h"
#include "src/tamsy/connect/kb_map.h"
#include "src/tamsy/connect/test/job_host.h"

namespace orvel::tamsy {
namespace {

using namespace testing;
using namespace plexa::source;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Footer expected verbatim after a whole listing, as the src-notes message check shows.
constexpr std::string_view kGuidance =
    "\n"
    "This map is complete for what it shows, so do not re-derive it with source.list.\n"
    "Go straight to source.search and source.read, and use source.list only for a subtree this map marks as "
    "elided.\n"
    "Non-text attachments are not listed here. Use source.list to see them (it returns them marked "
    "readable:false).\n";

// The reviewer answers at once: the tests look at the first turn only.
const Model kAnswerAtOnce = [](const SourceJobModelTurnV1& turn) -> std::vector<JobInboxItem> {
  return {answer(turn, "{}")};
};

// Header that the src-notes map starts with. Its length sets the bounds in the error cases below.
std::string notes_header() {
  return "Map of source src-notes (\"notes\"): the listing your first source.list of it would return. The source "
         "tools still serve anything it leaves out.\n";
}

// Enough notes with long names that their whole map is over 120,000 bytes.
void write_many_notes(const TempTree& tree) {
  for (int i = 0; i < 2'000; ++i)
    tree.write("notes/archive/a-rather-long-note-name-to-fill-the-map-" + std::to_string(i) + ".md", "x");
}

TEST(MapPhase, EachGrantedSourceIsMappedBeforeTheFirstTurnAndReportedBeforeTheAck) {
  JobBench bench;
  // 32,768 bytes is room enough for both small maps whole.
  bench.session->kb_map = 32'768;
  TempTree docs;
  docs.write("guide.md", "read me\n");
  bench.attach("src-docs", "docs", docs.root());
  SourceCapabilityClaimsV1 claims = test_support::make_claims();
  // src-notes is granted before src-docs, yet the messages below come in id order, src-docs first.
  claims.source_revisions = {{"src-notes", test_support::kRevisionId}, {"src-docs", test_support::kRevisionId}};
  HostLog log = bench.run({{bench.dispatch(claims), kAnswerAtOnce}});

  const auto turns = log.turns();
  ASSERT_FALSE(turns.empty());
  const auto& messages = turns[0].messages;
  ASSERT_EQ(messages.size(), 3u);
  // In byte order of the source ids, then "Begin.".
  EXPECT_EQ(messages[0].role, SourceJobRoleV1::tool);
  // The call id comes from kb_map_call_id over the job and source, so each map message can be
  // matched to its source.
  EXPECT_EQ(messages[0].call_id, kb_map_call_id(test_support::kJobId, "src-docs"));
  EXPECT_THAT(messages[0].content, StartsWith("Map of source src-docs (\"docs\"): "));
  EXPECT_THAT(messages[0].content, HasSubstr("\n.  (1 files)\n  guide.md\n"));
  EXPECT_EQ(messages[1].role, SourceJobRoleV1::tool);
  EXPECT_EQ(messages[1].call_id, kb_map_call_id(test_support::kJobId, "src-notes"));
  EXPECT_EQ(messages[1].content, notes_header() +
                                     "## Knowledge base map\n"
                                     "2 readable text files, 2 directories, 38 bytes.\n"
                                     "\n"
                                     ".  (0 files)\n"
                                     "notes/  (2 files)\n"
                                     "  notes/ideas.md\n"
                                     "  notes/today.md\n" +
                                     std::string(kGuidance));
  EXPECT_EQ(messages[2].role, SourceJobRoleV1::user);
  EXPECT_EQ(messages[2].content, "Begin.");

  // The expected line is built from the message text itself, so its byte count and digest cover
  // exactly what the model received.
  auto line = [&](const std::string& name, const std::string& id, const std::string& text) {
    return "kb map  " + name + " (" + id + ")  " + std::to_string(text.size()) + " bytes  sha256 " +
           sha256_hex(text) + "\n";
  };
  const std::vector<std::string> summary = log.summary();
  ASSERT_GE(summary.size(), 4u);
  // Both map lines come before "ack dispatched", and the reviewing line comes after it.
  EXPECT_THAT(std::vector<std::string>(summary.begin(), summary.begin() + 4),
              ElementsAre(line("docs", "src-docs", messages[0].content),
                          line("notes", "src-notes", messages[1].content), "ack dispatched",
                          "  reviewing docs and notes\n"));
}

TEST(MapPhase, TheMessageKeepsToTheSmallestOfTheFourBounds) {
  struct Case {
    std::string name;
    std::uint64_t kb_map;
    std::uint64_t max_single_read;
    std::uint64_t bound;
  };
  // In each case a different bound is the smallest. The third case shows the per-message content
  // bound is 98,304 bytes even though both other settings allow more.
  const std::vector<Case> cases = {
      {"--kb-map without a value", 32'768, 256 * 1024, 32'768},
      {"the dispatch's single read", 1'000'000, 20'000, 20'000},
      {"the bound of a message's content", 1'000'000, 500'000, 98'304},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobBench bench;
    write_many_notes(bench.sources);
    bench.session->kb_map = c.kb_map;
    SourceCapabilityClaimsV1 claims = test_support::make_claims();
    claims.budget.max_single_read_bytes = c.max_single_read;
    HostLog log = bench.run({{bench.dispatch(claims), kAnswerAtOnce}});
    const auto turns = log.turns();
    ASSERT_FALSE(turns.empty());
    const std::string& map = turns[0].messages[0].content;
    EXPECT_LE(map.size(), c.bound);
    // Cut among the file lines, close to the bound.
    EXPECT_GT(map.size(), c.bound - 300);
    EXPECT_NE(map.find("more readable files under notes/archive/"), std::string::npos);
  }
}

TEST(MapPhase, AMapThatCannotBeMadeEndsTheJobBeforeItsAck) {
  const std::string header = notes_header();
  struct Case {
    std::string name;
    std::uint64_t kb_map;
    std::vector<SourceToolNameV1> allowed_tools;
    SourceErrorCodeV1 code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"only the header is over the bound", 10, {}, SourceErrorCodeV1::source_budget_exhausted,
       "the knowledge-base map needs " + std::to_string(header.size()) +
           " bytes, more than this run's 10-byte bound for one message"},
      {"the header fits, the map's frame does not", header.size() + 100, {}, SourceErrorCodeV1::source_budget_exhausted,
       "the knowledge-base map could not be rendered: budget 100 is smaller than the 433-byte map frame"},
      {"the pseudo call is refused", 32'768, {SourceToolNameV1::source_read}, SourceErrorCodeV1::source_tool_denied,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobBench bench;
    bench.session->kb_map = c.kb_map;
    SourceCapabilityClaimsV1 claims = test_support::make_claims();
    if (!c.allowed_tools.empty()) claims.allowed_tools = c.allowed_tools;
    HostLog log = bench.run({{bench.dispatch(claims), kAnswerAtOnce}});
    const auto errors = log.frames<SourceJobErrorV1>();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].error.code, c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(errors[0].error.message, c.message);
    }
    // Every map failure names src-notes, the source whose map could not be made.
    EXPECT_EQ(errors[0].error.source_id, "src-notes");
    EXPECT_EQ(log.summary().back(), "  could not finish after 0 lookups\n");
    // No turn is sent, and the failed line counts zero lookups.
    EXPECT_TRUE(log.turns().empty());
  }
}

TEST(MapPhase, AMessageOfExactlyTheBoundIsWholeAndOneByteLessIsElided) {
  std::string whole;
  {
    JobBench bench;
    bench.session->kb_map = 32'768;
    // The first run measures the whole map under a generous bound.
    whole = bench.run({{bench.dispatch(), kAnswerAtOnce}}).turns().at(0).messages.at(0).content;
  }
  JobBench exact;
  exact.session->kb_map = whole.size();
  // A bound equal to the map's size keeps it whole, so the bound is inclusive.
  EXPECT_EQ(exact.run({{exact.dispatch(), kAnswerAtOnce}}).turns().at(0).messages.at(0).content, whole);
  JobBench less;
  less.session->kb_map = whole.size() - 1;
  const std::string cut = less.run({{less.dispatch(), kAnswerAtOnce}}).turns().at(0).messages.at(0).content;
  EXPECT_LT(cut.size(), whole.size());
  // One byte less forces a cut, marked by a "more directories" trailer.
  EXPECT_NE(cut.find("more directories"), std::string::npos);
}

TEST(MapPhase, TwoJobsDispatchedTogetherShareOneWalkWithinTheirOwnBounds) {
  JobBench bench;
  write_many_notes(bench.sources);
  bench.session->kb_map = 1'000'000;
  std::atomic<int> walks{0};
  // The hook counts listings of the root (an empty logical path). Each walk starts there once.
  bench.file_system->on_list = [&](std::string_view logical) {
    if (logical.empty()) ++walks;
  };
  SourceCapabilityClaimsV1 small = test_support::make_claims();
  small.budget.max_single_read_bytes = 5'000;
  HostLog log = bench.run({{bench.dispatch(test_support::make_claims(), "job-big"), kAnswerAtOnce},
                           {bench.dispatch(small, "job-small"), kAnswerAtOnce}});
  // The grant checks list nothing; only the map's walk does.
  EXPECT_EQ(walks, 1);
  const auto big = log.turns(1);
  const auto little = log.turns(2);
  ASSERT_FALSE(big.empty());
  ASSERT_FALSE(little.empty());
  // The large job is held by the 98,304-byte message bound because kb_map is larger. The small job
  // is held by its own 5,000-byte read budget. Both are cut close under their bound from the one
  // shared walk.
  EXPECT_LE(big[0].messages[0].content.size(), 98'304u);
  EXPECT_GT(big[0].messages[0].content.size(), 90'000u);
  EXPECT_LE(little[0].messages[0].content.size(), 5'000u);
  EXPECT_GT(little[0].messages[0].content.size(), 4'000u);
}

}  // namespace
}  // namespace orvel::tamsy
