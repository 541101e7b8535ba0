/*
 * Checks the ignore rules against Git itself and tests the parser and the stack directly. For each
 * named case, the first test writes a temporary tree inside a fresh repository and asks `git
 * check-ignore` which paths it ignores. It then drops every path that lies below an ignored
 * directory and requires a full walk to reach exactly the remaining logical paths. The other two
 * tests check which lines the parser rejects and how GitignoreStack lets the innermost file
 * decide, both before and after a pop.
 */
#include "lib/plexa-source-client/walk/gitignore.h"

#include <gtest/gtest.h>

#include <set>

#include "lib/plexa-source-client/test/support/git_sandbox.h"
#include "lib/plexa-source-client/test/support/temp_tree.h"
#include "lib/plexa-source-client/walk/test/walk_support.h"
#include "lib/plexa-source-client/walk/walk.h"

namespace orvel::source_client {
namespace {

using testing::GitSandbox;
using testing::TempTree;

// A case label for SCOPED_TRACE, and pairs of relative path and file contents written into the
// tree before Git and the walk look at it.
struct IgnoreCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;
};

// Every path below the root but Git's own directory, directories included.
std::vector<std::string> all_paths(const std::filesystem::path& root) {
  std::vector<std::string> out;
  for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator();
       ++it) {
    const std::string rel = std::filesystem::relative(it->path(), root).string();
    // The path is relative to the root, so only the top-level Git directory matches;
    // disable_recursion_pending keeps the iterator from descending into it.
    if (rel == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    out.push_back(rel);
  }
  return out;
}

// Turns the NUL-separated output of `check-ignore -z` into a set of paths; empty output gives an
// empty set.
std::set<std::string> split_nul(const std::string& text) {
  std::set<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\0', start);
    out.insert(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The oracle is Git itself: for every path of the tree, `git check-ignore
// --no-index` (no global excludes, no info/exclude) decides, and a path
// below an ignored directory counts as absent since the walk never enters
// it. The walk must reach exactly the rest.
TEST(Gitignore, AgreesWithGitCheckIgnore) {
  const IgnoreCase cases[] = {
      {"negation, and an inner file deciding before the outer one",
       {{".gitignore", "*.log\n!keep.log\n*.txt\n"}, {"a.log", ""}, {"keep.log", ""}, {"sub/.gitignore", "!a.log\n!*.txt\n"},
        {"sub/a.log", ""}, {"sub/b.log", ""}, {"sub/deeper/c.txt", ""}, {"d.txt", ""}}},
      {"directories only, and re-including below an ignored directory",
       {{".gitignore", "build/\n!build/keep\nout\n"}, {"build/keep", ""}, {"d/build", ""}, {"d/out/x", ""}}},
      {"anchored patterns",
       {{".gitignore", "/top.txt\nmid/x.txt\n/d/*.md\n"}, {"top.txt", ""}, {"d/top.txt", ""}, {"mid/x.txt", ""},
        {"e/mid/x.txt", ""}, {"d/a.md", ""}, {"d/e/a.md", ""}}},
      {"double asterisks",
       {{".gitignore", "**/deep\na/**/b\nlogs/**\n**/*.tmp\nx**y\nm/n**\n"}, {"deep", ""}, {"q/deep/f", ""},
        {"a/b", ""}, {"a/x/y/b", ""}, {"logs/1/2", ""}, {"logs.txt", ""}, {"r/s.tmp", ""}, {"xzzy", ""},
        {"x/y", ""}, {"m/nop/q", ""}, {"m/o", ""}}},
      {"escapes, comments and trailing spaces",
       {{".gitignore", "\\#hash\n\\!bang\ntrail\\ \nspaces   \n#comment\n\\*star\n"}, {"#hash", ""}, {"!bang", ""},
        {"trail ", ""}, {"spaces", ""}, {"comment", ""}, {"#comment", ""}, {"*star", ""}, {"xstar", ""}}},
      {"classes",
       {{".gitignore", "[a-c]?.txt\n[[:digit:]]*\n[!x]y\n[]]z\n[z-a]\n[[:nope:]]\nq[\n"}, {"ab.txt", ""},
        {"dd.txt", ""}, {"1x", ""}, {"xy", ""}, {"zy", ""}, {"]z", ""}, {"z", ""}, {"q[", ""}}},
      {"Windows line endings and a byte-order mark",
       {{".gitignore", "\xef\xbb\xbf*.o\r\nkeep.o\r\n!keep.o\r\n"}, {"a.o", ""}, {"keep.o", ""}, {"b.c", ""}}},
      {"bytes, not characters",
       {{".gitignore", "?.md\n\xc3\xa9?.txt\n"}, {"\xc3\xa9.md", ""}, {"a.md", ""}, {"\xc3\xa9\xc3\xa9.txt", ""},
        {"\xc3\xa9x.txt", ""}}},
  };
  for (const IgnoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    GitSandbox git;
    git.ok(tree.root(), {"init", "-q"});
    // `git init` writes a default exclude file; removing it leaves the case's own `.gitignore`
    // files as the only rules Git applies.
    std::filesystem::remove(tree.path(".git/info/exclude"));
    for (const auto& [path, text] : c.files) tree.write(path, text);

    const std::vector<std::string> paths = all_paths(tree.root());
    std::string input;
    for (const std::string& p : paths) input += p + '\0';
    const ProcessOutput out = git.run(tree.root(), {"check-ignore", "--no-index", "-z", "--stdin"}, input);
    // check-ignore exits with 0 when it ignores some path and 1 when it ignores none; any other
    // code is a failed run.
    ASSERT_TRUE(out.exit_code == 0 || out.exit_code == 1) << out.err;
    const std::set<std::string> ignored = split_nul(out.out);
    std::set<std::string> expected;
    for (const std::string& p : paths) {
      bool absent = ignored.contains(p);
      // Tries every ancestor prefix of the path: for "d/out/x" it checks "d", then "d/out", and an
      // ignored "d/out" makes the path absent.
      for (std::size_t slash = p.find('/'); !absent && slash != std::string::npos; slash = p.find('/', slash + 1)) {
        absent = ignored.contains(p.substr(0, slash));
      }
      if (!absent) expected.insert(p);
    }

    OsFileSystem os;
    const CompiledAdapterPolicy policy = testing::include_everything();
    // The entry bound is far above what any case holds, and the null cancellation hook is never
    // asked.
    const WalkContext context{os, policy, tree.root(), "src", nullptr, 100000};
    // Directories are included so that the reached set lists them, as all_paths does, and the
    // depth is deep enough for every case.
    auto walked = walk_collect(context, {testing::root_start(tree.root()), 64, true});
    ASSERT_TRUE(walked.ok());
    std::set<std::string> reached;
    for (const WalkEntry& e : *walked) reached.insert(e.logical_path);
    EXPECT_EQ(reached, expected);
  }
}

TEST(Gitignore, LinesThatCanNeverMatchAreSkipped) {
  // Each of these is blank, a comment, or a line that leaves no pattern Git could match, so the
  // parser gives nothing for it.
  for (const char* line : {"", "# comment", "!", "/", "   ", "[abc", "a[[:nope:]]", "end\\", "[/]"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(parse_gitignore_line(line).has_value());
  }
  // Both the leading "!" and the trailing "/" are stripped, and both flags are kept together.
  const auto negated_dir = parse_gitignore_line("!logs/");
  ASSERT_TRUE(negated_dir);
  EXPECT_TRUE(negated_dir->negated);
  EXPECT_TRUE(negated_dir->directory_only);
}

TEST(Gitignore, TheInnermostFileWithAMatchDecides) {
  GitignoreStack stack;
  stack.push("", *GitignoreMatcher::build("*.txt\n"));
  stack.push("sub", *GitignoreMatcher::build("!a.txt\nother\n"));
  // The inner file's "!a.txt" matches and decides, so the outer "*.txt" never gets a say.
  EXPECT_FALSE(stack.ignored("sub/a.txt", false));
  // The inner file has no line matching "b.txt", so the decision falls through to the root's
  // "*.txt".
  EXPECT_TRUE(stack.ignored("sub/b.txt", false));
  // "a.txt" is not held by "sub", so only the root matcher is consulted.
  EXPECT_TRUE(stack.ignored("a.txt", false));
  EXPECT_FALSE(stack.ignored("sub", true));  // "sub"'s own file does not judge "sub"
  // "subother" begins with the bytes "sub" but is not inside that directory, so the inner "other"
  // line does not apply, and the root's "*.txt" does not match it either.
  EXPECT_FALSE(stack.ignored("subother", false));
  stack.pop();
  // With the inner level gone, the root's "*.txt" ignores the path again.
  EXPECT_TRUE(stack.ignored("sub/a.txt", false));
}

}  // namespace
}  // namespace orvel::source_client
