/*
 * Builders for the `Arg` and `Command` values in the definition tables, plus the lookup that turns
 * the parsed sub-command name into an index in a verb list. Each modifier takes an `Arg` by value
 * and returns the changed copy, so calls nest, as in required(choice(option(...), set)).
 */
#include "src/cli/defs.h"

namespace orvel::cli::defs {
namespace {

// Turns an id such as "dry_run" into the long name "dry-run".
std::string dashed(std::string_view id) {
  std::string out(id);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

}  // namespace

Arg flag(std::string_view id, std::string_view help) {
  Arg a;
  a.id = std::string(id);
  a.long_name = dashed(id);
  a.action = ArgAction::kSetTrue;
  a.help = std::string(help);
  return a;
}

// Same as `flag`, except the action is left at the `Arg` default.
Arg option(std::string_view id, std::string_view help) {
  Arg a;
  a.id = std::string(id);
  a.long_name = dashed(id);
  a.help = std::string(help);
  return a;
}

Arg positional(std::string_view id, std::string_view help, bool required) {
  Arg a;
  a.id = std::string(id);
  a.help = std::string(help);
  a.required = required;
  return a;
}

Arg choice(Arg arg, const ValueSet& set) {
  arg.kind = ValueKind::kChoice;
  // Only the address is kept, so `set` must outlive the returned `Arg`.
  arg.value_set = &set;
  return arg;
}

Arg required(Arg arg) {
  arg.required = true;
  return arg;
}

Arg repeated(Arg arg) {
  arg.action = ArgAction::kAppend;
  return arg;
}

Arg integer(Arg arg, IntegerType type) {
  arg.kind = ValueKind::kInteger;
  arg.integer = type;
  return arg;
}

std::string paragraphs(std::string_view first, std::string_view second) {
  // The period is added here: "Sort order" and "Newest first" give "Sort order.\n\nNewest first".
  // A `first` that already ends in a period would therefore get a second one.
  return std::string(first) + ".\n\n" + std::string(second);
}

Arg more_help(Arg arg, std::string_view second) {
  arg.long_help = paragraphs(arg.help, second);
  return arg;
}

Command group(std::string_view name, std::string_view about) {
  Command c;
  c.name = std::string(name);
  c.about = std::string(about);
  c.subcommand_required = true;
  return c;
}

Command verb(const VerbDef& def) {
  Command c;
  c.name = std::string(def.name);
  c.about = std::string(def.about);
  c.receipt = def.receipt;
  c.hidden = def.hidden;
  return c;
}

Error unreadable(std::string_view id) {
  return Error("the value of `" + std::string(id) + "` does not have the type its record reads");
}

ArgGroup record_group(std::string_view id, const Command& cmd) {
  ArgGroup g;
  g.id = std::string(id);
  g.multiple = true;
  // One member per argument of `cmd`, in the command's order. Any arguments added to `cmd`
  // afterwards are not included.
  for (const Arg& a : cmd.args) g.args.push_back(a.id);
  return g;
}

Result<std::pair<std::size_t, const ArgMatches*>> chosen_verb(const ArgMatches& m,
                                                              const VerbDef* verbs,
                                                              std::size_t count) {
  const std::string* name = m.subcommand_name();
  // With no sub-command given, this returns the parser's missing-sub-command error.
  if (!name) return missing_subcommand_error();
  for (std::size_t i = 0; i < count; ++i) {
    // This is a linear search, so among duplicate names the first one wins. The index returned is
    // that verb's position in `verbs`.
    if (verbs[i].name == *name) return std::pair{i, m.subcommand()};
  }
  return unknown_subcommand_error(*name);
}

}  // namespace orvel::cli::defs
