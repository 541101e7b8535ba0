#pragma once

// The declarative command tree that the parser, the help renderer and the
// completion generators all read. Definitions are plain data: a group's
// definition file fills these records and nothing else.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/cli/receipt.h"

namespace orvel::cli {

/// One word of a value set: the name that is shown and accepted, further
/// words that are accepted but never shown, and an optional one-line help.
struct PossibleValue {
  std::string name;
  std::vector<std::string> aliases;
  std::string help;  // empty: the member has no help
};

/// A fixed, ordered set of words an argument accepts. The order is the order
/// in which words are tried and the order of every listing.
struct ValueSet {
  std::vector<PossibleValue> values;

  /// Whether long help shows the "Possible values:" block instead of the
  /// bracketed list: only sets where some member has help.
  bool has_help() const;
  /// Index of the first member whose name or alias equals `word` byte for byte.
  std::optional<std::size_t> find(std::string_view word) const;
};

/// An integer type with an optional narrower inclusive range. Words are read
/// as decimal only, an optional sign then digits: "0x10" and "010" are never
/// read in another base. A range's bounds must fit the type.
struct IntegerType {
  bool is_signed = false;
  int bits = 64;  // 8, 16, 32 or 64
  std::optional<std::int64_t> min;
  std::optional<std::int64_t> max;

  bool operator==(const IntegerType&) const = default;
};

/// What a value must be before the parser keeps it.
enum class ValueKind {
  kText,     // valid UTF-8
  kOsText,   // any bytes (file-system paths)
  kChoice,   // a member of `Arg::value_set`
  kInteger,  // decimal, see `Arg::integer`
  kUuid,     // the usual text forms of a UUID
};

/// How an argument consumes words.
enum class ArgAction {
  kSetTrue,  // a flag; present or not
  kSet,      // takes one value, at most once
  kAppend,   // takes one value per occurrence (options) or many (positionals)
  kHelp,     // -h / --help, added by `build`
  kVersion,  // -V / --version, added by `build` on the root only
};

/// One argument of a command: an option, a flag or a positional.
struct Arg {
  std::string id;
  char short_name = 0;     // 0: no short form
  std::string long_name;   // empty: no long form
  /// Positional when it has neither a short nor a long form; positionals are
  /// taken in declaration order.
  bool positional() const { return short_name == 0 && long_name.empty(); }

  /// Placeholder(s) in usage and help; empty means the id in capitals.
  std::string value_name;

  std::string help;
  std::string long_help;  // shown by --help in place of `help` when set

  ArgAction action = ArgAction::kSet;
  ValueKind kind = ValueKind::kText;
  const ValueSet* value_set = nullptr;  // for kChoice; points at static data
  IntegerType integer;                  // for kInteger
  bool allow_empty = true;              // false: "" is "a value is required"
  /// Characters a text value must not hold (a display name is not a path).
  std::string_view refused_chars;

  /// `--kb-map [<BYTES>]`: the value may be left out, and `missing_value`
  /// stands in for it.
  bool value_optional = false;
  std::string missing_value;

  bool required = false;
  /// Parsed like a typed word when the argument is absent.
  std::optional<std::string> default_value;

  /// Accepted before or after any sub-command below the one defining it.
  bool global = false;
  bool hidden = false;

  std::vector<std::string> visible_aliases;  // further long names, shown in help
  std::vector<std::string> hidden_aliases;   // further long names, never shown

  /// Ids of arguments or groups that may not be given together with this one.
  std::vector<std::string> conflicts_with;
  /// Ids of arguments that must be given when this one is.
  std::vector<std::string> requires_args;

  /// A positional that is only filled by words after `--`.
  bool last = false;
  /// A positional that takes every remaining word, option-looking or not.
  bool trailing = false;

  /// What the usage and error texts call the argument: "--sort <SORT>",
  /// "<PATH>", "--json".
  std::string display() const;
  std::string placeholder() const;  // value_name, or the id in capitals
  bool takes_value() const {
    return action == ArgAction::kSet || action == ArgAction::kAppend;
  }

  /// Value sets compare by identity: they are static data.
  bool operator==(const Arg&) const = default;
};

/// A set of arguments with a rule. With `multiple` false (the default) at most
/// one member may be given; `required` asks for at least one.
struct ArgGroup {
  std::string id;
  std::vector<std::string> args;
  bool required = false;
  bool multiple = false;
  std::vector<std::string> conflicts_with;

  bool operator==(const ArgGroup&) const = default;
};

/// A command or sub-command.
struct Command {
  std::string name;
  std::string about;
  std::string long_about;  // shown by --help in place of `about` when set
  std::string version;     // root only; "--version" prints "name version"
  std::string after_help;
  std::string after_long_help;  // shown by --help in place of `after_help`

  std::vector<std::string> visible_aliases;
  std::vector<std::string> hidden_aliases;
  bool hidden = false;

  /// What running it changes of a service's records; a group's is its
  /// verbs'.
  Receipt receipt{};

  /// A group: given without a sub-command it shows its help as a usage error.
  bool subcommand_required = false;

  /// The name usage texts show for the root; set from argv[0] by the driver.
  std::string bin_name;

  std::vector<Arg> args;
  std::vector<ArgGroup> groups;
  std::vector<Command> subcommands;

  Command& add(Arg arg) {
    args.push_back(std::move(arg));
    return *this;
  }
  Command& add(ArgGroup group) {
    groups.push_back(std::move(group));
    return *this;
  }
  Command& add(Command sub) {
    subcommands.push_back(std::move(sub));
    return *this;
  }

  const Arg* find_arg(std::string_view id) const;
  const Command* find_subcommand(std::string_view name_or_alias) const;
  /// The name shown in usage: `bin_name` when set, else `name`.
  const std::string& display_name() const {
    return bin_name.empty() ? name : bin_name;
  }

  bool operator==(const Command&) const = default;
};

/// The build step that precedes parsing and completion: copies global
/// arguments into every sub-command, adds -h/--help everywhere, -V/--version
/// on the root when it has a version, and the `help` sub-command wherever a
/// command has sub-commands. Building twice is harmless.
void build(Command& root);

}  // namespace orvel::cli
