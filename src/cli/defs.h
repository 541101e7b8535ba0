#pragma once

// Small constructors that keep the group definition tables readable, and the
// one reader every group uses to find which verb was given.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/base/error.h"
#include "src/cli/arg_matches.h"
#include "src/cli/command.h"

namespace orvel::cli::defs {

/// One verb of a group: its word and about text, as the tables list them.
struct VerbDef {
  std::string name;
  std::string about;
  bool hidden = false;
};

/// A flag with a long form named after its id.
Arg flag(std::string_view id, std::string_view help);
/// An option taking one text value, long form named after its id.
Arg option(std::string_view id, std::string_view help);
/// A positional taking one text value.
Arg positional(std::string_view id, std::string_view help, bool required);
/// `arg` restricted to the members of `set`.
Arg choice(Arg arg, const ValueSet& set);

/// A command that needs a sub-command: without one it shows its help.
Command group(std::string_view name, std::string_view about);
Command verb(const VerbDef& def);

/// The argument group a record's fields form: no rule, any number of members.
ArgGroup record_group(std::string_view id, const Command& cmd);

/// Which of `verbs` was given, with its matches. Fails like the parser would
/// when the tree and the record disagree.
Result<std::pair<std::size_t, const ArgMatches*>> chosen_verb(const ArgMatches& m,
                                                              const VerbDef* verbs,
                                                              std::size_t count);
template <std::size_t N>
Result<std::pair<std::size_t, const ArgMatches*>> chosen_verb(
    const ArgMatches& m, const std::array<VerbDef, N>& verbs) {
  return chosen_verb(m, verbs.data(), N);
}

/// The variant alternative at `index`, default-constructed, for verbs that
/// carry no arguments.
template <class V, std::size_t... I>
V variant_at_impl(std::size_t index, std::index_sequence<I...>) {
  V out;
  ((index == I ? (out.template emplace<I>(), 0) : 0), ...);
  return out;
}
template <class V>
V variant_at(std::size_t index) {
  return variant_at_impl<V>(index, std::make_index_sequence<std::variant_size_v<V>>{});
}

/// Reads a group whose verbs carry no arguments (yet).
template <class Record, std::size_t N>
Result<Record> read_leaf(const ArgMatches& m, const std::array<VerbDef, N>& verbs) {
  ORVEL_ASSIGN_OR_RETURN(auto chosen, chosen_verb(m, verbs));
  return Record{variant_at<typename Record::Verb>(chosen.first)};
}

/// Adds every verb of `verbs` to `cmd` as a leaf without arguments.
template <std::size_t N>
Command add_verbs(Command cmd, const std::array<VerbDef, N>& verbs) {
  for (const VerbDef& v : verbs) cmd.add(verb(v));
  return cmd;
}

}  // namespace orvel::cli::defs
