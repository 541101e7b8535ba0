#include "lib/plexa-source-client/tools/source_list.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/plexa-source-client/test/support/git_sandbox.h"
#include "lib/plexa-source-client/tools/test/tool_support.h"

namespace orvel::source_client {
namespace {

using namespace plexa::source;
using testing::ToolSource;

SourceListArgumentsV1 list(std::uint32_t limit, std::uint32_t depth = 8,
                           std::optional<std::string> prefix = std::nullopt) {
  return {std::move(prefix), depth, limit};
}

const std::vector<SourceEntryV1>& entries_of(const ToolOutput& output) {
  return std::get<SourceEntriesPayloadV1>(output.result.payload).entries;
}

std::vector<std::string> paths_of(const ToolOutput& output) {
  std::vector<std::string> out;
  for (const SourceEntryV1& e : entries_of(output)) out.push_back(e.logical_path);
  return out;
}

/// Every page of a listing, following its tokens.
std::vector<std::vector<std::string>> pages(ToolSource& s, const SourceListArgumentsV1& args) {
  std::vector<std::vector<std::string>> out;
  std::optional<std::string> token;
  do {
    auto page = tool_source_list(s.context(), args, token);
    EXPECT_TRUE(page.ok()) << page.error().error.message;
    if (!page.ok() || out.size() > 20) break;
    out.push_back(paths_of(*page));
    EXPECT_EQ(page->result.truncated, page->result.continuation.has_value());
    EXPECT_EQ(page->returned_bytes, 0u);
    token = page->result.continuation;
  } while (token);
  return out;
}

TEST(SourceList, PagesAreExactAndResumable) {
  ToolSource s;
  for (int i = 12; i >= 1; --i) s.tree.write((i < 10 ? "a0" : "a") + std::to_string(i), "x");
  using Pages = std::vector<std::vector<std::string>>;
  EXPECT_EQ(pages(s, list(5)), (Pages{{"a01", "a02", "a03", "a04", "a05"},
                                      {"a06", "a07", "a08", "a09", "a10"},
                                      {"a11", "a12"}}));
  EXPECT_EQ(pages(s, list(12)).size(), 1u) << "exactly L entries: no continuation";
  s.limits.max_results = 6;
  EXPECT_EQ(pages(s, list(100)).front().size(), 6u) << "the run's limit caps the call's";
}

TEST(SourceList, PagesFollowPathOrderNotWalkOrder) {
  ToolSource s;
  // The walk visits b/ before its contents and "b" sorts before "b-c" and
  // "b/x"; byte order puts "b-c" (0x2d) before "b/x" (0x2f).
  s.tree.write("b/x", "x");
  s.tree.write("b-c", "x");
  s.tree.write("a", "x");
  s.tree.write("\xc3\xa9", "x");  // é sorts after every ASCII name
  using Pages = std::vector<std::vector<std::string>>;
  EXPECT_EQ(pages(s, list(2)), (Pages{{"a", "b"}, {"b-c", "b/x"}, {"\xc3\xa9"}}));
}

TEST(SourceList, NamesTheProtocolCannotCarryAreLeftOutAndPagesStayExact) {
  ToolSource s;
  s.tree.write("a\\b.md", "x");
  s.tree.write("c:notes.md", "x");
  s.tree.write("sub/c:ok.md", "x");  // a colon below the root is fine
  for (const char* n : {"a.md", "b.md", "c.md", "d.md"}) s.tree.write(n, "x");
  using Pages = std::vector<std::vector<std::string>>;
  EXPECT_EQ(pages(s, list(2)), (Pages{{"a.md", "b.md"}, {"c.md", "d.md"}, {"sub", "sub/c:ok.md"}}));
}

TEST(SourceList, MarksEntriesReadableByKindSizeAndExtension) {
  ToolSource s;
  s.limits.readable_bound = 10;
  s.tree.write("photo.PNG", "x");
  s.tree.write("archive.tar.gz", "x");
  s.tree.write(".png", "x");
  s.tree.write("Makefile", "x");
  s.tree.write("bound.md", std::string(10, 'a'));
  s.tree.write("over.md", std::string(11, 'a'));
  s.tree.write("dir/inner.md", "x");
  auto page = tool_source_list(s.context(), list(100, 1), std::nullopt);
  ASSERT_TRUE(page.ok());
  std::vector<std::tuple<std::string, SourceEntryKindV1, std::uint64_t, bool>> got;
  for (const SourceEntryV1& e : entries_of(*page)) got.emplace_back(e.logical_path, e.kind, e.byte_size, e.readable);
  using K = SourceEntryKindV1;
  EXPECT_EQ(got, (decltype(got){{".png", K::file, 1, true},
                                {"Makefile", K::file, 1, true},
                                {"archive.tar.gz", K::file, 1, false},
                                {"bound.md", K::file, 10, true},
                                {"dir", K::directory, 0, false},
                                {"over.md", K::file, 11, false},
                                {"photo.PNG", K::file, 1, false}}));
}

TEST(SourceList, TokensFromOtherToolsAndPrefixes) {
  ToolSource s;
  for (const char* n : {"n/a.md", "n/b.md", "n/c.md", "top.md"}) s.tree.write(n, "x");
  s.tree.write("n/b.md.link-target", "x");
  const std::string read_token = issue_continuation(s.continuations, s.random, ReadOffsetState{"n/a.md", 3});
  const std::string search_token = issue_continuation(s.continuations, s.random, CursorState{"n/a.md", 7});
  struct Case {
    const char* why;
    std::optional<std::string> token;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"a read token lists from the start", read_token, {"n/a.md", "n/b.md", "n/b.md.link-target", "n/c.md"}},
      {"an unknown token lists from the start", "feedface", {"n/a.md", "n/b.md", "n/b.md.link-target", "n/c.md"}},
      {"a search cursor lists after its path", search_token, {"n/b.md", "n/b.md.link-target", "n/c.md"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto page = tool_source_list(s.context(), list(10, 1, "n"), c.token);
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(paths_of(*page), c.paths);
  }
  auto file = tool_source_list(s.context(), list(10, 1, "top.md"), std::nullopt);
  ASSERT_TRUE(file.ok()) << "a prefix naming a file lists quietly nothing";
  EXPECT_TRUE(entries_of(*file).empty());
  auto missing = tool_source_list(s.context(), list(10, 1, "nope"), std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().error.code, SourceErrorCodeV1::source_tool_denied);
}

TEST(SourceList, AWalkBeyondItsBoundIsRefused) {
  ToolSource s;
  for (const char* n : {"a", "b", "c"}) s.tree.write(n, "x");
  s.limits.max_walk_entries = 2;
  auto page = tool_source_list(s.context(), list(10), std::nullopt);
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(page.error().error.message,
            "this call would examine more than 2 entries; narrow the prefix, the depth, or the path filter");
}

TEST(SourceList, AGitSourceListsThePinnedTree) {
  ToolSource s;
  testing::GitSandbox git;
  git.ok(s.tree.root(), {"init", "-q", "-b", "main", "."});
  s.tree.write("a.md", "12345");
  s.tree.write("d/b.md", "x");
  git.ok(s.tree.root(), {"add", "-A"});
  git.ok(s.tree.root(), {"commit", "-q", "-m", "c"});
  s.tree.write("a.md", "much longer now");
  s.tree.write("new.md", "x");
  auto repo = GitRepository::open(s.tree.root());
  ASSERT_TRUE(repo.ok());
  s.pin = PinnedGitRevision{s.tree.root(), s.tree.root(), GitRevisionPin{"git.x", {}, {}, {}, *head_commit(*repo)}};
  auto page = tool_source_list(s.context(), list(10), std::nullopt);
  ASSERT_TRUE(page.ok()) << page.error().error.message;
  EXPECT_EQ(paths_of(*page), (std::vector<std::string>{"a.md", "d", "d/b.md"}));
  EXPECT_EQ(entries_of(*page)[0].byte_size, 5u) << "the blob's size, not the file on disk";
}

}  // namespace
}  // namespace orvel::source_client
