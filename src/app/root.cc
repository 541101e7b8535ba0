// The root command tree and the parse entry point.

#include <optional>
#include <string_view>
#include <type_traits>

#include "src/app/root.h"
#include "src/cli/defs.h"
#include "src/program/deployment.h"
#include "src/program/version.h"

namespace orvel::cli {
namespace {

using defs::VerbDef;

const defs::VerbTable<Commands>& top_level() {
  static const defs::VerbTable<Commands> verbs{{{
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
      {"whoami", "Show the identity the current credential acts as (user or persona)", kNotAWrite},
      {"git-credential", "Speak Git's credential protocol for " + std::string(kCodeReviewUrl)},
      {"update", "Update the orvel CLI to the latest release", kNotAWrite},
      {"completion", "Print a shell completion script", kNotAWrite},
  }}};
  return verbs;
}

template <class Record>
Command group_of() {
  const VerbDef& def = top_level().of<Record>();
  return defs::group(def.name, def.about);
}

// The top-level command a record type stands for, with its own definitions.
template <class Record>
Command command_of(const VerbDef& def) {
  if constexpr (std::is_same_v<Record, Whoami>) {
    return defs::verb(def);
  } else if constexpr (std::is_same_v<Record, Update>) {
    return Update::augment_args(defs::verb(def));
  } else if constexpr (std::is_same_v<Record, Completion>) {
    Command completion = defs::verb(def);
    Arg shell = defs::choice(defs::positional("shell", "", true), value_set<Shell>());
    shell.value_name = "SHELL";
    completion.add(std::move(shell));
    return completion;
  } else {
    return Record::augment_subcommands(group_of<Record>());
  }
}

struct ReadCommand {
  template <class Record>
  Result<Record> operator()(std::type_identity<Record>, const ArgMatches& sub) const {
    return Record::from_arg_matches(sub);
  }
  Result<Whoami> operator()(std::type_identity<Whoami>, const ArgMatches&) const {
    return Whoami{};
  }
  Result<Completion> operator()(std::type_identity<Completion>, const ArgMatches& sub) const {
    auto shell = sub.choice_as<Shell>("shell", value_set<Shell>());
    if (!shell) return Error("the following required argument was not provided: shell");
    return Completion{*shell};
  }
};

// What the root's own parse, usage and help read of a top-level command the
// words never enter: its word, about text, aliases and whether it is hidden.
// Building a group's whole definition costs more than the rest of `--version`.
Command outline_of(const VerbDef& def) { return defs::verb(def); }

// The word the root's parse enters a top-level command with: the first word
// before any `--` that does not look like an option. Every option of the root
// is a flag (a test holds it to that), so no option takes the next word as its
// value.
std::optional<std::string_view> entered_word(const std::vector<std::string>& os_args) {
  for (std::size_t i = 1; i < os_args.size(); ++i) {
    std::string_view word = os_args[i];
    if (word == "--") return std::nullopt;
    if (word.size() > 1 && word[0] == '-') continue;
    return word;
  }
  return std::nullopt;
}

// The root with the top-level commands that `full` accepts built in full and
// the others in outline.
template <class Full>
Command root_command(Full full) {
  Command root;
  root.name = "orvel";
  root.version = version_with_commit();
  root.about = "Orvel command line tool.";
  root.after_help = "Agent? Install the Orvel skills first: `orvel skills install`.\nDocs: " +
                    std::string(kProductSiteUrl) +
                    "/docs (raw markdown at /docs/<slug>.md, agent index at " +
                    std::string(kProductSiteUrl) + "/llms.txt).";
  root.subcommand_required = true;
  Arg json = defs::flag("json", "Emit the raw JSON response instead of the human rendering");
  json.global = true;
  root.add(std::move(json));

  defs::for_each_verb(top_level(), [&]<class Record>(std::type_identity<Record>,
                                                     const VerbDef& def) {
    root.add(full(def) ? command_of<Record>(def) : outline_of(def));
  });
  return root;
}

}  // namespace

Command build_root_command() {
  return root_command([](const VerbDef&) { return true; });
}

Command build_root_command_for(const std::vector<std::string>& os_args) {
  std::optional<std::string_view> word = entered_word(os_args);
  // `help` walks the tree by the words after it.
  if (word == "help") return build_root_command();
  return root_command([&](const VerbDef& def) { return word == def.name; });
}

namespace {

// The declaration of the command the matches reached: the deepest one named.
Receipt declared_receipt(const Command& root, const ArgMatches& matches) {
  const Command* at = &root;
  for (const ArgMatches* m = &matches; const std::string* name = m->subcommand_name(); m = m->subcommand()) {
    const Command* sub = at->find_subcommand(*name);
    if (!sub) break;
    at = sub;
  }
  return at->receipt;
}

}  // namespace

std::variant<Cli, ParseExit, Error> parse_cli(Command cmd,
                                              const std::vector<std::string>& os_args,
                                              std::string_view program_name) {
  cmd.bin_name = std::string(program_name);
  build(cmd);
  std::vector<std::string> words;
  if (os_args.size() > 1) words.assign(os_args.begin() + 1, os_args.end());
  auto parsed = parse_args(cmd, words);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) return std::move(*exit);
  const ArgMatches& m = std::get<ArgMatches>(parsed);
  auto command = defs::read_verb(m, top_level(), ReadCommand{});
  if (!command.ok()) return std::move(command).error();
  return Cli{std::move(command).value(), m.flag("json"), declared_receipt(cmd, m)};
}

}  // namespace orvel::cli
