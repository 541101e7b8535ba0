#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "src/app/root.h"
#include "src/cli/command.h"
#include "src/cli/receipt.h"

namespace orvel::cli {
namespace {

// The commands a user can run: every command without sub-commands, as the
// program's tree holds them, named by their words.
void runnable(const Command& cmd, const std::string& words, std::vector<std::pair<std::string, const Command*>>& out) {
  if (cmd.subcommands.empty()) {
    out.emplace_back(words, &cmd);
    return;
  }
  for (const Command& sub : cmd.subcommands)
    if (sub.name != "help") runnable(sub, words + " " + sub.name, out);
}

std::vector<std::pair<std::string, const Command*>> runnable_commands(const Command& root) {
  std::vector<std::pair<std::string, const Command*>> out;
  runnable(root, "orvel", out);
  return out;
}

// A write's ending rests on what it declares its receipt states, so a
// command that says nothing would end however its runner happens to: each
// one says whether it writes, and a write that shows a record names what the
// record cannot go without.
TEST(WriteDeclarations, EveryRunnableCommandSaysWhetherItWritesAndWhatItsReceiptStates) {
  const Command root = build_root_command();
  const auto commands = runnable_commands(root);
  ASSERT_FALSE(commands.empty());
  for (const auto& [words, cmd] : commands) {
    SCOPED_TRACE(words);
    EXPECT_NE(cmd->receipt.kind, Receipt::Kind::kUndeclared) << words << " declares nothing";
    if (cmd->receipt.kind == Receipt::Kind::kRecord) {
      EXPECT_FALSE(cmd->receipt.members.empty()) << words << " shows a record that states nothing";
      for (const StatedMember& member : cmd->receipt.members) EXPECT_FALSE(member.path.empty()) << words;
    } else {
      EXPECT_TRUE(cmd->receipt.members.empty()) << words << " states members of a reply it does not show";
    }
  }
}

// The driver tells the client what the command the words name declares, so
// the parse carries the deepest command's declaration, never its group's.
TEST(WriteDeclarations, TheParseCarriesTheDeclarationOfTheCommandTheWordsName) {
  const struct {
    std::vector<std::string> words;
    Receipt::Kind kind;
  } cases[] = {
      {{"orvel", "tamsy", "comment", "delete", "c1"}, Receipt::Kind::kDone},
      {{"orvel", "--json", "tamsy", "quorum", "restore", "q1"}, Receipt::Kind::kDone},
      {{"orvel", "tamsy", "comment", "add", "v1", "-m", "hi"}, Receipt::Kind::kRecord},
      {{"orvel", "inbox", "clear", "67e55044-10b1-426f-9247-bb680e5fe0c8"}, Receipt::Kind::kDone},
      {{"orvel", "inbox", "ls"}, Receipt::Kind::kNotAWrite},
      {{"orvel", "whoami"}, Receipt::Kind::kNotAWrite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.back());
    auto parsed = parse_cli(build_root_command(), c.words, "orvel");
    ASSERT_TRUE(std::holds_alternative<Cli>(parsed));
    EXPECT_EQ(std::get<Cli>(parsed).receipt.kind, c.kind);
  }
}

// The walk reaches every level: nested groups' verbs are runnable commands,
// and the `help` the tree adds is none.
TEST(WriteDeclarations, TheWalkReachesNestedVerbsAndLeavesHelpOut) {
  Command root;
  root.name = "orvel";
  Command group;
  group.name = "g";
  Command nested;
  nested.name = "n";
  Command leaf;
  leaf.name = "v";
  nested.add(leaf);
  group.add(nested);
  group.add(leaf);
  root.add(group);
  build(root);
  std::vector<std::string> words;
  for (const auto& [w, cmd] : runnable_commands(root)) words.push_back(w);
  EXPECT_EQ(words, (std::vector<std::string>{"orvel g n v", "orvel g v"}));
}

}  // namespace
}  // namespace orvel::cli
