/*
 * Tests completion_command against the fixture tree. It must drop hidden commands and hidden
 * arguments at every depth, and drop an argument group only when the group names a hidden
 * argument. Kept arguments must be copied whole, and command names, texts, version and visible
 * aliases must be kept while other command settings are reset. The input tree must be left
 * unchanged.
 */
#include "src/cli/completion/completion_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/cli/completion/test/fixture_tree.h"

namespace orvel::cli {
namespace {

using ::testing::ElementsAre;

// These helpers keep the tree's order, so ElementsAre also checks that the kept items stay in
// place.
std::vector<std::string> sub_names(const Command& c) {
  std::vector<std::string> out;
  for (const Command& s : c.subcommands) out.push_back(s.name);
  return out;
}

std::vector<std::string> arg_ids(const Command& c) {
  std::vector<std::string> out;
  for (const Arg& a : c.args) out.push_back(a.id);
  return out;
}

std::vector<std::string> group_ids(const Command& c) {
  std::vector<std::string> out;
  for (const ArgGroup& g : c.groups) out.push_back(g.id);
  return out;
}

TEST(CompletionCommand, DropsHiddenCommandsAndArgumentsAtEveryDepth) {
  const Command tree = completion_command(completion_test::fixture_tree());

  // The hidden ghost group is gone, together with its inner command.
  EXPECT_THAT(sub_names(tree), ElementsAre("auth", "comment", "completion"));
  const Command& auth = tree.subcommands[0];
  // git-ssh is hidden in the fixture and must not appear here.
  EXPECT_THAT(sub_names(auth), ElementsAre("login", "git-cert"));
  const Command& list = tree.subcommands[1].subcommands[0];
  // secret_knob, the hidden flag between sort and level, is removed; the other three arguments
  // keep their order.
  EXPECT_THAT(arg_ids(list), ElementsAre("sort", "level", "limit"));
}

TEST(CompletionCommand, DropsOnlyGroupsThatNameAHiddenArgument) {
  const Command tree = completion_command(completion_test::fixture_tree());
  const Command& list = tree.subcommands[1].subcommands[0];

  // with_hidden names secret_knob and is dropped. empty names nothing, so it is kept.
  EXPECT_THAT(group_ids(list), ElementsAre("visible_only", "empty"));
  // The visible member of the dropped group is still there.
  ASSERT_NE(list.find_arg("sort"), nullptr);
  // The group's member list is checked as it stands after the copy.
  EXPECT_EQ(list.groups[0].args, (std::vector<std::string>{"sort", "limit"}));
}

TEST(CompletionCommand, CopiesArgumentsWhole) {
  const Command source = completion_test::fixture_tree();
  const Command tree = completion_command(source);
  const Arg& sort = tree.subcommands[1].subcommands[0].args[0];
  const Arg& level = tree.subcommands[1].subcommands[0].args[1];

  EXPECT_EQ(sort.short_name, 's');
  // This compares pointers, so the argument still refers to the shared static set rather than to a
  // copy of it.
  EXPECT_EQ(sort.value_set, &completion_test::sort_set());
  EXPECT_EQ(sort.default_value, "top");
  EXPECT_EQ(level.visible_aliases, (std::vector<std::string>{"scope"}));
  // An argument's own hidden alias belongs to the argument, which is copied whole.
  EXPECT_EQ(level.hidden_aliases, (std::vector<std::string>{"lvl"}));
  // The root's only kept argument is the global json flag, and it keeps its global setting.
  EXPECT_TRUE(tree.args[0].global);
}

TEST(CompletionCommand, KeepsVisibleAliasesAndTextsButNoOtherSettings) {
  Command source = completion_test::fixture_tree();
  source.long_about = "Long about";
  source.bin_name = "renamed";
  const Command tree = completion_command(source);

  EXPECT_EQ(tree.name, "orvel");
  EXPECT_EQ(tree.about, "Fixture tool");
  EXPECT_EQ(tree.long_about, "Long about");
  EXPECT_EQ(tree.version, "1.2.3");
  // after_help, subcommand_required and bin_name are reset even though the fixture and this test
  // set them.
  EXPECT_EQ(tree.after_help, "");
  EXPECT_FALSE(tree.subcommand_required);
  EXPECT_EQ(tree.bin_name, "");

  const Command& comment = tree.subcommands[1];
  EXPECT_EQ(comment.visible_aliases, (std::vector<std::string>{"c"}));
  // Unlike an argument's, a command's hidden aliases are not kept.
  EXPECT_TRUE(comment.hidden_aliases.empty());
  EXPECT_FALSE(comment.subcommand_required);
}

TEST(CompletionCommand, LeavesTheSourceUnchanged) {
  const Command source = completion_test::fixture_tree();
  (void)completion_command(source);
  // The source still has ghost, and list still has its four arguments and three groups.
  EXPECT_THAT(sub_names(source), ElementsAre("auth", "comment", "completion", "ghost"));
  EXPECT_EQ(source.subcommands[1].subcommands[0].args.size(), 4u);
  EXPECT_EQ(source.subcommands[1].subcommands[0].groups.size(), 3u);
}

}  // namespace
}  // namespace orvel::cli
