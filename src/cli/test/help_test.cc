// Help layout: short beside, long below, and what decides between them.

#include "src/cli/help.h"

#include <gtest/gtest.h>

namespace orvel::cli {
namespace {

// A command with three arguments: level, with aliases and a default containing a space; path, a
// positional with no long name; and kb-map, whose value may be left out. Only level can carry long
// help, and that choice decides whether the long form differs from the short one.
Command tool(bool with_long_help) {
  Command c;
  c.name = "tool";
  c.about = "Does a thing";
  Arg level;
  level.id = "level";
  level.long_name = "level";
  level.help = "How deep";
  if (with_long_help) level.long_help = "How deep.\n\nDeeper is slower.";
  level.visible_aliases = {"depth", "d"};
  level.default_value = "two words";
  c.add(level);
  Arg path;
  path.id = "path";
  path.help = "Where";
  c.add(path);
  Arg kb;
  kb.id = "kb_map";
  kb.long_name = "kb-map";
  kb.value_name = "BYTES";
  kb.value_optional = true;
  kb.help = "Map size";
  c.add(kb);
  build(c);
  return c;
}

TEST(Help, ShortFormPutsHelpBesideTheNames) {
  // The default is quoted because it contains a space. An optional value shows as [<BYTES>]. Help
  // text starts in one column sized to the widest name.
  EXPECT_EQ(render_help(tool(false), "tool", false),
            "Does a thing\n\n"
            "Usage: tool [OPTIONS] [PATH]\n\n"
            "Arguments:\n"
            "  [PATH]  Where\n\n"
            "Options:\n"
            "      --level <LEVEL>     How deep [default: \"two words\"] [aliases: --depth, --d]\n"
            "      --kb-map [<BYTES>]  Map size\n"
            "  -h, --help              Print help\n");
}

TEST(Help, LongFormWithoutLongTextsIsTheShortForm) {
  Command c = tool(false);
  // With no long_help on any argument, --help prints exactly what -h prints.
  EXPECT_EQ(render_help(c, "tool", true), render_help(c, "tool", false));
}

TEST(Help, LongFormPutsEachArgumentInItsOwnParagraph) {
  Command c = tool(true);
  // Each argument gets its own block indented ten spaces, and the default and aliases move onto
  // separate lines. The help line now points back to -h.
  EXPECT_EQ(render_help(c, "tool", true),
            "Does a thing\n\n"
            "Usage: tool [OPTIONS] [PATH]\n\n"
            "Arguments:\n"
            "  [PATH]\n"
            "          Where\n\n"
            "Options:\n"
            "      --level <LEVEL>\n"
            "          How deep.\n"
            "\n"
            "          Deeper is slower.\n\n"
            "          [default: \"two words\"]\n"
            "          [aliases: --depth, --d]\n\n"
            "      --kb-map [<BYTES>]\n"
            "          Map size\n\n"
            "  -h, --help\n"
            "          Print help (see a summary with '-h')\n");
}

TEST(Help, ShortFormPointsToTheLongOneWhenThereIsMore) {
  // Only when some argument has long help does -h point to --help.
  std::string s = render_help(tool(true), "tool", false);
  EXPECT_NE(s.find("  -h, --help              Print help (see more with '--help')\n"),
            std::string::npos)
      << s;
}

// A required option appears in the usage line with its value name. A hidden subcommand appears in
// neither usage nor help. subcommand_required gives "<COMMAND>".
TEST(Help, UsageShowsRequiredArgumentsAndSubcommands) {
  Command c;
  c.name = "g";
  c.subcommand_required = true;
  Command leaf;
  leaf.name = "leaf";
  Arg mode;
  mode.id = "mode";
  mode.long_name = "mode";
  mode.required = true;
  leaf.add(mode);
  Command secret;
  secret.name = "secret";
  secret.hidden = true;
  c.add(leaf).add(secret);
  build(c);
  EXPECT_EQ(render_usage(c, "g"), "g <COMMAND>");
  EXPECT_EQ(render_usage(c.subcommands[0], "g leaf"), "g leaf --mode <MODE>");
  std::string help = render_help(c, "g", false);
  EXPECT_EQ(help.find("secret"), std::string::npos);
}

}  // namespace
}  // namespace orvel::cli
