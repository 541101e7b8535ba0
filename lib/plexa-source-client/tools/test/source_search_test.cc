#include "lib/plexa-source-client/tools/source_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "lib/plexa-source-client/test/support/git_sandbox.h"
#include "lib/plexa-source-client/test/support/on_blocking_pool.h"
#include "lib/plexa-source-client/tools/content.h"
#include "lib/plexa-source-client/tools/test/tool_support.h"
#include "lib/plexa-source-client/tools/tool_dispatch.h"

namespace orvel::source_client {
namespace {

using namespace plexa::source;

/// A directory source whose calls may return as many matches as a call can
/// ask for.
struct SearchSource : testing::ToolSource {
  SearchSource() {
    evidence_ids.clear();
    for (int i = 0; i < 500; ++i) evidence_ids.push_back("ev" + std::to_string(i));
  }
};

using Hit = std::pair<std::string, std::uint32_t>;

SourceSearchArgumentsV1 search(std::string query, std::uint32_t limit = 500,
                               std::optional<std::string> filter = std::nullopt) {
  return {std::move(query), std::move(filter), limit};
}

const std::vector<SourceEvidenceRecordV1>& matches_of(const ToolOutput& out) {
  return std::get<SourceMatchesPayloadV1>(out.result.payload).matches;
}

std::vector<Hit> hits(const ToolOutput& out) {
  std::vector<Hit> h;
  for (const auto& m : matches_of(out)) h.emplace_back(m.logical_path, m.location.start_line);
  return h;
}

std::string lines_of(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

TEST(SourceSearch, KeepsTheSmallestMatchesAndContinuesAfterTheLastOne) {
  SearchSource source;
  source.tree.write("b.md", "x\ny\nhit b\n");
  const std::string a = "hit one\n2\n3\n4\n5\n6\n7\n8\nhit nine\n";
  source.tree.write("a.md", a);

  auto first = tool_source_search(source.context(), search("hit", 2), std::nullopt);
  ASSERT_TRUE(first.ok()) << first.error().error.message;
  EXPECT_EQ(hits(*first), (std::vector<Hit>{{"a.md", 1}, {"a.md", 9}}));
  ASSERT_TRUE(first->result.truncated);
  ASSERT_TRUE(first->result.continuation.has_value());
  const auto& m = matches_of(*first);
  EXPECT_EQ(m[0].payload, "hit one");
  EXPECT_EQ(m[0].evidence_id, "ev0");
  EXPECT_EQ(m[1].evidence_id, "ev1");
  EXPECT_EQ(m[0].content_hash, content_hash(a));
  EXPECT_EQ(m[0].location, (SourceLocationV1{1, 1}));
  EXPECT_EQ(first->evidence, m);
  EXPECT_EQ(first->returned_bytes, std::string("hit one").size() + std::string("hit nine").size());
  EXPECT_FALSE(first->result.logical_path.has_value());

  auto next = tool_source_search(source.context(), search("hit", 2), first->result.continuation);
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(hits(*next), (std::vector<Hit>{{"b.md", 3}}));
  EXPECT_FALSE(next->result.truncated);
  EXPECT_FALSE(next->result.continuation.has_value());

  // A token stays redeemable and resumes at the same point.
  auto again = tool_source_search(source.context(), search("hit", 2), first->result.continuation);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(hits(*again), hits(*next));
}

// Names chosen so that the walk's order (a directory's entries by name,
// each directory before the names after it) differs from the byte order of
// the whole paths, with names the protocol cannot carry among them.
std::vector<Hit> write_paging_tree(const testing::TempTree& tree) {
  const std::vector<std::string> names = {"a.md", "a/b.md", "a-b.md", "a/c/d.md", "A.md", "\xc3\xa9.md", "z.md",
                                          "a\\b.md", "c:notes.md", "ab.md"};
  std::vector<Hit> expected;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::vector<std::string> lines;
    for (std::size_t l = 1; l <= i + 2; ++l) lines.push_back(l % 2 ? "match " + std::to_string(l) : "other");
    tree.write(names[i], lines_of(lines));
    if (names[i] == "a\\b.md" || names[i] == "c:notes.md") continue;
    for (std::uint32_t l = 1; l <= i + 2; l += 2) expected.emplace_back(names[i], l);
  }
  // 25 matching lines: only the first 20 ever come back.
  tree.write("m.md", lines_of(std::vector<std::string>(25, "match")));
  for (std::uint32_t l = 1; l <= 20; ++l) expected.emplace_back("m.md", l);
  std::sort(expected.begin(), expected.end());
  return expected;
}

TEST(SourceSearch, PagesComeInPathThenLineOrderAndNeverCarryRefusedNames) {
  // Few enough pages per run that the fixed random source's tokens, which
  // repeat after 16, stay apart.
  for (std::uint32_t limit : {3u, 7u, 100u}) {
    SearchSource source;
    const std::vector<Hit> expected = write_paging_tree(source.tree);
    std::vector<Hit> all;
    std::optional<std::string> token;
    int calls = 0;
    do {
      auto page = tool_source_search(source.context(), search("match", limit), token);
      ASSERT_TRUE(page.ok()) << page.error().error.message;
      const std::vector<Hit> got = hits(*page);
      ASSERT_LE(got.size(), limit);
      all.insert(all.end(), got.begin(), got.end());
      token = page->result.continuation;
      EXPECT_EQ(page->result.truncated, token.has_value());
      ASSERT_LT(++calls, 16);
    } while (token);
    EXPECT_EQ(all, expected) << "limit " << limit;
  }
}

/// A match as a page returns it.
struct Quoted {
  std::string path;
  std::uint32_t line;
  std::string text;
  std::string hash;
  bool operator==(const Quoted&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Quoted& q) { return os << q.path << ":" << q.line << ":" << q.text; }

/// Forty files in directories whose walk order differs from the byte order
/// of their paths, with up to 25 matching lines each, and what a search for
/// "hit" must return over all its pages, worked out apart from the search:
/// files by the bytes of their paths, each file's first 20 matching lines.
std::vector<Quoted> write_wide_tree(const testing::TempTree& tree) {
  const char* const dirs[] = {"p/", "p-q/", "p/r/", "", "p.q/"};
  std::vector<Quoted> expected;
  for (int i = 0; i < 40; ++i) {
    const std::string path = std::string(dirs[i % 5]) + "f" + std::to_string(i) + ".md";
    const int hits = i % 13 == 0 ? 25 : i * 7 % 9;
    std::string text;
    std::vector<Quoted> mine;
    for (int l = 1; l <= 2 * hits + 1; ++l) {
      const std::string line = l % 2 == 0 ? "hit " + std::to_string(i) + " " + std::to_string(l) : "quiet";
      text += line + "\n";
      if (l % 2 == 0 && mine.size() < 20) mine.push_back({path, static_cast<std::uint32_t>(l), line, ""});
    }
    tree.write(path, text);
    for (Quoted& q : mine) q.hash = content_hash(text);
    expected.insert(expected.end(), mine.begin(), mine.end());
  }
  std::stable_sort(expected.begin(), expected.end(), [](const Quoted& a, const Quoted& b) { return a.path < b.path; });
  return expected;
}

// Files searched on several threads at once, finishing in any order, give
// the pages a single thread gives: the same matches, in order, with each
// continuation resuming exactly after the last match returned.
TEST(SourceSearch, PagesSharedOutOverLanesAreTheSequentialPages) {
  struct Case {
    std::uint32_t limit;
    std::size_t lanes;
  };
  // At most 15 pages per run, so that the fixed random source's tokens
  // stay apart; a call returns at most the run's 100 results.
  for (const Case c : {Case{17, 1}, Case{17, 4}, Case{40, 6}, Case{500, 3}}) {
    SCOPED_TRACE(::testing::Message() << "limit " << c.limit << ", lanes " << c.lanes);
    SearchSource source;
    source.lanes = c.lanes;
    const std::vector<Quoted> expected = write_wide_tree(source.tree);
    std::vector<Quoted> all;
    std::optional<std::string> token;
    do {
      auto page = testing::on_blocking_pool(
          [&] { return tool_source_search(source.context(), search("hit", c.limit), token); });
      ASSERT_TRUE(page.ok()) << page.error().error.message;
      const std::size_t before = all.size();
      for (const auto& m : matches_of(*page))
        all.push_back({m.logical_path, m.location.start_line, m.payload, m.content_hash});
      ASSERT_EQ(all.size() - before,
                std::min<std::size_t>({c.limit, source.limits.max_results, expected.size() - before}));
      token = page->result.continuation;
      EXPECT_EQ(page->result.truncated, all.size() < expected.size());
    } while (token);
    EXPECT_EQ(all, expected);
  }
}

TEST(SourceSearch, QuotesTheLineWithoutItsEndingAndCutOnACharacter) {
  SearchSource source;
  // 2,047 ASCII bytes, then a character whose bytes straddle byte 2,048.
  const std::string prefix = "hit" + std::string(2044, 'x');
  source.tree.write("cut.md", prefix + "\xe2\x82\xac" + std::string(2950, 'y') + "\n");
  source.tree.write("crlf.md", "hit crlf\r\n");
  source.tree.write("last.md", "no\nhit without a final line feed");
  auto out = tool_source_search(source.context(), search("hit"), std::nullopt);
  ASSERT_TRUE(out.ok());
  const auto& m = matches_of(*out);
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].payload, "hit crlf");
  EXPECT_EQ(m[1].payload, prefix);
  EXPECT_EQ(m[2].payload, "hit without a final line feed");
  EXPECT_EQ(m[2].location.start_line, 2u);
}

TEST(SourceSearch, SkipsWhatIsNotTextWithoutRefusing) {
  SearchSource source;
  source.tree.write("binary.md", std::string("hit\n\0\n", 6));
  source.tree.write("late-zero.md", "hit\n" + std::string(20000, 'x') + std::string("\0\n", 2));
  source.tree.write("latin1.md", "hit \xe9t\xe9\n");
  source.tree.write("big.md", "hit\n" + std::string(5000, 'x'));
  // A zero byte past the first 64 KiB stops the file at its line.
  source.tree.write("stops.md", "hit early\n" + std::string(70000, 'x') + "\nhit" + std::string("\0", 1) + "\nhit late\n");
  source.tree.write("id.pem", "hit\n-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  source.tree.write("cert.pem", "hit\n-----BEGIN CERTIFICATE-----\n");
  source.limits.readable_bound = 4096 * 32;
  source.tree.write("big.md", "hit\n" + std::string(source.limits.readable_bound, 'x'));
  auto out = tool_source_search(source.context(), search("hit"), std::nullopt);
  ASSERT_TRUE(out.ok()) << out.error().error.message;
  EXPECT_EQ(hits(*out), (std::vector<Hit>{{"cert.pem", 1}, {"stops.md", 1}}));
}

TEST(SourceSearch, RefusesWhatDoesNotCompile) {
  SearchSource source;
  struct Row {
    SourceSearchArgumentsV1 arguments;
    std::string message;
  };
  for (const Row& row : {Row{search("("), "the search query is not a valid pattern"},
                         Row{search("a\nb"), "the search query is not a valid pattern"},
                         Row{search("a", 5, "[a"), "the search path filter is not a valid glob"}}) {
    auto out = tool_source_search(source.context(), row.arguments, std::nullopt);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().error.message, row.message);
    EXPECT_EQ(out.error().error.code, SourceErrorCodeV1::source_tool_denied);
    EXPECT_EQ(out.error().error.source_id, "src-1");
    EXPECT_FALSE(out.error().error.logical_path.has_value());
    EXPECT_FALSE(out.error().category.has_value());
  }
}

TEST(SourceSearch, PathFilterMatchesTheWholePath) {
  SearchSource source;
  source.tree.write("notes.md", "hit\n");
  source.tree.write("daily/notes.md", "hit\n");
  source.tree.write("daily/notes.txt", "hit\n");
  struct Row {
    std::string filter;
    std::vector<Hit> expected;
  };
  for (const Row& row : {Row{"*.md", {{"notes.md", 1}}},
                         Row{"**/*.md", {{"daily/notes.md", 1}, {"notes.md", 1}}},
                         Row{"daily/*", {{"daily/notes.md", 1}, {"daily/notes.txt", 1}}}}) {
    auto out = tool_source_search(source.context(), search("hit", 500, row.filter), std::nullopt);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(hits(*out), row.expected) << row.filter;
  }
}

TEST(SourceSearch, StartsFromTheBeginningOnTokensItCannotUse) {
  SearchSource source;
  source.tree.write("a.md", "hit\nhit\n");
  const ToolCallContext context = source.context();
  const std::string read_token =
      issue_continuation(context.continuations, context.random_source, ReadOffsetState{"a.md", 2});
  for (const std::string& token : {std::string("not-a-token"), read_token}) {
    auto out = tool_source_search(source.context(), search("hit"), token);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(hits(*out), (std::vector<Hit>{{"a.md", 1}, {"a.md", 2}}));
  }
}

TEST(SourceSearch, ACallWithoutEvidenceIdsReturnsNothingAndIsNotTruncated) {
  SearchSource source;
  source.tree.write("a.md", "hit\n");
  source.evidence_ids.clear();
  auto out = tool_source_search(source.context(), search("hit"), std::nullopt);
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(matches_of(*out).empty());
  EXPECT_FALSE(out->result.truncated);
}

TEST(SourceSearch, ACancelledRunEndsTheCall) {
  for (std::size_t lanes : {1, 4}) {
    SCOPED_TRACE(lanes);
    SearchSource source;
    source.lanes = lanes;
    source.tree.write("a.md", "hit\n");
    source.cancelled = true;
    auto out = testing::on_blocking_pool([&] { return tool_source_search(source.context(), search("hit"), std::nullopt); });
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().error.message, "this run was cancelled");
    EXPECT_EQ(out.error().error.code, SourceErrorCodeV1::source_client_disconnected);
  }
}

