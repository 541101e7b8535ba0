/*
 * Builds the shared test tree from small helpers that set only the fields the tests look at. The
 * value sets are static locals inside functions, so every call returns the same object and tests
 * can compare an argument's value_set pointer with sort_set() or shell_set().
 */
#pragma once

// A small tree with one of everything completion must handle: a global flag,
// nested groups, a hidden command with a subtree, a hidden argument, visible
// and hidden aliases, value sets with and without help, and groups of
// arguments with and without a hidden member.

#include "src/cli/command.h"

namespace orvel::cli::completion_test {

inline const ValueSet& sort_set() {
  // The second entry has an empty help text, which covers a value without help.
  static const ValueSet set{{{"top", {}, "Most votes first"}, {"new", {"newest"}, ""}}};
  return set;
}

inline const ValueSet& shell_set() {
  static const ValueSet set{{{"bash", {}, ""}, {"elvish", {}, ""}, {"fish", {}, ""}}};
  return set;
}

// A flag gets a long name and the kSetTrue action, with no short name.
inline Arg flag(std::string id, std::string long_name, std::string help) {
  Arg a;
  a.id = std::move(id);
  a.long_name = std::move(long_name);
  a.help = std::move(help);
  a.action = ArgAction::kSetTrue;
  return a;
}

// A short name of 0 means the option has only its long spelling.
inline Arg option(std::string id, char short_name, std::string long_name, std::string help) {
  Arg a;
  a.id = std::move(id);
  a.short_name = short_name;
  a.long_name = std::move(long_name);
  a.help = std::move(help);
  return a;
}

inline Command command(std::string name, std::string about) {
  Command c;
  c.name = std::move(name);
  c.about = std::move(about);
  return c;
}

// The root sets version, after_help and subcommand_required, so the tests can check which settings
// survive the copy.
inline Command fixture_tree() {
  Command root = command("orvel", "Fixture tool");
  root.version = "1.2.3";
  root.after_help = "After help";
  root.subcommand_required = true;
  Arg json = flag("json", "json", "Emit JSON");
  json.global = true;
  root.add(json);

  Command auth = command("auth", "Manage sign-in");
  auth.subcommand_required = true;
  auth.add(command("login", "Sign in"));
  Command cert = command("git-cert", "Issue a certificate");
  // persona is passed a short name of 0, so it has only a long spelling.
  cert.add(option("persona", 0, "persona", "Persona slug"));
  auth.add(cert);
  // git-ssh is a hidden command inside a visible group.
  Command ssh = command("git-ssh", "Internal SSH helper");
  ssh.hidden = true;
  auth.add(ssh);
  root.add(auth);

  Command comment = command("comment", "Work with comments");
  comment.subcommand_required = true;
  comment.visible_aliases = {"c"};
  // comment has one visible alias and one hidden alias, so both cases are covered on a command.
  comment.hidden_aliases = {"cmt"};
  Command list = command("list", "List comments");
  Arg sort = option("sort", 's', "sort", "Sort order");
  sort.kind = ValueKind::kChoice;
  sort.value_set = &sort_set();
  sort.default_value = "top";
  list.add(sort);
  // secret_knob is hidden, and the with_hidden group below names it.
  Arg knob = flag("secret_knob", "secret-knob", "Not for users");
  knob.hidden = true;
  list.add(knob);
  Arg level = option("level", 0, "level", "Where to install");
  level.visible_aliases = {"scope"};
  // level has one visible alias and one hidden alias, so both cases are covered on an argument.
  level.hidden_aliases = {"lvl"};
  list.add(level);
  Arg limit = option("limit", 'n', "limit", "How many");
  limit.kind = ValueKind::kInteger;
  list.add(limit);
  // with_hidden names the hidden secret_knob, while visible_only and empty name no hidden
  // argument.
  list.add(ArgGroup{"with_hidden", {"sort", "secret_knob"}, false, false, {}});
  list.add(ArgGroup{"visible_only", {"sort", "limit"}, false, false, {}});
  list.add(ArgGroup{"empty", {}, false, false, {}});
  comment.add(list);
  root.add(comment);

  Command completion = command("completion", "Print a shell completion script");
  // shell is set up with no short or long name, only a value name, a required flag and a choice
  // value set.
  Arg shell;
  shell.id = "shell";
  shell.value_name = "SHELL";
  shell.required = true;
  shell.kind = ValueKind::kChoice;
  shell.value_set = &shell_set();
  completion.add(shell);
  root.add(completion);

  // ghost is a hidden group that has its own sub-command, so dropping it must take the subtree
  // along.
  Command ghost = command("ghost", "Hidden group");
  ghost.hidden = true;
  ghost.add(command("inner", "Inside the hidden group"));
  root.add(ghost);
  return root;
}

}  // namespace orvel::cli::completion_test
