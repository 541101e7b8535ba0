// The root tree through the entry point the driver calls.

#include <gtest/gtest.h>

#include "test/support/cli_test_util.h"

namespace orvel::cli {
namespace {

using testing::cli_of;
using testing::exit_of;
using testing::parse_line;
using testing::parse_words;

// The exact help text the root prints, compared byte for byte. Any change to a command's about
// line, the order of commands, the column padding or the two closing lines must be made here as
// well, or the help and no-argument tests fail.
const char kRootHelp[] =
    "Orvel command line tool.\n"
    "\n"
    "Usage: orvel [OPTIONS] <COMMAND>\n"
    "\n"
    "Commands:\n"
    "  auth            Manage local Orvel authentication\n"
    "  tdrl            Manage Tindrel product commands\n"
    "  tamsy           Manage Tamsy product commands\n"
    "  quarin          The suite work tracker: the focus reading, threads, workstreams, "
    "horizons, and the two homeless lanes\n"
    "  inbox           The Orvel Inbox: list notifications, mark one read, clear one\n"
    "  agents          Inspect commit agent attribution\n"
    "  skills          Install and manage the Orvel agent-note skill locally\n"
    "  team            Manage suite teams\n"
    "  persona         Manage Agent Personas\n"
    "  whoami          Show the identity the current credential acts as (user or persona)\n"
    "  git-credential  Speak Git's credential protocol for https://tindrel.orvel.dev\n"
    "  update          Update the orvel CLI to the latest release\n"
    "  completion      Print a shell completion script\n"
    "  help            Print this message or the help of the given subcommand(s)\n"
    "\n"
    "Options:\n"
    "      --json     Emit the raw JSON response instead of the human rendering\n"
    "  -h, --help     Print help\n"
    "  -V, --version  Print version\n"
    "\n"
    "Agent? Install the Orvel skills first: `orvel skills install`.\n"
    "Docs: https://orvel.dev/docs (raw markdown at /docs/<slug>.md, agent index at "
    "https://orvel.dev/llms.txt).\n";

// The three spellings `--help`, `-h` and the `help` subcommand must each give this same text on
// stdout with status 0. That makes help a success rather than a usage error.
TEST(RootTree, HelpListsTheThirteenCommandsInOrder) {
  for (const char* line : {"--help", "-h", "help"}) {
    SCOPED_TRACE(line);
    // Each of these lines must end the parse with an exit, not with a parsed Cli, for `exit_of` to
    // have something to read.
    ParseExit e = exit_of(parse_line(line));
    EXPECT_EQ(e.status, 0);
    EXPECT_TRUE(e.to_stdout);
    EXPECT_EQ(e.text, kRootHelp);
  }
}

// The one word here is the program name itself, so no command follows it. The same root help is
// printed, but on stderr with status 2, as a usage error rather than as requested help.
TEST(RootTree, NothingGivenShowsRootHelpAsUsageError) {
  ParseExit e = exit_of(parse_words({"orvel"}));
  EXPECT_EQ(e.status, 2);
  EXPECT_FALSE(e.to_stdout);
  EXPECT_EQ(e.text, kRootHelp);
}

// Top-level groups and nested groups such as `quarin ws` print their own help, not the root's, on
// stderr with status 2. The usage line carries the full words, e.g. "Usage: orvel quarin ws
// [OPTIONS] <COMMAND>".
TEST(RootTree, GroupWithoutSubcommandShowsItsHelpOnStderr) {
  for (const char* group : {"auth", "tdrl", "tamsy", "quarin", "inbox", "agents", "skills",
                            "team", "persona", "git-credential", "quarin ws", "team invite",
                            "tamsy source", "persona token", "tdrl repo"}) {
    SCOPED_TRACE(group);
    ParseExit e = exit_of(parse_line(group));
    EXPECT_EQ(e.status, 2);
    EXPECT_FALSE(e.to_stdout);
    // Only the usage line is looked for, and it may sit anywhere in the text, so each group's
    // about line and command list are free to change.
    EXPECT_NE(e.text.find("Usage: orvel " + std::string(group) + " [OPTIONS] <COMMAND>\n"),
              std::string::npos)
        << e.text;
  }
}

// An option alone does not count as a subcommand. The parse reports the missing subcommand instead
// of showing the group's help. The list shown leaves out `git-ssh`, which the hidden-items test
// below confirms is accepted.
TEST(RootTree, GroupGivenOnlyOptionsIsMissingItsSubcommand) {
  ParseExit e = exit_of(parse_line("auth --json"));
  EXPECT_EQ(e.status, 2);
  // `rfind(..., 0) == 0` is a starts-with check, so whatever follows the subcommand list is not
  // tested.
  EXPECT_EQ(e.text.rfind("error: 'orvel auth' requires a subcommand but one was not provided\n"
                         "  [subcommands: login, status, renew, refresh, logout, set, tokens, "
                         "revoke-token, git-cert, setup-git, help]\n",
                         0),
            0u)
      << e.text;
}

// `help` followed by a group name prints that group's help on stdout with status 0, the same as
// `tdrl --help` would.
TEST(RootTree, HelpSubcommandShowsTheNamedCommand) {
  ParseExit e = exit_of(parse_line("help tdrl"));
  EXPECT_EQ(e.status, 0);
  EXPECT_TRUE(e.to_stdout);
  EXPECT_EQ(e.text,
            "Manage Tindrel product commands\n\n"
            "Usage: orvel tdrl [OPTIONS] <COMMAND>\n\n"
            "Commands:\n"
            "  settings  Manage Tindrel account settings\n"
            "  repo      Manage repositories\n"
            "  diff      Manage diffs\n"
            "  release   Manage repository releases\n"
            "  help      Print this message or the help of the given subcommand(s)\n\n"
            "Options:\n"
            "      --json  Emit the raw JSON response instead of the human rendering\n"
            "  -h, --help  Print help\n");
  // A word that names nothing under the group makes `help` itself a usage error.
  EXPECT_EQ(exit_of(parse_line("help tdrl nope")).status, 2);
}

// Each case needs the full stderr text, so tips and usage lines are pinned exactly. "inbx" and
// "--jsn" get a similar-name tip; "nope" and "authx" (under tdrl, whose subcommands are settings,
// repo, diff, release and help) get none.
TEST(RootTree, UsageErrorsEndWithStatusTwo) {
  struct Case {
    const char* line;
    const char* text;
  };
  const Case cases[] = {
      {"whoami extra",
       "error: unexpected argument 'extra' found\n\n"
       "Usage: orvel whoami [OPTIONS]\n\n"
       "For more information, try '--help'.\n"},
      // The version option lives on the root only.
      {"auth --version",
       "error: unexpected argument '--version' found\n\n"
       "Usage: orvel auth [OPTIONS] <COMMAND>\n\n"
       "For more information, try '--help'.\n"},
      {"completion",
       "error: the following required arguments were not provided:\n  <SHELL>\n\n"
       "Usage: orvel completion [OPTIONS] <SHELL>\n\n"
       "For more information, try '--help'.\n"},
      {"nope",
       "error: unrecognized subcommand 'nope'\n\n"
       "Usage: orvel [OPTIONS] <COMMAND>\n\n"
       "For more information, try '--help'.\n"},
      {"inbx",
       "error: unrecognized subcommand 'inbx'\n\n"
       "  tip: a similar subcommand exists: 'inbox'\n\n"
       "Usage: orvel [OPTIONS] <COMMAND>\n\n"
       "For more information, try '--help'.\n"},
      {"--jsn whoami",
       "error: unexpected argument '--jsn' found\n\n"
       "  tip: a similar argument exists: '--json'\n\n"
       "Usage: orvel [OPTIONS] <COMMAND>\n\n"
       "For more information, try '--help'.\n"},
      {"tdrl authx",
       "error: unrecognized subcommand 'authx'\n\n"
       "Usage: orvel tdrl [OPTIONS] <COMMAND>\n\n"
       "For more information, try '--help'.\n"},
      {"team member role T1 U1",
       "error: the following required arguments were not provided:\n  --role <ROLE>\n\n"
       "Usage: orvel team member role --role <ROLE> <TEAM_ID> <USER_ID>\n\n"
       "For more information, try '--help'.\n"},
  };
  // Every case must fail the same way: status 2 on stderr. A case that parsed cleanly would make
  // `exit_of` fail instead.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ParseExit e = exit_of(parse_line(c.line));
    EXPECT_EQ(e.status, 2);
    EXPECT_FALSE(e.to_stdout);
    EXPECT_EQ(e.text, c.text);
  }
}

// Only the prefix up to the opening parenthesis is checked, so a version bump means changing this
// line. What follows the parenthesis is free.
TEST(RootTree, VersionOnTheRootPrintsNameAndVersion) {
  for (const char* line : {"--version", "-V"}) {
    ParseExit e = exit_of(parse_line(line));
    EXPECT_EQ(e.status, 0);
    EXPECT_TRUE(e.to_stdout);
    EXPECT_EQ(e.text.rfind("orvel 0.11.7 (", 0), 0u) << e.text;
  }
}

// `parse_cli` takes the tree, the full argv including its first word, and a display name. Usage
// must show "ov", not the path "/opt/bin/ov".
TEST(RootTree, ProgramNameAppearsInUsage) {
  auto r = parse_cli(build_root_command(), {"/opt/bin/ov", "whoami", "x"}, "ov");
  ASSERT_TRUE(std::holds_alternative<ParseExit>(r));
  EXPECT_NE(std::get<ParseExit>(r).text.find("Usage: ov whoami [OPTIONS]"), std::string::npos);
}

// The driver builds only the top-level command the words enter; the others
// are outlines. Each parse must still see what the whole tree would give.
TEST(RootTree, TreeForTheWordsHasTheEnteredCommandWhole) {
  // The whole tree is the reference. Each top-level command in turn is the one the words enter,
  // with a trailing "x" and a leading `--json` in front.
  const Command full = build_root_command();
  for (const Command& top : full.subcommands) {
    SCOPED_TRACE(top.name);
    const Command partial = build_root_command_for({"orvel", "--json", top.name, "x"});
    // The outline must keep every top-level entry and keep its position, since the loop below
    // compares entries index by index.
    ASSERT_EQ(partial.subcommands.size(), full.subcommands.size());
    EXPECT_EQ(partial.args, full.args);
    for (std::size_t i = 0; i < full.subcommands.size(); ++i) {
      const Command& want = full.subcommands[i];
      const Command& got = partial.subcommands[i];
      if (want.name == top.name) {
        // The entered command must be built whole, down to its deepest verbs and their arguments.
        EXPECT_EQ(got, want);
        continue;
      }
      // What the root's usage, help, tips and subcommand lookup read.
      EXPECT_EQ(got.name, want.name);
      EXPECT_EQ(got.about, want.about);
      EXPECT_EQ(got.hidden, want.hidden);
      EXPECT_EQ(got.visible_aliases, want.visible_aliases);
      EXPECT_EQ(got.hidden_aliases, want.hidden_aliases);
    }
  }
  // When the words start with `help`, the named command may sit one word later. Here the build for
  // the words must equal the whole tree.
  EXPECT_EQ(build_root_command_for({"orvel", "help", "inbox"}), full);
}

// The word a parse enters is found without parsing, which holds while no
// option of the root takes a value.
TEST(RootTree, RootOptionsAreAllFlags) {
  // `build` runs first, so the check also covers any argument it adds to the root, not only those
  // the tree declares. If a root option took a value, the word after it would be mistaken for the
  // command name.
  Command root = build_root_command();
  build(root);
  for (const Arg& a : root.args) {
    SCOPED_TRACE(a.id);
    EXPECT_FALSE(a.takes_value());
    EXPECT_FALSE(a.positional());
  }
}

// The lines cover edge cases of finding the entered word: empty input, bundled short flags "-hV",
// a lone "-", the "--" separator, a value given to a flag ("--json=1"), an unknown short option
// before a command, and help lines. Each must end the parse with the same status, text and stream
// whichever tree parses it.
TEST(RootTree, TreeForTheWordsParsesLikeTheWholeTree) {
  for (const char* line :
       {"", "--version", "-V", "--json -V", "-hV", "--help", "help", "help inbox ls", "help nope",
        "nope", "inbx", "-", "- inbox", "-- inbox", "--jsn whoami", "--json=1 whoami", "-x inbox",
        "inbox", "inbox ls --bogus", "inbox --json ls --help", "whoami extra", "tdrl repo",
        "quarin thread ls -h", "completion", "completion nope", "auth --version"}) {
    SCOPED_TRACE(line);
    const std::vector<std::string> argv = testing::argv_of(line);
    ParseExit whole = exit_of(parse_cli(build_root_command(), argv, "orvel"));
    ParseExit partial = exit_of(parse_cli(build_root_command_for(argv), argv, "orvel"));
    EXPECT_EQ(partial.status, whole.status);
    EXPECT_EQ(partial.text, whole.text);
    EXPECT_EQ(partial.to_stdout, whole.to_stdout);
  }
}

// `--json` is accepted before the command, between a group and its verb, and after a verb's own
// arguments. In every position it sets `Cli::json`.
TEST(RootTree, JsonIsGlobalBeforeOrAfterTheCommand) {
  for (const char* line : {"--json quarin ls", "quarin ls --json", "quarin --json ls",
                           "--json team list", "agents show o/r abc --json"}) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(cli_of(parse_line(line)).json);
  }
  // Without the flag anywhere, `json` stays false.
  EXPECT_FALSE(cli_of(parse_line("quarin ls")).json);
}

