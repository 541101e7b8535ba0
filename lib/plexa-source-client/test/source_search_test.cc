#include "lib/plexa-source-client/source_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "lib/plexa-source-client/content.h"
#include "lib/plexa-source-client/test/support/git_sandbox.h"
#include "lib/plexa-source-client/test/support/temp_tree.h"
#include "lib/plexa-source-client/test/tool_run_support.h"

namespace orvel::source_client {
namespace {

using namespace plexa::source;
using testing::TempTree;
using testing::ToolRun;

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
  TempTree tree;
  tree.write("b.md", "x\ny\nhit b\n");
  const std::string a = "hit one\n2\n3\n4\n5\n6\n7\n8\nhit nine\n";
  tree.write("a.md", a);
  ToolRun run(tree.root());

  auto first = tool_source_search(run.context(), search("hit", 2), std::nullopt);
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

  auto next = tool_source_search(run.context(), search("hit", 2), first->result.continuation);
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(hits(*next), (std::vector<Hit>{{"b.md", 3}}));
  EXPECT_FALSE(next->result.truncated);
  EXPECT_FALSE(next->result.continuation.has_value());

  // A token stays redeemable and resumes at the same point.
  auto again = tool_source_search(run.context(), search("hit", 2), first->result.continuation);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(hits(*again), hits(*next));
}

// Names chosen so that the walk's order (a directory's entries by name,
// each directory before the names after it) differs from the byte order of
// the whole paths, with names the protocol cannot carry among them.
TEST(SourceSearch, PagesComeInPathThenLineOrderAndNeverCarryRefusedNames) {
  TempTree tree;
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
  std::vector<std::string> many(25, "match");
  tree.write("m.md", lines_of(many));
  for (std::uint32_t l = 1; l <= 20; ++l) expected.emplace_back("m.md", l);
  std::sort(expected.begin(), expected.end());

  for (std::uint32_t limit : {1u, 3u, 7u, 500u}) {
    ToolRun run(tree.root());
    std::vector<Hit> all;
    std::optional<std::string> token;
    int calls = 0;
    do {
      auto page = tool_source_search(run.context(), search("match", limit), token);
      ASSERT_TRUE(page.ok()) << page.error().error.message;
      const std::vector<Hit> got = hits(*page);
      ASSERT_LE(got.size(), limit);
      all.insert(all.end(), got.begin(), got.end());
      token = page->result.continuation;
      EXPECT_EQ(page->result.truncated, token.has_value());
      ASSERT_LT(++calls, 100);
    } while (token);
    EXPECT_EQ(all, expected) << "limit " << limit;
  }
}

TEST(SourceSearch, QuotesTheLineWithoutItsEndingAndCutOnACharacter) {
  TempTree tree;
  // 2,047 ASCII bytes, then a character whose bytes straddle byte 2,048.
  const std::string prefix = "hit" + std::string(2044, 'x');
  tree.write("cut.md", prefix + "\xe2\x82\xac" + std::string(2950, 'y') + "\n");
  tree.write("crlf.md", "hit crlf\r\n");
  tree.write("last.md", "no\nhit without a final line feed");
  ToolRun run(tree.root());
  auto out = tool_source_search(run.context(), search("hit"), std::nullopt);
  ASSERT_TRUE(out.ok());
  const auto& m = matches_of(*out);
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].payload, "hit crlf");
  EXPECT_EQ(m[1].payload, prefix);
  EXPECT_EQ(m[2].payload, "hit without a final line feed");
  EXPECT_EQ(m[2].location.start_line, 2u);
}

TEST(SourceSearch, SkipsWhatIsNotTextWithoutRefusing) {
  TempTree tree;
  tree.write("binary.md", std::string("hit\n\0\n", 6));
  tree.write("late-zero.md", "hit\n" + std::string(20000, 'x') + std::string("\0\n", 2));
  tree.write("latin1.md", "hit \xe9t\xe9\n");
  tree.write("big.md", "hit\n" + std::string(5000, 'x'));
  // A zero byte past the first 64 KiB stops the file at its line.
  tree.write("stops.md", "hit early\n" + std::string(70000, 'x') + "\nhit" + std::string("\0", 1) + "\nhit late\n");
  tree.write("id.pem", "hit\n-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  tree.write("cert.pem", "hit\n-----BEGIN CERTIFICATE-----\n");
  ToolRun run(tree.root());
  run.limits.readable_bound = 4096 * 32;
  tree.write("big.md", "hit\n" + std::string(run.limits.readable_bound, 'x'));
  auto out = tool_source_search(run.context(), search("hit"), std::nullopt);
  ASSERT_TRUE(out.ok()) << out.error().error.message;
  EXPECT_EQ(hits(*out), (std::vector<Hit>{{"cert.pem", 1}, {"stops.md", 1}}));
}

TEST(SourceSearch, RefusesWhatDoesNotCompile) {
  TempTree tree;
  ToolRun run(tree.root());
  struct Row {
    SourceSearchArgumentsV1 arguments;
    std::string message;
  };
  for (const Row& row : {Row{search("("), "the search query is not a valid pattern"},
                         Row{search("a\nb"), "the search query is not a valid pattern"},
                         Row{search("a", 5, "[a"), "the search path filter is not a valid glob"}}) {
    auto out = tool_source_search(run.context(), row.arguments, std::nullopt);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().error.message, row.message);
    EXPECT_EQ(out.error().error.code, SourceErrorCodeV1::source_tool_denied);
    EXPECT_EQ(out.error().error.source_id, "src-1");
    EXPECT_FALSE(out.error().error.logical_path.has_value());
    EXPECT_FALSE(out.error().category.has_value());
  }
}

