#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "src/cli/command.h"

namespace orvel::cli {

/// What the command line gave one argument.
struct MatchedArg {
  /// The words as typed (raw bytes), in command-line order; for an argument
  /// left out, the parsed default.
  std::vector<std::string> values;
  /// How often the argument itself appeared; 0 for a default.
  std::size_t occurrences = 0;
};

/// The result of a successful parse for one command of the path: its
/// arguments by id and the sub-command that was given, if any. The typed
/// records are read from this by each group's `from_arg_matches`.
class ArgMatches {
 public:
  /// Given on the command line or filled from a default.
  bool contains(std::string_view id) const;
  /// A flag's state: true when it appeared.
  bool flag(std::string_view id) const;
  /// The single value of an argument, absent when neither given nor defaulted.
  std::optional<std::string> value(std::string_view id) const;
  /// Every value in command-line order; empty when not given.
  std::vector<std::string> values(std::string_view id) const;

  /// The value read as a decimal integer; the parser has already checked it.
  std::optional<std::int64_t> int_value(std::string_view id) const;
  std::optional<std::uint64_t> uint_value(std::string_view id) const;

  /// The member index of the value in `set`.
  std::optional<std::size_t> choice(std::string_view id, const ValueSet& set) const;
  template <class E>
  std::optional<E> choice_as(std::string_view id, const ValueSet& set) const {
    auto i = choice(id, set);
    if (!i) return std::nullopt;
    return static_cast<E>(*i);
  }

  /// Required-field readers for `from_arg_matches`: a missing value is the
  /// record/tree disagreement error "the following required argument was not
  /// provided: <id>".
  Result<std::string> required_value(std::string_view id) const;

  const std::string* subcommand_name() const { return sub_ ? &sub_name_ : nullptr; }
  const ArgMatches* subcommand() const { return sub_.get(); }

  // Filled by the parser.
  MatchedArg& entry(std::string_view id);
  const MatchedArg* find(std::string_view id) const;
  void set_subcommand(std::string name, std::unique_ptr<ArgMatches> sub) {
    sub_name_ = std::move(name);
    sub_ = std::move(sub);
  }
  ArgMatches* mutable_subcommand() { return sub_.get(); }

 private:
  std::map<std::string, MatchedArg, std::less<>> args_;
  std::string sub_name_;
  std::unique_ptr<ArgMatches> sub_;
};

/// The error a record reader gives when the tree and its record disagree.
Error missing_subcommand_error();
Error unknown_subcommand_error(std::string_view name);

}  // namespace orvel::cli
