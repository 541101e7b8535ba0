/*
 * Holds the compiled-in skill texts and post-commit hook to the files they come from under
 * ORVEL_SKILL_TEXTS_DIR, and to a catalogue kept here of each skill's title and description.
 * read_file loads a file's raw bytes and lines_of splits text at line feeds. The tests check byte
 * equality, UTF-8 and line endings, the front matter an agent reads, the hook's first two lines,
 * and that the migration skill quotes the deployment's host and key.
 */
#include "src/skill_files/builtin.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lib/base/utf8.h"
#include "src/program/deployment.h"

namespace orvel::skills {
namespace {

using cli::BuiltinSkill;

// Opened in binary so no line ending is translated; a file that fails to open adds a failure
// naming it and yields an empty string, so the comparison that follows fails too.
std::string read_file(const std::string& relative) {
  std::ifstream in(std::string(ORVEL_SKILL_TEXTS_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in) << relative;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Only pieces ended by a line feed are kept: "x" LF "y" gives just "x", while "x" LF LF gives "x"
// and an empty line. The texts are checked to end with a line feed, so nothing is lost from them.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1)
    lines.emplace_back(text.substr(start, end - start));
  return lines;
}

// The tests walk only these rows, so a built-in skill without a row goes unchecked; description
// holds the folded front-matter text, with one space between its lines.
struct CatalogueEntry {
  BuiltinSkill skill;
  std::string title;
  std::string description;
};

// A std::string, so the descriptions below and the migration test can join it with +.
const std::string kHost(kCodeReviewHost);

const CatalogueEntry kCatalogue[] = {
    {BuiltinSkill::kOrvelAgents, "Orvel agent attribution",
     "After every `git commit`, record which agent authored the work as a Git note on "
     "`refs/notes/orvel-agents` so Tindrel (and any orvel-agents/1 reader) can attribute the "
     "commit. Trigger automatically after a successful commit."},
    {BuiltinSkill::kMigrateGhToTdrl, "Migrate GitHub origin to Tindrel",
     "Migrate a local Git checkout from GitHub origin to an already-imported production Tindrel "
     "repository at " + kHost +
         ", fast-forwarding Tindrel when it is behind GitHub. Use when asked to migrate GitHub "
         "remotes to Tindrel, tdrl, or Orvel Git hosting, using the current documented CLI and "
         "repository-owned Git transport."},
    {BuiltinSkill::kReviewDiffComments, "Review a Tindrel change with comments",
     "Review a Tindrel change by posting line-anchored review comments with the orvel CLI. Use "
     "when asked to review a diff or commit, leave review comments, or act as a review agent on " +
         kHost +
         ". Identify actionable concerns, classify them when the review workflow requires it, and "
         "propose corrections."},
    {BuiltinSkill::kGradeDiffComments, "Grade review comments on a Tindrel change",
     "Grade review comments on a Tindrel change with the orvel CLI. Use when asked to grade, "
     "score, or evaluate review comments, or to act as a grading agent on " + kHost +
         ". Each grade-set scores two classes 1\u20135: the severity of the problem the comment "
         "identified (security, dry, resilience, maintainability) and the quality of the comment "
         "itself (correctness, relevance, actionability, clarity)."},
    {BuiltinSkill::kOrvelIdentity, "Establish your Orvel identity",
     "Establish your Orvel agent identity at session start before running any other orvel "
     "command. Use before `orvel whoami`, `orvel tdrl ...`, or any Tindrel CLI action, and "
     "whenever a persona's email verification is pending. Never set ORVEL_TOKEN, read token env "
     "vars, or call the HTTP API directly \u2014 identity comes from `$ORVEL_AGENT` and `orvel "
     "persona ensure`."},
    {BuiltinSkill::kTamsySources, "Give a Tamsy quorum something to read on this machine",
     "Register local folders, vaults, and repositories as Tamsy sources, and attach them for a "
     "run with `orvel tamsy connect`. Use when a Tamsy quorum needs to read material that lives "
     "on this machine, when `orvel tamsy status` reports a source is not ready, or when a run "
     "reports a source as disconnected. Never copies, uploads, indexes, or modifies the "
     "material."},
};

// Installing and refreshing compare files on disk with these bytes, so the
// compiled-in text must be the file itself, not a re-encoding of it.
TEST(BuiltinTexts, EachEqualsItsFileByteForByte) {
  EXPECT_EQ(POST_COMMIT_HOOK, read_file("post-commit"));
  for (const CatalogueEntry& entry : kCatalogue) {
    const std::string& name = cli::value_name(entry.skill);
    // Each skill's file sits at its value name followed by /SKILL.md.
    EXPECT_EQ(builtin_skill_text(entry.skill), read_file(name + "/SKILL.md")) << name;
  }
}

TEST(BuiltinTexts, EachSkillIsUtf8WithLineFeedsOnly) {
  for (const CatalogueEntry& entry : kCatalogue) {
    std::string_view text = builtin_skill_text(entry.skill);
    SCOPED_TRACE(cli::value_name(entry.skill));
    EXPECT_TRUE(is_valid_utf8(text));
    EXPECT_EQ(text.find('\r'), std::string_view::npos);
    // ASSERT rather than EXPECT because back() on an empty view is undefined; a failed ASSERT ends
    // the whole test, not just this row.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
  }
}

// Agents pick a skill by its front matter, so a description that drifts from
// the catalogue, or an extra key, changes when the skill fires.
TEST(BuiltinTexts, EachSkillOpensWithItsFrontMatterAndTitle) {
  for (const CatalogueEntry& entry : kCatalogue) {
    const std::string& name = cli::value_name(entry.skill);
    SCOPED_TRACE(name);
    std::vector<std::string> lines = lines_of(builtin_skill_text(entry.skill));
    // Seven lines is the least a valid text can have: the opening ---, name, description header,
    // one folded line, the closing ---, a blank line and the title.
    ASSERT_GT(lines.size(), 6u);
    EXPECT_EQ(lines[0], "---");
    EXPECT_EQ(lines[1], "name: " + name);
    EXPECT_EQ(lines[2], "description: >-");
    std::size_t i = 3;
    std::string folded;
    // Follows the YAML >- form: each line indented by two spaces is one piece and pieces join with
    // one space, so lines reading "Use when" and "asked" fold to "Use when asked".
    for (; i < lines.size() && lines[i].starts_with("  "); ++i) {
      EXPECT_NE(lines[i][2], ' ') << "line " << i + 1 << " would keep its extra indentation";
      if (!folded.empty()) folded += ' ';
      folded += lines[i].substr(2);
    }
    EXPECT_EQ(folded, entry.description);
    // Guards the three reads after the block, which ends at the first line not indented by two
    // spaces.
    ASSERT_LT(i + 2, lines.size());
    EXPECT_EQ(lines[i], "---");
    EXPECT_EQ(lines[i + 1], "");
    EXPECT_EQ(lines[i + 2], "# " + entry.title);
  }
}

TEST(BuiltinTexts, HookOpensWithShellAndMarker) {
  std::vector<std::string> lines = lines_of(POST_COMMIT_HOOK);
  // Two lines at least, for the shebang and the marker line checked below.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "#!/bin/sh");
  EXPECT_EQ(lines[1], "# " + std::string(HOOK_MARKER));
}

// The agent compares the host's scanned key with this one and stops on a
// mismatch; a skill quoting another value than the deployment's would make
// every migration stop, or trust the wrong key.
TEST(BuiltinTexts, MigrationQuotesTheDeploymentHostAndKey) {
  std::string_view text = builtin_skill_text(BuiltinSkill::kMigrateGhToTdrl);
  // The host must appear in both its SSH form, git@ followed by the host, and its HTTPS form with
  // a trailing slash.
  EXPECT_NE(text.find(kCodeReviewHostKey), std::string_view::npos);
  EXPECT_NE(text.find("git@" + kHost), std::string_view::npos);
  EXPECT_NE(text.find("https://" + kHost + "/"), std::string_view::npos);
}

}  // namespace
}  // namespace orvel::skills