TEST(SourceSearch, PathFilterMatchesTheWholePath) {
  TempTree tree;
  tree.write("notes.md", "hit\n");
  tree.write("daily/notes.md", "hit\n");
  tree.write("daily/notes.txt", "hit\n");
  ToolRun run(tree.root());
  struct Row {
    std::string filter;
    std::vector<Hit> expected;
  };
  for (const Row& row : {Row{"*.md", {{"notes.md", 1}}},
                         Row{"**/*.md", {{"daily/notes.md", 1}, {"notes.md", 1}}},
                         Row{"daily/*", {{"daily/notes.md", 1}, {"daily/notes.txt", 1}}}}) {
    auto out = tool_source_search(run.context(), search("hit", 500, row.filter), std::nullopt);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(hits(*out), row.expected) << row.filter;
  }
}

TEST(SourceSearch, StartsFromTheBeginningOnTokensItCannotUse) {
  TempTree tree;
  tree.write("a.md", "hit\nhit\n");
  ToolRun run(tree.root());
  const ToolCallContext context = run.context();
  const std::string read_token =
      issue_continuation(context.continuations, context.random_source, ReadOffsetState{"a.md", 2});
  for (const std::string& token : {std::string("not-a-token"), read_token}) {
    auto out = tool_source_search(run.context(), search("hit"), token);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(hits(*out), (std::vector<Hit>{{"a.md", 1}, {"a.md", 2}}));
  }
}

TEST(SourceSearch, ACallWithoutEvidenceIdsReturnsNothingAndIsNotTruncated) {
  TempTree tree;
  tree.write("a.md", "hit\n");
  ToolRun run(tree.root());
  run.evidence_ids.clear();
  auto out = tool_source_search(run.context(), search("hit"), std::nullopt);
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(matches_of(*out).empty());
  EXPECT_FALSE(out->result.truncated);
}

TEST(SourceSearch, ACancelledRunEndsTheCall) {
  TempTree tree;
  tree.write("a.md", "hit\n");
  ToolRun run(tree.root());
  run.cancelled = true;
  auto out = tool_source_search(run.context(), search("hit"), std::nullopt);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().error.message, "this run was cancelled");
  EXPECT_EQ(out.error().error.code, SourceErrorCodeV1::source_client_disconnected);
}

TEST(SourceSearch, AFileThatChangesDuringTheRunIsRefusedTheSecondTime) {
  TempTree tree;
  tree.write("a.md", "hit\n");
  tree.write("b.md", "quiet\n");
  ToolRun run(tree.root());
  ASSERT_TRUE(tool_source_search(run.context(), search("hit"), std::nullopt).ok());
  // Only files with a returned match are recorded.
  tree.write("b.md", "hit now\n");
  ASSERT_TRUE(tool_source_search(run.context(), search("hit"), std::nullopt).ok());
  tree.write("a.md", "hit again\n");
  auto out = tool_source_search(run.context(), search("hit"), std::nullopt);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().error.code, SourceErrorCodeV1::source_changed);
  EXPECT_EQ(out.error().error.logical_path, "a.md");
  EXPECT_EQ(out.error().error.source_id, "src-1");
}

TEST(SourceSearch, ReadsThePinnedCommitOfAGitSource) {
  TempTree tree;
  testing::GitSandbox git;
  git.ok(tree.root(), {"init", "-q"});
  tree.write("notes.md", "hit committed\n");
  git.ok(tree.root(), {"add", "."});
  git.ok(tree.root(), {"commit", "-q", "-m", "one"});
  tree.write("notes.md", "hit committed\nhit added after the pin\n");
  tree.write("new.md", "hit untracked\n");

  ToolRun run(tree.root(), SourceKindV1::git);
  auto repo = GitRepository::open(tree.root());
  ASSERT_TRUE(repo.ok());
  auto head = head_commit(*repo);
  ASSERT_TRUE(head.ok());
  run.pin = PinnedGitRevision{tree.root(), tree.root(), {"git.pinned", {}, {}, {}, *head}};

  SourceToolCallV1 call;
  call.call_id = "call-1";
  call.source_id = "src-1";
  call.arguments = search("hit");
  auto out = dispatch_tool_call(run.context(), call);
  ASSERT_TRUE(out.ok()) << out.error().error.message;
  EXPECT_EQ(hits(*out), (std::vector<Hit>{{"notes.md", 1}}));
  EXPECT_EQ(matches_of(*out)[0].content_hash, content_hash("hit committed\n"));
}

}  // namespace
}  // namespace orvel::source_client