// Each top-level leaf becomes its own alternative in `Cli::command`.
TEST(RootTree, TopLevelCommandsBecomeTheirRecords) {
  Cli update = cli_of(parse_line("update --check --force"));
  ASSERT_TRUE(std::holds_alternative<Update>(update.command));
  EXPECT_TRUE(std::get<Update>(update.command).check);
  EXPECT_TRUE(std::get<Update>(update.command).force);

  // Flags left off default to false, not to the last parse's values.
  Cli plain = cli_of(parse_line("update"));
  EXPECT_FALSE(std::get<Update>(plain.command).check);
  EXPECT_FALSE(std::get<Update>(plain.command).force);

  Cli completion = cli_of(parse_line("completion powershell"));
  ASSERT_TRUE(std::holds_alternative<Completion>(completion.command));
  // The shell word is mapped to the `Shell` enum, e.g. "powershell" to `kPowershell`.
  EXPECT_EQ(std::get<Completion>(completion.command).shell, Shell::kPowershell);

  EXPECT_TRUE(std::holds_alternative<Whoami>(cli_of(parse_line("whoami")).command));

  Cli cred = cli_of(parse_line("git-credential erase"));
  EXPECT_EQ(std::get<GitCredentialCommand>(cred.command).operation,
            GitCredentialCommand::Operation::kErase);
}

