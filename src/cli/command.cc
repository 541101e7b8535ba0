/*
 * Completes a command tree before parsing. `build` walks down from the root, copying into each
 * command the global arguments inherited from its ancestors. It then adds `-h/--help`, adds
 * `-V/--version` at the root when a version is set, and adds a `help` subcommand wherever
 * subcommands exist. Every addition is skipped when an argument id or command name is already
 * taken, so a command's own definitions win. The lookup and display helpers below serve both the
 * parser and the help output.
 */
#include "src/cli/command.h"

#include <algorithm>

namespace orvel::cli {
namespace {

bool has_arg(const Command& cmd, std::string_view id) {
  return cmd.find_arg(id) != nullptr;
}

// Decides whether `-h` and `--help` print different help, which sets the texts of the generated
// help flag.
bool long_help_exists(const Command& cmd) {
  // Sub-commands are left out on purpose: their listing always shows the
  // short about, and `<sub> --help` shows the rest.
  if (!cmd.long_about.empty() || !cmd.after_long_help.empty()) return true;
  return std::any_of(cmd.args.begin(), cmd.args.end(), [](const Arg& a) {
    // Hidden arguments never count. A choice argument counts when any of its values has help text.
    return !a.hidden && (!a.long_help.empty() ||
                         (a.kind == ValueKind::kChoice && a.value_set && a.value_set->has_help()));
  });
}

void build_command(Command& cmd, const std::vector<Arg>& inherited, bool is_root) {
  for (const Arg& g : inherited) {
    // An inherited global is added only when this command has no argument with the same id.
    if (!has_arg(cmd, g.id)) cmd.args.push_back(g);
  }
  if (!has_arg(cmd, "help")) {
    Arg help;
    help.id = "help";
    help.short_name = 'h';
    help.long_name = "help";
    help.action = ArgAction::kHelp;
    // Runs after the inherited globals are appended, so an inherited global with long help also
    // makes this command's `-h` and `--help` differ.
    if (long_help_exists(cmd)) {
      help.help = "Print help (see more with '--help')";
      help.long_help = "Print help (see a summary with '-h')";
    } else {
      help.help = "Print help";
    }
    cmd.args.push_back(std::move(help));
  }
  // Added only at the root and only for a non-empty version string.
  if (is_root && !cmd.version.empty() && !has_arg(cmd, "version")) {
    Arg version;
    version.id = "version";
    version.short_name = 'V';
    version.long_name = "version";
    version.action = ArgAction::kVersion;
    version.help = "Print version";
    cmd.args.push_back(std::move(version));
  }
  if (!cmd.subcommands.empty() && !cmd.find_subcommand("help")) {
    Command help;
    help.name = "help";
    help.about = "Print this message or the help of the given subcommand(s)";
    Arg target;
    target.id = "subcommand";
    target.value_name = "COMMAND";
    // The generated `help` command takes any number of command words, as in `help auth login`.
    target.action = ArgAction::kAppend;
    help.args.push_back(std::move(target));
    cmd.subcommands.push_back(std::move(help));
  }

  // The globals passed down are the inherited ones plus this command's global arguments,
  // deduplicated by id with the first seen kept. Arguments copied in above are therefore not
  // listed twice.
  std::vector<Arg> globals = inherited;
  for (const Arg& a : cmd.args) {
    if (a.global && std::none_of(globals.begin(), globals.end(),
                                 [&](const Arg& g) { return g.id == a.id; })) {
      globals.push_back(a);
    }
  }
  for (Command& sub : cmd.subcommands) {
    // The built-in `help` takes neither -h nor the globals.
    if (sub.name == "help") continue;
    build_command(sub, globals, false);
  }
}

std::string upper(std::string_view id) {
  std::string out(id);
  for (char& c : out) {
    // Only ASCII lowercase letters change: "dry-run" becomes "DRY-RUN".
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

bool ValueSet::has_help() const {
  return std::any_of(values.begin(), values.end(),
                     [](const PossibleValue& v) { return !v.help.empty(); });
}

std::optional<std::size_t> ValueSet::find(std::string_view word) const {
  // Values are tried in order and the first whose name or alias equals `word` wins.
  for (std::size_t i = 0; i < values.size(); ++i) {
    const PossibleValue& v = values[i];
    if (v.name == word) return i;
    if (std::find(v.aliases.begin(), v.aliases.end(), word) != v.aliases.end()) return i;
  }
  return std::nullopt;
}

std::string Arg::placeholder() const {
  // For example, id "file" with no value name gives "FILE".
  return value_name.empty() ? upper(id) : value_name;
}

std::string Arg::display() const {
  std::string out;
  // Positionals show as "<FILE>", or "<FILE>..." when repeatable. Options prefer the long name, so
  // the result is "--out <FILE>", "--out [<FILE>]" when the value is optional, or "-o" with no
  // long name.
  if (positional()) {
    out = "<" + placeholder() + ">";
    if (action == ArgAction::kAppend) out += "...";
    return out;
  }
  out = long_name.empty() ? std::string("-") + short_name : "--" + long_name;
  if (takes_value()) {
    out += value_optional ? " [<" + placeholder() + ">]" : " <" + placeholder() + ">";
  }
  return out;
}

const Arg* Command::find_arg(std::string_view id) const {
  for (const Arg& a : args) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

const Command* Command::find_subcommand(std::string_view word) const {
  for (const Command& c : subcommands) {
    if (c.name == word) return &c;
    // Visible and hidden aliases both match. The first subcommand in list order that matches wins.
    if (std::find(c.visible_aliases.begin(), c.visible_aliases.end(), word) !=
            c.visible_aliases.end() ||
        std::find(c.hidden_aliases.begin(), c.hidden_aliases.end(), word) !=
            c.hidden_aliases.end()) {
      return &c;
    }
  }
  return nullptr;
}

// The root starts with no inherited arguments and is the only command given `--version`.
void build(Command& root) { build_command(root, {}, true); }

}  // namespace orvel::cli
