// The root command tree and the parse entry point.

#include <array>

#include "src/cli/defs.h"
#include "src/cli/root.h"
#include "src/program/deployment.h"
#include "src/program/version.h"

namespace orvel::cli {
namespace {

using defs::VerbDef;

// Holds the 13 top-level verbs in a fixed order, built once on first call. An entry's index is the
// number read_command switches on and the number build_root_command passes to group_of and
// top_level, so moving an entry means changing all three places together. The git-credential text
// has kCodeReviewUrl joined into it when the array is built.
const std::array<VerbDef, 13>& top_level() {
  static const std::array<VerbDef, 13> verbs{{
      {"auth", "Manage local Orvel authentication"},
      {"tdrl", "Manage Tindrel product commands"},
      {"tamsy", "Manage Tamsy product commands"},
      {"quarin",
       "The suite work tracker: the focus reading, threads, workstreams, horizons, and the two "
       "homeless lanes"},
      {"inbox", "The Orvel Inbox: list notifications, mark one read, clear one"},
      {"agents", "Inspect commit agent attribution"},
      {"skills", "Install and manage the Orvel agent-note skill locally"},
      {"team", "Manage suite teams"},
      {"persona", "Manage Agent Personas"},
      {"whoami", "Show the identity the current credential acts as (user or persona)"},
      {"git-credential", "Speak Git's credential protocol for " + std::string(kCodeReviewUrl)},
      {"update", "Update the orvel CLI to the latest release"},
      {"completion", "Print a shell completion script"},
  }};
  return verbs;
}

// Makes a subcommand group from the name and about text of verb i. The index must be below 13,
// because std::array's operator[] does no bounds check.
Command group_of(std::size_t i) {
  const VerbDef& def = top_level()[i];
  return defs::group(def.name, def.about);
}

// Reads one record type from a subcommand's matches. An error from Record::from_arg_matches is
// passed up as it is; otherwise the record becomes the matching alternative of the Commands
// variant.
template <class Record>
Result<Commands> read_group(const ArgMatches& sub) {
  Result<Record> r = Record::from_arg_matches(sub);
  if (!r) return std::move(r).error();
  return Commands(std::in_place_type<Record>, std::move(r).value());
}

// chosen_verb gives a pair: the first part is the verb's index in top_level and the second points
// to that verb's own matches. Each case must name the record for the verb at that index. For
// example, index 3 is "quarin" and reads a QuarinCommand.
Result<Commands> read_command(const ArgMatches& m) {
  ORVEL_ASSIGN_OR_RETURN(auto chosen, defs::chosen_verb(m, top_level()));
  const ArgMatches& sub = *chosen.second;
  switch (chosen.first) {
    case 0: return read_group<AuthCommand>(sub);
    case 1: return read_group<TindrelCommand>(sub);
    case 2: return read_group<TamsyCommand>(sub);
    case 3: return read_group<QuarinCommand>(sub);
    case 4: return read_group<InboxCommand>(sub);
    case 5: return read_group<AgentsCommand>(sub);
    case 6: return read_group<SkillsCommand>(sub);
    case 7: return read_group<TeamCommand>(sub);
    case 8: return read_group<PersonaCommand>(sub);
    // whoami declares no arguments, so nothing is read from sub and the record is built empty.
    case 9: return Commands{Whoami{}};
    case 10: return read_group<GitCredentialCommand>(sub);
    case 11: return read_group<Update>(sub);
    // Reached for index 12, completion, and for any other index. Its single argument is read here
    // directly instead of through a record.
    default: {
      // The word is matched against the Shell value set. A missing value produces the same
      // required-argument text the parser uses elsewhere.
      auto shell = sub.choice_as<Shell>("shell", value_set<Shell>());
      if (!shell) return Error("the following required argument was not provided: shell");
      return Commands{Completion{*shell}};
    }
  }
}

}  // namespace

// Each add call below uses the same index top_level gives that verb, so the order of the tree
// matches the order read_command relies on.
Command build_root_command() {
  Command root;
  root.name = "orvel";
  root.version = version_with_commit();
  root.about = "Orvel command line tool.";
  root.after_help = "Agent? Install the Orvel skills first: `orvel skills install`.\nDocs: " +
                    std::string(kProductSiteUrl) +
                    "/docs (raw markdown at /docs/<slug>.md, agent index at " +
                    std::string(kProductSiteUrl) + "/llms.txt).";
  // Makes running the bare program name a usage error instead of an empty command.
  root.subcommand_required = true;
  Arg json = defs::flag("json", "Emit the raw JSON response instead of the human rendering");
  // Being global lets --json be given before or after any verb. parse_cli reads it only from the
  // root matches.
  json.global = true;
  root.add(std::move(json));

  root.add(AuthCommand::augment_subcommands(group_of(0)));
  root.add(TindrelCommand::augment_subcommands(group_of(1)));
  root.add(TamsyCommand::augment_subcommands(group_of(2)));
  root.add(QuarinCommand::augment_subcommands(group_of(3)));
  root.add(InboxCommand::augment_subcommands(group_of(4)));
  root.add(AgentsCommand::augment_subcommands(group_of(5)));
  root.add(SkillsCommand::augment_subcommands(group_of(6)));
  root.add(TeamCommand::augment_subcommands(group_of(7)));
  root.add(PersonaCommand::augment_subcommands(group_of(8)));
  root.add(defs::verb(top_level()[9]));
  root.add(GitCredentialCommand::augment_subcommands(group_of(10)));
  // update takes arguments of its own rather than subcommands, so its verb is filled with
  // augment_args instead of augment_subcommands.
  root.add(Update::augment_args(defs::verb(top_level()[11])));

  Command completion = defs::verb(top_level()[12]);
  // A required positional with empty help, limited to the Shell members. In usage it is shown as
  // SHELL.
  Arg shell = defs::choice(defs::positional("shell", "", true), value_set<Shell>());
  shell.value_name = "SHELL";
  completion.add(std::move(shell));
  root.add(std::move(completion));
  return root;
}

// Copies the root so that setting bin_name and running build leave the caller's tree unchanged. A
// ParseExit, which covers help, version and usage errors, is returned as it is. A record that
// cannot be read becomes an Error.
std::variant<Cli, ParseExit, Error> parse_cli(const Command& root,
                                              const std::vector<std::string>& os_args,
                                              std::string_view program_name) {
  Command cmd = root;
  cmd.bin_name = std::string(program_name);
  build(cmd);
  std::vector<std::string> words;
  // os_args[0] is the program's own path and is dropped. With zero or one element, words stays
  // empty and the parser reports the missing subcommand.
  if (os_args.size() > 1) words.assign(os_args.begin() + 1, os_args.end());
  auto parsed = parse_args(cmd, words);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) return std::move(*exit);
  const ArgMatches& m = std::get<ArgMatches>(parsed);
  auto command = read_command(m);
  if (!command.ok()) return std::move(command).error();
  // The json flag is taken from the top-level matches. That works because the argument is global,
  // so it is present there wherever it was typed.
  return Cli{std::move(command).value(), m.flag("json")};
}

}  // namespace orvel::cli