// Groups nest as variants inside variants. `tdrl repo reap-branch` yields a TindrelCommand whose
// verb is a RepoCommand whose verb is ReapBranch.
TEST(RootTree, GroupVerbsBecomeTheirVariants) {
  Cli repo = cli_of(parse_line("tdrl repo reap-branch acme/w b --expected-tip t"));
  const auto& tdrl = std::get<TindrelCommand>(repo.command);
  ASSERT_TRUE(std::holds_alternative<RepoCommand>(tdrl.verb));
  EXPECT_TRUE(std::holds_alternative<RepoCommand::ReapBranch>(std::get<RepoCommand>(tdrl.verb).verb));

  Cli source = cli_of(parse_line("tamsy source remove S1"));
  const auto& tamsy = std::get<TamsyCommand>(source.command);
  EXPECT_TRUE(std::holds_alternative<SourceCommand::Remove>(std::get<SourceCommand>(tamsy.verb).verb));

  Cli persona = cli_of(parse_line("persona browse-revoke r1"));
  EXPECT_TRUE(std::holds_alternative<PersonaCommand::BrowseRevoke>(
      std::get<PersonaCommand>(persona.command).verb));

  Cli ws = cli_of(parse_line("quarin ws rename a b"));
  const auto& quarin = std::get<QuarinCommand>(ws.command);
  EXPECT_TRUE(std::holds_alternative<WsCommand::Rename>(std::get<WsCommand>(quarin.verb).verb));
}