TEST(SourceSearch, AFileThatChangesDuringTheRunIsRefusedTheSecondTime) {
  SearchSource source;
  source.tree.write("a.md", "hit\n");
  source.tree.write("b.md", "quiet\n");
  ASSERT_TRUE(tool_source_search(source.context(), search("hit"), std::nullopt).ok());
  // Only files with a returned match are recorded.
  source.tree.write("b.md", "hit now\n");
  ASSERT_TRUE(tool_source_search(source.context(), search("hit"), std::nullopt).ok());
  source.tree.write("a.md", "hit again\n");
  auto out = tool_source_search(source.context(), search("hit"), std::nullopt);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().error.code, SourceErrorCodeV1::source_changed);
  EXPECT_EQ(out.error().error.logical_path, "a.md");
  EXPECT_EQ(out.error().error.source_id, "src-1");
}

TEST(SourceSearch, ReadsThePinnedCommitOfAGitSource) {
  SearchSource source;
  testing::GitSandbox git;
  git.ok(source.tree.root(), {"init", "-q"});
  source.tree.write("notes.md", "hit committed\n");
  git.ok(source.tree.root(), {"add", "."});
  git.ok(source.tree.root(), {"commit", "-q", "-m", "one"});
  source.tree.write("notes.md", "hit committed\nhit added after the pin\n");
  source.tree.write("new.md", "hit untracked\n");

  auto repo = GitRepository::open(source.tree.root());
  ASSERT_TRUE(repo.ok());
  auto head = head_commit(*repo);
  ASSERT_TRUE(head.ok());
  source.pin = PinnedGitRevision{source.tree.root(), source.tree.root(), {"git.pinned", {}, {}, {}, *head}};

  SourceToolCallV1 call;
  call.call_id = "call-1";
  call.source_id = "src-1";
  call.arguments = search("hit");
  auto out = dispatch_tool_call(source.context(), call);
  ASSERT_TRUE(out.ok()) << out.error().error.message;
  EXPECT_EQ(hits(*out), (std::vector<Hit>{{"notes.md", 1}}));
  EXPECT_EQ(matches_of(*out)[0].content_hash, content_hash("hit committed\n"));
}

