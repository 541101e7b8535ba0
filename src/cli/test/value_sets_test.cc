// Value sets as the user meets them: matching, defaults, the invalid-value
// texts and the long-help block.

#include <gtest/gtest.h>

#include "src/cli/arg_matches.h"
#include "src/cli/help.h"
#include "src/cli/parser.h"
#include "src/cli/value_sets.h"
#include "test/support/cli_test_util.h"

namespace orvel::cli {
namespace {

using testing::exit_of;
using testing::parse_line;
using testing::parse_words;

// A command line paired with the full text the parse must print when it refuses that line.
struct RefusedWord {
  const char* line;
  const char* text;
};

TEST(ValueSets, RefusedWordsNameTheWordTheArgumentAndTheMembers) {
  const RefusedWord cases[] = {
      // Case matters, and the tip names the close member.
      {"tamsy comment list --sort Top",
       "error: invalid value 'Top' for '--sort <SORT>'\n"
       "  [possible values: top, new]\n\n"
       "  tip: a similar value exists: 'top'\n\n"
       "For more information, try '--help'.\n"},
      // An empty word is a missing value, still with the list.
      {"tamsy comment list --sort=",
       "error: a value is required for '--sort <SORT>' but none was supplied\n"
       "  [possible values: top, new]\n\n"
       "For more information, try '--help'.\n"},
      // Aliases select members but are never listed; positionals show their
      // placeholder alone.
      {"quarin relate q-1 blocking q-2",
       "error: invalid value 'blocking' for '<KIND>'\n"
       "  [possible values: blocked_by, blocks, duplicates, relates_to]\n\n"
       "  tip: a similar value exists: 'blocks'\n\n"
       "For more information, try '--help'.\n"},
      // Nothing close enough: no tip at all.
      {"tdrl repo set-visibility o/r PUBLIC",
       "error: invalid value 'PUBLIC' for '<VISIBILITY>'\n"
       "  [possible values: public, private]\n\n"
       "For more information, try '--help'.\n"},
      {"persona create --capability main_ff",
       "error: invalid value 'main_ff' for '--capability <CAPABILITIES>'\n"
       "  [possible values: merge, main-ff, tags, varno-integrator]\n\n"
       "  tip: a similar value exists: 'main-ff'\n\n"
       "For more information, try '--help'.\n"},
      {"completion tcsh",
       "error: invalid value 'tcsh' for '<SHELL>'\n"
       "  [possible values: bash, elvish, fish, powershell, zsh]\n\n"
       "  tip: a similar value exists: 'zsh'\n\n"
       "For more information, try '--help'.\n"},
  };
  // A refused value always exits with status 2 on stderr.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ParseExit e = exit_of(parse_line(c.line));
    EXPECT_EQ(e.status, 2);
    EXPECT_FALSE(e.to_stdout);
    EXPECT_EQ(e.text, c.text);
  }
}

TEST(ValueSets, TieBetweenCandidatesNamesTheLaterMember) {
  // "ab" scores the same against "abx" and "aby"; the later one is named.
  static const ValueSet set{{{"abx", {}, ""}, {"aby", {}, ""}}};
  Command root;
  root.name = "t";
  Arg a;
  a.id = "v";
  a.long_name = "v";
  a.kind = ValueKind::kChoice;
  a.value_set = &set;
  root.add(a);
  build(root);
  auto r = parse_args(root, {"--v", "ab"});
  ASSERT_TRUE(std::holds_alternative<ParseExit>(r));
  EXPECT_NE(std::get<ParseExit>(r).text.find("tip: a similar value exists: 'aby'"),
            std::string::npos);
}

TEST(ValueSets, WordThatIsNotUtf8IsRefusedAndShownWithReplacementCharacter) {
  // The raw byte is appended after splitting, since argv_of takes a whole line. The printed word
  // swaps the byte for the UTF-8 replacement character, and the tip is still worked out.
  auto argv = testing::argv_of("tamsy comment list --sort");
  argv.push_back("t\xffp");
  ParseExit e = exit_of(parse_words(argv));
  EXPECT_EQ(e.status, 2);
  EXPECT_EQ(e.text,
            "error: invalid value 't\xEF\xBF\xBDp' for '--sort <SORT>'\n"
            "  [possible values: top, new]\n\n"
            "  tip: a similar value exists: 'top'\n\n"
            "For more information, try '--help'.\n");
}

TEST(ValueSets, AliasesSelectTheirMember) {
  // find returns the member's index, which equals the enum value. A leading space is not trimmed,
  // so " blocks" matches nothing.
  const auto& kinds = value_set<RelationKind>();
  EXPECT_EQ(kinds.find("blocked-by"), kinds.find("blocked_by"));
  EXPECT_EQ(kinds.find("duplicate"), static_cast<std::size_t>(RelationKind::kDuplicates));
  EXPECT_EQ(kinds.find("relates-to"), static_cast<std::size_t>(RelationKind::kRelatesTo));
  EXPECT_FALSE(kinds.find(" blocks").has_value());
  EXPECT_TRUE(std::holds_alternative<Cli>(parse_line("quarin relate a blocked-by b")));
}

TEST(ValueSets, DefaultsAreParsedLikeTypedWords) {
  // The tree reads its defaults back through the same matching, so a default
  // that named no member would fail here.
  Command root = build_root_command();
  build(root);
  struct Case {
    std::vector<std::string> words;
    std::string id;
    std::string value;
  };
  const Case cases[] = {
      {{"tamsy", "feed"}, "sort", "new"},
      {{"tamsy", "comment", "list", "V1"}, "sort", "top"},
      {{"tamsy", "source", "add", ".", "--name", "N"}, "kind", "auto"},
      {{"skills", "install"}, "level", "project"},
      {{"skills", "install"}, "agent", "all"},
      {{"skills", "install"}, "skill", "orvel-agents"},
      {{"team", "invite", "send", "T1", "a@b"}, "role", "reader"},
      {{"quarin", "pull"}, "ahead", "0"},
      {{"tamsy", "quorum", "list"}, "page", "1"},
      {{"persona", "ensure"}, "renew_within_days", "7"},
      {{"skills", "install", "--scope", "user"}, "level", "user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.back());
    auto r = parse_args(root, c.words);
    ASSERT_TRUE(std::holds_alternative<ArgMatches>(r)) << std::get<ParseExit>(r).text;
    const ArgMatches* m = &std::get<ArgMatches>(r);
    while (m->subcommand()) m = m->subcommand();
    EXPECT_EQ(m->value(c.id), c.value);
  }
}

TEST(ValueSets, RepeatedOptionKeepsEveryMemberInOrder) {
  Command root = build_root_command();
  build(root);
  auto r = parse_args(root, {"persona", "create", "--capability", "merge", "--capability", "tags"});
  ASSERT_TRUE(std::holds_alternative<ArgMatches>(r));
  // Two subcommand levels, persona then create. The option typed as --capability is stored under
  // the id "capabilities".
  const ArgMatches& create = *std::get<ArgMatches>(r).subcommand()->subcommand();
  EXPECT_EQ(create.values("capabilities"), (std::vector<std::string>{"merge", "tags"}));
}

TEST(ValueSets, LongHelpAlignsMemberHelpInOneColumn) {
  auto r = parse_line("quarin loose-ends --help");
  ParseExit e = exit_of(r);
  EXPECT_EQ(e.status, 0);
  // Member names are padded, colon included, to the widest name, so every help text starts in one
  // column.
  EXPECT_NE(e.text.find("          Possible values:\n"
                        "          - complexity: Threads with no effort yet\n"
                        "          - home:       Threads scored but with no home yet\n"
                        "          - decompose:  Workstreams waiting on a plan\n"
                        "          - plan:       Plans waiting on a confirmation\n"
                        "          - unplanned:  Threads on a horizon that sit outside every "
                        "workstream\n"
                        "          - orphaned:   Threads a plan does not place\n"
                        "          - all:        Every kind above, in that order\n"),
            std::string::npos)
      << e.text;
  // Short help keeps the bracketed list instead.
  ParseExit s = exit_of(parse_line("quarin loose-ends -h"));
  EXPECT_NE(s.text.find("[possible values: complexity, home, decompose, plan, unplanned, "
                        "orphaned, all]"),
            std::string::npos);
  EXPECT_EQ(s.text.find("Possible values:"), std::string::npos);
}

TEST(ValueSets, LongHelpListsMembersWithoutHelpByNameAlone) {
  ParseExit e = exit_of(parse_line("tamsy source add --help"));
  // Once any member has help, members without help are still listed, by name alone.
  EXPECT_NE(e.text.find("      --kind <KIND>\n"
                        "          Which adapter serves it. `auto` reads the folder's own "
                        "contents\n\n"
                        "          [default: auto]\n\n"
                        "          Possible values:\n"
                        "          - auto:      Detect the adapter from the directory's own "
                        "contents\n"
                        "          - directory\n"
                        "          - obsidian\n"
                        "          - git\n"),
            std::string::npos)
      << e.text;
}

TEST(ValueSets, SetsWithoutMemberHelpKeepTheBracketedListInLongHelp) {
  Command c;
  c.name = "t";
  Arg sort;
  sort.id = "sort";
  sort.long_name = "sort";
  sort.kind = ValueKind::kChoice;
  sort.value_set = &value_set<CommentSort>();
  // kind is copied from sort and differs only in id, long name and value set. That leaves the
  // value set's member help as the only thing deciding between a bracketed list and a "Possible
  // values:" block.
  Arg kind = sort;
  kind.id = "kind";
  kind.long_name = "kind";
  kind.value_set = &value_set<SourceAdapterKind>();
  c.add(sort).add(kind);
  build(c);
  std::string help = render_help(c, "t", true);
  EXPECT_NE(help.find("      --sort <SORT>\n          [possible values: top, new]\n"),
            std::string::npos)
      << help;
  EXPECT_NE(help.find("      --kind <KIND>\n          Possible values:\n"), std::string::npos)
      << help;
}

TEST(ValueSets, ShortHelpShowsDefaultThenAliasThenValues) {
  ParseExit e = exit_of(parse_line("skills install -h"));
  // Short help lists the default first, then the alias, then the possible values.
  EXPECT_NE(e.text.find("Operate on the project (default) or the current user [default: project] "
                        "[alias: --scope] [possible values: project, user]"),
            std::string::npos)
      << e.text;
}

}  // namespace
}  // namespace orvel::cli