// Verb flags and positionals land in the verb's record. An unknown flag or a missing required
// argument ends the parse with status 2.
TEST(RootTree, AuthVerbsCarryTheirArguments) {
  Cli logout = cli_of(parse_line("auth logout --debug --revoke"));
  const auto& auth = std::get<AuthCommand>(logout.command);
  ASSERT_TRUE(std::holds_alternative<AuthCommand::Logout>(auth.verb));
  EXPECT_TRUE(std::get<AuthCommand::Logout>(auth.verb).revoke);
  EXPECT_TRUE(std::get<AuthCommand::Logout>(auth.verb).debug);

  Cli set = cli_of(parse_line("auth set tok --stdin"));
  const auto& s = std::get<AuthCommand::Set>(std::get<AuthCommand>(set.command).verb);
  EXPECT_TRUE(s.stdin);
  EXPECT_EQ(s.token, "tok");

  Cli cert = cli_of(parse_line("auth git-cert --key-path /k"));
  const auto& c = std::get<GitCertArgs>(std::get<AuthCommand>(cert.command).verb);
  EXPECT_EQ(c.key_path, "/k");
  EXPECT_FALSE(c.persona.has_value());

  // `renew` takes no flag; `refresh` has its own.
  EXPECT_EQ(exit_of(parse_line("auth renew --debug")).status, 2);
  // `revoke-token` without its token id is missing a required argument.
  EXPECT_EQ(exit_of(parse_line("auth revoke-token")).status, 2);
}

