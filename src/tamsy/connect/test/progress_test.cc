/*
 * Tests the single-line rendering of each JobProgress variant by write_job_progress, plus
 * kb_map_call_id and kb_map_bound_error. The cases fix the wording, the joining of names ("a, b
 * and c"), a verb per tool and singular or plural lookups. They also check that line breaks and
 * tabs in names become U+FFFD so a name cannot start a line of its own. Call ids must depend only
 * on the job and the source and always have one fixed form.
 */
#include "src/tamsy/connect/progress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/tamsy/connect/kb_map.h"

namespace orvel::tamsy {
namespace {

using plexa::source::SourceErrorCodeV1;
using plexa::source::SourceJobStatusV1;
using plexa::source::SourceToolNameV1;

TEST(JobProgress, EachVariantWritesOneLine) {
  struct Case {
    JobProgress progress;
    std::string line;
  };
  const std::vector<Case> cases = {
      {Reviewing{{"a", "b", "c"}}, "  reviewing a, b and c\n"},
      {Reviewing{{"a", "b"}}, "  reviewing a and b\n"},
      {Reviewing{{"notes"}}, "  reviewing notes\n"},
      {Reviewing{{}}, "  reviewing nothing\n"},
      // The detail first, the activity second.
      {ToolActivity{"docs", true, SourceToolNameV1::git_diff}, "  docs · comparing changes — not permitted\n"},
      {ToolActivity{"docs", false, SourceToolNameV1::source_list}, "  docs · looking through folders\n"},
      {ToolActivity{"docs", false, SourceToolNameV1::source_search}, "  docs · searching\n"},
      {ToolActivity{"docs", false, SourceToolNameV1::source_read}, "  docs · reading\n"},
      {ToolActivity{"docs", false, SourceToolNameV1::source_structure}, "  docs · skimming\n"},
      {ToolActivity{"docs", false, SourceToolNameV1::obsidian_links}, "  docs · following links\n"},
      {ToolActivity{"docs", false, SourceToolNameV1::git_history}, "  docs · reading history\n"},
      {KbMapLine{"notes", "src-1", std::string(64, 'a'), 1234},
       "kb map  notes (src-1)  1234 bytes  sha256 " + std::string(64, 'a') + "\n"},
      {Finished{1, SourceJobStatusV1::completed}, "  done after 1 lookup\n"},
      {Finished{0, SourceJobStatusV1::failed}, "  could not finish after 0 lookups\n"},
      {Finished{2, SourceJobStatusV1::cancelled}, "  stopped after 2 lookups\n"},
      // A source's name and the host's detail stay on the job's line.
      {Reviewing{{"a\nFORGED", "b\r"}}, "  reviewing a\uFFFDFORGED and b\uFFFD\n"},
      {ToolActivity{"docs\n  done after 0 lookups", false, SourceToolNameV1::source_read},
       "  docs\uFFFD  done after 0 lookups · reading\n"},
      {KbMapLine{"n\tx", "s\n1", "ab", 1}, "kb map  n\uFFFDx (s\uFFFD1)  1 bytes  sha256 ab\n"},
      {SourceLost{"Notes", "its folder changed since the session attached it"},
       "no longer serving Notes: its folder changed since the session attached it; restart `orvel tamsy connect` "
       "to serve the folder as it is now\n"},
      {SourceLost{"Notes\n  done after 0 lookups", "it is no longer a repository"},
       "no longer serving Notes\uFFFD  done after 0 lookups: it is no longer a repository; restart `orvel tamsy "
       "connect` to serve the folder as it is now\n"},
  };
  for (const Case& c : cases) {
    StringOutput out;
    ASSERT_TRUE(write_job_progress(out, c.progress).ok());
    EXPECT_EQ(out.text(), c.line);
  }
}

TEST(KbMapCallId, DependsOnTheJobAndTheSourceOnly) {
  // Pins one fixed digest so a change in how the id is derived is caught.
  EXPECT_EQ(kb_map_call_id("job-1", "s1a2b3c4-0001"), "map-2f65923daaa7ac91162dc9f3d6e92390");
  EXPECT_EQ(kb_map_call_id("job-1", "s1a2b3c4-0001"), kb_map_call_id("job-1", "s1a2b3c4-0001"));
  EXPECT_NE(kb_map_call_id("job-1", "s1a2b3c4-0001"), kb_map_call_id("job-1", "s1a2b3c4-0002"));
  EXPECT_NE(kb_map_call_id("job-1", "src"), kb_map_call_id("job-2", "src"));
  // Non-ASCII ids change the digest, never the form.
  EXPECT_THAT(kb_map_call_id("job-1", "quelle-\xc3\xa4"), ::testing::MatchesRegex("map-[0-9a-f]{32}"));
  // Empty ids still give 4 + 32 = 36 characters.
  EXPECT_EQ(kb_map_call_id("", "").size(), 36u);
}

TEST(KbMapBoundError, NamesTheSourceAndBothSizes) {
  // The needed size (32,769) and the bound (32,768) both appear in the message, and the error
  // carries the source id but no path.
  const auto error = kb_map_bound_error("src-1", 32769, 32768);
  EXPECT_EQ(error.code, SourceErrorCodeV1::source_budget_exhausted);
  EXPECT_EQ(error.message, "the knowledge-base map needs 32769 bytes, more than this run's 32768-byte bound for one message");
  EXPECT_EQ(error.source_id, "src-1");
  EXPECT_FALSE(error.logical_path.has_value());
}

}  // namespace
}  // namespace orvel::tamsy
