/*
 * Tests the knowledge-base map renderer against exact expected text and budgets, and tests the
 * reserve arithmetic it relies on. map_text builds each expected map from the heading, a totals
 * line, a body and the fixed guidance, and the whole map is compared. render records any error and
 * returns an empty string, so the comparisons still run. The byte thresholds in the cases follow
 * from the measured lengths of these lines, so changing any wording moves them.
 */
#include "lib/plexa-kb-map/render_map.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/plexa-kb-map/reserve.h"

namespace orvel::kb_map {
namespace {

using ::testing::HasSubstr;

// The test below pins this text at 304 bytes. With the 22-byte heading it makes kFixedMapBytes
// 326, which is the base of every threshold in this file.
constexpr std::string_view kGuidance =
    "\n"
    "This map is complete for what it shows, so do not re-derive it with source.list.\n"
    "Go straight to source.search and source.read, and use source.list only for a subtree this map marks as "
    "elided.\n"
    "Non-text attachments are not listed here. Use source.list to see them (it returns them marked "
    "readable:false).\n";

// Directories carry zero bytes. Only files add to the byte total in the totals line.
MapEntry dir(std::string path) { return {std::move(path), 0, true}; }
MapEntry file(std::string path, std::uint64_t bytes = 0) { return {std::move(path), bytes, false}; }

std::string map_text(std::string_view totals, std::string_view body) {
  return "## Knowledge base map\n" + std::string(totals) + std::string(body) + std::string(kGuidance);
}

// On failure the EXPECT records the error message. The empty string keeps the caller's comparison
// from dereferencing a failed result.
std::string render(const std::vector<MapEntry>& entries, std::uint64_t budget) {
  auto map = render_map(entries, budget);
  EXPECT_TRUE(map.ok()) << map.error().message();
  return map.ok() ? *map : std::string();
}

TEST(RenderMap, TheFixedTextIsTheFrameConstant) {
  // With no entries the root still counts as one directory and gets its own line.
  const std::string empty = render({}, 1'000);
  EXPECT_EQ(empty,
            "## Knowledge base map\n"
            "0 readable text files, 1 directories, 0 bytes.\n"
            "\n"
            ".  (0 files)\n" +
                std::string(kGuidance));
  EXPECT_EQ(kGuidance.size(), 304u);
  // 22 is the length of the heading line with its line feed.
  EXPECT_EQ(kFixedMapBytes, 22u + kGuidance.size());
}

TEST(RenderMap, AMapThatFitsShowsEveryLineAndNoElision) {
  // Input order is not the output order; the root's line comes first even
  // though "-draft" sorts before ".".
  const std::vector<MapEntry> entries = {file("top.md", 5),    dir("docs"),        file("docs/b.md", 20),
                                         dir("-draft"),        file("docs/a.md", 10), dir("docs/empty"),
                                         dir("lone/deeper")};
  // The 5 directories are the root plus the four dir entries. The 35 bytes are 5 + 20 + 10. lone
  // has no entry of its own and gets no line.
  const std::string totals = "3 readable text files, 5 directories, 35 bytes.\n\n";
  const std::string full = map_text(totals,
                                    ".  (1 files)\n"
                                    "-draft/  (0 files)\n"
                                    "docs/  (2 files)\n"
                                    "docs/empty/  (0 files)\n"
                                    "lone/deeper/  (0 files)\n"
                                    "  docs/a.md\n"
                                    "  docs/b.md\n"
                                    "  top.md\n");
  // The budget is inclusive: a map exactly the budget's size is rendered whole.
  EXPECT_EQ(render(entries, full.size()), full);
  EXPECT_EQ(render(entries, 1 << 20), full);

  // One byte less and the map no longer fits: elision lines take over.
  const std::string cut = render(entries, full.size() - 1);
  EXPECT_LE(cut.size(), full.size() - 1);
  EXPECT_THAT(cut, HasSubstr("more directories"));
}

// Thirty files in the root, in "-draft" (which sorts before the root's
// ".") and in "docs"; every line the same length, so that the thresholds
// below follow from the line and elision lengths alone.
std::vector<MapEntry> three_folders() {
  std::vector<MapEntry> entries = {dir("docs"), dir("-draft")};
  for (int i = 0; i < 30; ++i) {
    // Zero-padding gives every name the same length, so each file line costs the same and byte
    // order matches numeric order.
    const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    entries.push_back(file("r" + n + ".md"));
    entries.push_back(file("docs/e" + n + ".md"));
    entries.push_back(file("-draft/d" + n + ".md"));
  }
  return entries;
}

TEST(RenderMap, ShowsTheLongestPrefixThatLeavesRoomForItsElisionLines) {
  // These are 49 bytes with both line feeds. outside_body is what every case spends before its
  // body.
  const std::string totals = "90 readable text files, 3 directories, 0 bytes.\n\n";
  const std::uint64_t outside_body = kFixedMapBytes + totals.size();
  const std::string root_files = "... 30 more readable files in the root directory (call source.list with prefix \"\").\n";
  const std::string draft_files = "... 30 more readable files under -draft/ (call source.list with prefix \"-draft\").\n";
  const std::string docs_files = "... 30 more readable files under docs/ (call source.list with prefix \"docs\").\n";
  const std::string all_directories = ".  (30 files)\n-draft/  (30 files)\ndocs/  (30 files)\n";
  struct Case {
    std::uint64_t body_space;
    std::string body;
  };
  // 156 = 14 for the root line + 58 for the directories line for 2 + 84 for the root files line.
  // One byte less leaves only the 58-byte line for 3. 258 = 14 + 20 for the -draft line + 58 + 82
  // for the draft files line + 84.
  const std::vector<Case> cases = {
      // The frame itself: no line fits beside the elision lines.
      {58, "... 3 more directories (call source.list with prefix \"\").\n"},
      {155, "... 3 more directories (call source.list with prefix \"\").\n"},
      {156, ".  (30 files)\n... 2 more directories (call source.list with prefix \"\").\n" + root_files},
      {257, ".  (30 files)\n... 2 more directories (call source.list with prefix \"\").\n" + root_files},
      {258, ".  (30 files)\n-draft/  (30 files)\n... 1 more directories (call source.list with prefix \"\").\n" +
                draft_files + root_files},
      // Every directory shown: no directories line, and the pending files in
      // byte order of their directory, the root at the place of ".".
      {296, all_directories + draft_files + root_files + docs_files},
      {343, all_directories + "  -draft/d00.md\n  -draft/d01.md\n" +
                "... 28 more readable files under -draft/ (call source.list with prefix \"-draft\").\n" + root_files +
                docs_files},
      {344, all_directories + "  -draft/d00.md\n  -draft/d01.md\n  -draft/d02.md\n" +
                "... 27 more readable files under -draft/ (call source.list with prefix \"-draft\").\n" + root_files +
                docs_files},
  };
  // 296 = 258 + 18 for the docs line + 78 for its files line - 58 for the directories line that
  // goes away. Each draft file line costs 16 bytes, and going from 30 to 27 pending keeps the
  // count two digits long. So a third file needs 296 + 48 = 344, and at 343 two files are shown.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body_space);
    const std::string map = render(three_folders(), outside_body + c.body_space);
    EXPECT_EQ(map, map_text(totals, c.body));
    // The map may fall short of its budget, as at 343 where it is 15 bytes under, but it never
    // goes over.
    EXPECT_LE(map.size(), outside_body + c.body_space);
  }
}

TEST(RenderMap, NeverExceedsTheBudgetAndShowsMoreAsItGrows) {
  const std::vector<MapEntry> entries = three_folders();
  // 433 is the smallest budget these entries render in: the fixed text, the 49-byte totals line
  // and the 58-byte directories line for 3.
  const std::uint64_t frame = kFixedMapBytes + 49 + 58;
  std::size_t shown_before = 0;
  for (std::uint64_t budget = frame; budget < frame + 1'400; ++budget) {
    const std::string map = render(entries, budget);
    ASSERT_LE(map.size(), budget);
    std::size_t shown = 0;
    // This counts shown file lines, the only lines that start with two spaces.
    for (std::size_t at = map.find("\n  "); at != std::string::npos; at = map.find("\n  ", at + 1)) ++shown;
    ASSERT_GE(shown, shown_before) << budget;
    shown_before = shown;
  }
  // By the end of the loop all 90 files fit.
  EXPECT_EQ(shown_before, 90u);
}

TEST(RenderMap, RefusesInputInValidationOrder) {
  const std::uint64_t big = 1 << 20;
  struct Case {
    std::string name;
    std::vector<MapEntry> entries;
    std::uint64_t budget;
    std::string error;
  };
  // Each case trips more than one check, so the expected message shows which check runs first.
  const std::vector<Case> cases = {
      {"a file named for the root", {file("a"), file(".")}, big,
       "map entry . names the package root, which the renderer adds itself"},
      {"an empty path", {dir(""), dir("a"), dir("a")}, big,
       "map entry  names the package root, which the renderer adds itself"},
      {"a file and a directory of one path", {file("docs"), dir("docs")}, big,
       "map entry docs appears more than once"},
      {"the smallest duplicate, before a missing parent", {file("x/y"), file("b"), file("b"), dir("a"), dir("a")},
       big, "map entry a appears more than once"},
      {"a file without its parent", {file("a/b.md"), dir("a/b")}, big,
       "map file a/b.md has no directory entry for its parent a"},
      {"the first missing parent in input order, before the frame", {file("z/1"), file("a/1")}, 0,
       "map file z/1 has no directory entry for its parent z"},
      {"a byte total past 2^64 - 1",
       {file("a", std::numeric_limits<std::uint64_t>::max()), file("b", 0), file("c", 1)}, big,
       "map byte total overflows u64 at file c"},
      // 326 + the totals line (48) + the directories line for 1 (58).
      {"one byte below the frame", {}, 431, "budget 431 is smaller than the 432-byte map frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto map = render_map(c.entries, c.budget);
    ASSERT_FALSE(map.ok());
    EXPECT_EQ(map.error().message(), c.error);
  }
}

TEST(RenderMap, AcceptsWhatNeedsNoParentAndABudgetOfExactlyTheFrame) {
  // A directory needs no entry for its parent, and a single file of the largest size does not
  // overflow the total.
  EXPECT_TRUE(render_map({dir("a/b"), file("a/b/c.md", std::numeric_limits<std::uint64_t>::max())}, 1 << 20).ok());
  // With the frame as budget, an empty map still fits whole.
  EXPECT_EQ(render({}, 432), map_text("0 readable text files, 1 directories, 0 bytes.\n\n", ".  (0 files)\n"));
}

TEST(ReserveArithmetic, TracksTheElisionLinesTheBodyWouldEndWith) {
  const std::string d2 = directories_elision_line(2);
  const std::string d1 = directories_elision_line(1);
  const std::string docs3 = files_elision_line("docs", 3);
  // The last hidden directory's line disappears with it; an empty directory
  // adds no files line.
  EXPECT_EQ(elision_line_cost(2, d2.size(), "docs", 3), d1.size() + docs3.size());
  // With hidden at 1 the directories line goes away and nothing replaces it, so the reserve drops
  // to 0.
  EXPECT_EQ(elision_line_cost(1, d1.size(), "empty", 0), 0u);
  // Going from 10 to 9 pending files shortens the line by a digit; the last
  // file removes it.
  PendingFiles pending = {{"docs", 10}, {".", 1}};
  const std::uint64_t both = files_elision_line("docs", 10).size() + files_elision_line(".", 1).size();
  // Going from 10 pending files to 9 drops one digit, which is one byte.
  EXPECT_EQ(reserve_map_budget(pending, both, "docs"), both - 1);
  // "." has one pending file, so its line is removed and only docs' line remains.
  EXPECT_EQ(reserve_map_budget(pending, both, "."), files_elision_line("docs", 10).size());
}

}  // namespace
}  // namespace orvel::kb_map