// Every word after "--" goes to `ssh_args` in order, option-looking words included, e.g. "-p" and
// "22".
TEST(RootTree, GitSshPassesEverythingAfterDoubleDashThrough) {
  Cli cli = cli_of(parse_line("auth git-ssh --key-path /k -- -p 22 host git-upload-pack x"));
  const auto& ssh = std::get<GitSshArgs>(std::get<AuthCommand>(cli.command).verb);
  EXPECT_EQ(ssh.ssh_args,
            (std::vector<std::string>{"-p", "22", "host", "git-upload-pack", "x"}));
  EXPECT_TRUE(std::get<GitSshArgs>(
                  std::get<AuthCommand>(cli_of(parse_line("auth git-ssh --key-path /k")).command)
                      .verb)
                  .ssh_args.empty());
  // Before "--" an option-looking word is an unknown option.
  EXPECT_EQ(exit_of(parse_line("auth git-ssh --key-path /k -p 22")).status, 2);
}

// Hidden items are left out of help listings but still parse. `git-ssh` is missing from the auth
// help, and its own help omits `--key-path` and `--fallback-command`, though `--key-path` is
// accepted above.
TEST(RootTree, HiddenItemsAreAcceptedButNotListed) {
  ParseExit help = exit_of(parse_line("auth --help"));
  EXPECT_EQ(help.text.find("git-ssh"), std::string::npos);
  EXPECT_NE(help.text.find("git-cert"), std::string::npos);
  ParseExit ssh_help = exit_of(parse_line("auth git-ssh --help"));
  EXPECT_EQ(ssh_help.text.find("--key-path"), std::string::npos);
  EXPECT_EQ(ssh_help.text.find("--fallback-command"), std::string::npos);

  EXPECT_EQ(exit_of(parse_line("skills --help")).text.find("refresh-installed"), std::string::npos);
  EXPECT_TRUE(std::holds_alternative<Cli>(parse_line("skills refresh-installed")));

  // `--as` is accepted by `tamsy me` but rejected by `tamsy feed`, so it belongs to that verb
  // alone, not to the whole tamsy group.
  EXPECT_TRUE(std::holds_alternative<Cli>(parse_line("tamsy me --as someone")));
  EXPECT_EQ(exit_of(parse_line("tamsy feed --as someone")).status, 2);
}

// The value of `--kb-map` is optional. Absent gives no value, and a bare flag gives 32768. A
// following option is not taken as its value; "+7" is read as 7; a hex form like "0x10" is a usage
// error.
TEST(RootTree, ConnectKbMapValueMayBeLeftOut) {
  auto kb_map = [](const char* line) {
    Cli cli = cli_of(parse_line(line));
    return std::get<TamsyCommand::Connect>(std::get<TamsyCommand>(cli.command).verb).kb_map;
  };
  EXPECT_FALSE(kb_map("tamsy connect").has_value());
  EXPECT_EQ(kb_map("tamsy connect --kb-map"), 32768u);
  EXPECT_EQ(kb_map("tamsy connect --kb-map 4096"), 4096u);
  EXPECT_EQ(kb_map("tamsy connect --kb-map=+7"), 7u);
  EXPECT_EQ(kb_map("tamsy connect --kb-map --source a"), 32768u);
  EXPECT_EQ(exit_of(parse_line("tamsy connect --kb-map 0x10")).status, 2);
}

}  // namespace
}  // namespace orvel::cli