// Trees that each name one subtree four times, down to an empty tree: a
// search of the pinned commit finds no file to return, and stops at four
// times the walk's bound of examined entries instead of looking at them all.
TEST(SourceSearch, APinnedTreeBombIsRefusedAtTheExaminedBound) {
  SearchSource source;
  testing::GitSandbox git;
  git.ok(source.tree.root(), {"init", "-q"});
  std::string tree = git.ok(source.tree.root(), {"mktree"}, "");
  for (int level = 0; level < 6; ++level) {
    tree.erase(tree.find_last_not_of('\n') + 1);
    std::string listing;
    for (const char* name : {"a", "b", "c", "d"}) listing += "040000 tree " + tree + "\t" + name + "\n";
    tree = git.ok(source.tree.root(), {"mktree"}, listing);
  }
  tree.erase(tree.find_last_not_of('\n') + 1);
  std::string commit = git.ok(source.tree.root(), {"commit-tree", tree, "-m", "bomb"});
  commit.erase(commit.find_last_not_of('\n') + 1);
  git.ok(source.tree.root(), {"update-ref", "HEAD", commit});
  auto repo = GitRepository::open(source.tree.root());
  ASSERT_TRUE(repo.ok());
  auto head = head_commit(*repo);
  ASSERT_TRUE(head.ok());
  source.pin = PinnedGitRevision{source.tree.root(), source.tree.root(), {"git.pinned", {}, {}, {}, *head}};
  source.limits.max_walk_entries = 100;

  auto out = tool_source_search(source.context(), search("hit"), std::nullopt);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().error.code, SourceErrorCodeV1::source_budget_exhausted);
  EXPECT_EQ(out.error().error.message,
            "this call would examine more than 400 entries; narrow the prefix, the depth, or the path filter");
}

}  // namespace
}  // namespace orvel::source_client
