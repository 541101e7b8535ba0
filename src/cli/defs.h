#pragma once

// Small constructors that keep the group definition tables readable, and the
// one reader every group uses to find which verb was given.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/uuid.h"
#include "src/cli/arg_matches.h"
#include "src/cli/command.h"
#include "src/cli/receipt.h"
#include "src/cli/value_sets.h"

namespace orvel::cli::defs {

/// One verb of a group: its word and about text, as the tables list them,
/// and what it changes of a service's records (`Receipt`).
struct VerbDef {
  std::string name;
  std::string about;
  Receipt receipt{};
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
/// `arg` that must be given.
Arg required(Arg arg);
/// `arg` that may be given again, each value kept in command-line order.
Arg repeated(Arg arg);
/// `arg` whose value is an integer of `type`.
Arg integer(Arg arg, IntegerType type);
/// Two help paragraphs: the short text, then the long one.
std::string paragraphs(std::string_view first, std::string_view second);
/// `arg` whose long help adds `second` after its short help.
Arg more_help(Arg arg, std::string_view second);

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

// Typed readers for `from_arg_matches`. The parser has already checked every
// value against its argument, so a value that does not read back means the
// tree and the record disagree, which is reported like a usage error.

/// The error of a value that does not read back as its record's type.
Error unreadable(std::string_view id);

template <class Int>
Result<Int> required_integer(const ArgMatches& m, std::string_view id) {
  ORVEL_TRY(m.required_value(id));
  if constexpr (std::is_signed_v<Int>) {
    auto v = m.int_value(id);
    if (!v || !std::in_range<Int>(*v)) return unreadable(id);
    return static_cast<Int>(*v);
  } else {
    auto v = m.uint_value(id);
    // A signed argument whose range starts at zero also takes "-0".
    if (!v) {
      auto s = m.int_value(id);
      if (s && *s >= 0) v = static_cast<std::uint64_t>(*s);
    }
    if (!v || !std::in_range<Int>(*v)) return unreadable(id);
    return static_cast<Int>(*v);
  }
}

template <class Int>
Result<std::optional<Int>> optional_integer(const ArgMatches& m, std::string_view id) {
  if (!m.contains(id)) return std::optional<Int>();
  ORVEL_ASSIGN_OR_RETURN(Int v, required_integer<Int>(m, id));
  return std::optional<Int>(v);
}

template <class E>
Result<E> choice_of(std::string_view id, std::string_view word) {
  if (auto member = value_set<E>().find(word)) return static_cast<E>(*member);
  return unreadable(id);
}

template <class E>
Result<E> required_choice(const ArgMatches& m, std::string_view id) {
  ORVEL_ASSIGN_OR_RETURN(std::string word, m.required_value(id));
  return choice_of<E>(id, word);
}

template <class E>
Result<std::optional<E>> optional_choice(const ArgMatches& m, std::string_view id) {
  if (!m.contains(id)) return std::optional<E>();
  ORVEL_ASSIGN_OR_RETURN(E member, required_choice<E>(m, id));
  return std::optional<E>(member);
}

/// Every value of a repeated choice, in command-line order.
template <class E>
Result<std::vector<E>> choice_list(const ArgMatches& m, std::string_view id) {
  std::vector<E> out;
  for (const std::string& word : m.values(id)) {
    ORVEL_ASSIGN_OR_RETURN(E member, choice_of<E>(id, word));
    out.push_back(member);
  }
  return out;
}

// Arguments declared once: a field pairs an argument with the record member
// it fills, so one list both adds the arguments to the verb's command and
// reads its record back. The member's type chooses the reader.

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;
template <class T>
inline constexpr bool is_vector_v = false;
template <class T>
inline constexpr bool is_vector_v<std::vector<T>> = true;
template <class T>
inline constexpr bool is_unique_ptr_v = false;
template <class T>
inline constexpr bool is_unique_ptr_v<std::unique_ptr<T>> = true;

/// The value of `id` as `T`: a flag for `bool`, the typed word for text, an
/// integer, a UUID or a member of the enum's value set, every value in
/// command-line order for a vector, and absent for an optional left out. Any
/// other type is built from the text (a path).
template <class T>
Result<T> read_as(const ArgMatches& m, std::string_view id) {
  if constexpr (std::is_same_v<T, bool>) {
    return m.flag(id);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return m.required_value(id);
  } else if constexpr (std::is_integral_v<T>) {
    return required_integer<T>(m, id);
  } else if constexpr (std::is_enum_v<T>) {
    return required_choice<T>(m, id);
  } else if constexpr (std::is_same_v<T, Uuid>) {
    // The parse that accepted the word reads it back, so the two never
    // disagree.
    ORVEL_ASSIGN_OR_RETURN(std::string word, m.required_value(id));
    Result<Uuid> uuid = parse_uuid(word);
    if (!uuid) return unreadable(id);
    return uuid;
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return m.value(id);
  } else if constexpr (is_optional_v<T>) {
    if (!m.contains(id)) return T();
    ORVEL_ASSIGN_OR_RETURN(typename T::value_type v, read_as<typename T::value_type>(m, id));
    return T(std::move(v));
  } else if constexpr (is_vector_v<T>) {
    using Item = typename T::value_type;
    if constexpr (std::is_same_v<Item, std::string>) {
      return m.values(id);
    } else if constexpr (std::is_enum_v<Item>) {
      return choice_list<Item>(m, id);
    } else {
      T out;
      for (std::string& word : m.values(id)) out.emplace_back(std::move(word));
      return out;
    }
  } else {
    ORVEL_ASSIGN_OR_RETURN(std::string word, m.required_value(id));
    return T(std::move(word));
  }
}

/// One argument and the member of `Record` its value fills.
template <class Record>
struct Field {
  Arg arg;
  Status (*fill)(const ArgMatches& m, std::string_view id, Record& out);
};

template <class C, class M>
C class_of_member(M C::*);

/// The member `First, Rest...` names inside `object`, one member pointer per
/// level of nesting. A level held on the heap is made when first reached.
template <auto First, auto... Rest, class Object>
auto& member_at(Object& object) {
  auto& level = object.*First;
  if constexpr (sizeof...(Rest) == 0) {
    return level;
  } else if constexpr (is_unique_ptr_v<std::remove_reference_t<decltype(level)>>) {
    using Held = typename std::remove_reference_t<decltype(level)>::element_type;
    if (!level) level = std::make_unique<Held>();
    return member_at<Rest...>(*level);
  } else {
    return member_at<Rest...>(level);
  }
}

/// Fills the member `Path` names.
template <class Record, auto... Path>
Status fill_member(const ArgMatches& m, std::string_view id, Record& out) {
  auto& member = member_at<Path...>(out);
  using T = std::remove_reference_t<decltype(member)>;
  ORVEL_ASSIGN_OR_RETURN(member, read_as<T>(m, id));
  return {};
}

/// `arg` filling the member reached through `Path` (`&R::args, &Args::id`,
/// where `args` may be a `std::unique_ptr<Args>`).
template <auto First, auto... Rest>
auto field(Arg arg) {
  using Record = decltype(class_of_member(First));
  return Field<Record>{std::move(arg), &fill_member<Record, First, Rest...>};
}

/// Adds every field's argument to `cmd`, in order.
template <class Fields>
Command add_fields(Command cmd, Fields&& fields) {
  for (auto& f : fields) cmd.add(std::move(f.arg));
  return cmd;
}

/// The record `fields` fill, read in their order so that the first field
/// missing is the one reported. `Record` may derive from the fields' record.
template <class Record, class Fields>
Result<Record> read_fields(const ArgMatches& m, const Fields& fields) {
  Record out{};
  for (const auto& f : fields) ORVEL_TRY(f.fill(m, f.arg.id, out));
  return out;
}

/// The fields of a verb that carries no arguments.
template <class Record>
std::array<Field<Record>, 0> no_fields() {
  return {};
}

/// The reader for a group whose verbs' records are all filled by fields:
/// `Table{}(std::type_identity<Alt>{})` lists the fields of `Alt`. Nested
/// groups are read by overloads of a derived reader.
template <class Table>
struct ReadFields {
  template <class Alt>
  Result<Alt> operator()(std::type_identity<Alt> tag, const ArgMatches& m) const {
    return read_fields<Alt>(m, Table{}(tag));
  }
};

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

/// The position of `Alt` among the alternatives of the variant `Verb`; does
/// not compile when `Alt` is not one of them.
template <class Verb, class Alt, std::size_t... I>
constexpr std::size_t alternative_index_impl(std::index_sequence<I...>) {
  std::size_t found = sizeof...(I);
  ((std::is_same_v<std::variant_alternative_t<I, Verb>, Alt> ? (found = I, 0) : 0), ...);
  return found;
}
template <class Verb, class Alt>
constexpr std::size_t alternative_index() {
  constexpr std::size_t index =
      alternative_index_impl<Verb, Alt>(std::make_index_sequence<std::variant_size_v<Verb>>{});
  static_assert(index < std::variant_size_v<Verb>, "not a verb of this record");
  return index;
}

/// A group's verbs, one per alternative of its record's `Verb` and in the same
/// order, which is the order of the group's help listing. Code names a verb by
/// its record type, never by its position, so inserting a verb moves no other.
template <class Verb>
struct VerbTable {
  std::array<VerbDef, std::variant_size_v<Verb>> verbs;

  template <class Alt>
  const VerbDef& of() const {
    return verbs[alternative_index<Verb, Alt>()];
  }
};

/// Calls `fn(std::type_identity<Alt>{}, def)` for every verb of `table`, in order.
template <class Verb, class Fn>
void for_each_verb(const VerbTable<Verb>& table, Fn&& fn) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (fn(std::type_identity<std::variant_alternative_t<I, Verb>>{}, table.verbs[I]), ...);
  }(std::make_index_sequence<std::variant_size_v<Verb>>{});
}

/// The alternative at `index` of `Verb`, read by `read`, built where its index
/// is a constant. g++ 12: see lib/base/async/COROUTINES.md, rule 6.
/// `Out` is `Verb` itself or a record holding one.
template <class Out, class Verb, std::size_t J, class Reader>
Result<Out> read_alternative(std::size_t index, const ArgMatches& sub, Reader& read) {
  if constexpr (J == std::variant_size_v<Verb>) {
    return unknown_subcommand_error(std::to_string(index));
  } else {
    if (index != J) return read_alternative<Out, Verb, J + 1>(index, sub, read);
    using Alt = std::variant_alternative_t<J, Verb>;
    Result<Alt> alt = read(std::type_identity<Alt>{}, sub);
    if (!alt) return std::move(alt).error();
    return Result<Out>(std::in_place, Verb(std::in_place_index<J>, std::move(alt).value()));
  }
}

/// Reads the verb `m` names as the alternative of `Verb` it stands for:
/// `read(std::type_identity<Alt>{}, sub)` gives a `Result<Alt>` from that
/// verb's matches `sub`, for every alternative `Alt`.
template <class Verb, class Reader>
Result<Verb> read_verb(const ArgMatches& m, const VerbTable<Verb>& table, Reader&& read) {
  ORVEL_ASSIGN_OR_RETURN(auto chosen, chosen_verb(m, table.verbs));
  return read_alternative<Verb, Verb, 0>(chosen.first, *chosen.second, read);
}

/// `read_verb` for a group record: the record holding the verb read.
template <class Record, class Reader>
Result<Record> read_record(const ArgMatches& m, const VerbTable<typename Record::Verb>& table,
                           Reader&& read) {
  ORVEL_ASSIGN_OR_RETURN(auto chosen, chosen_verb(m, table.verbs));
  return read_alternative<Record, typename Record::Verb, 0>(chosen.first, *chosen.second, read);
}

/// The reader for verbs that carry no arguments (yet).
struct NoArguments {
  template <class Alt>
  Result<Alt> operator()(std::type_identity<Alt>, const ArgMatches&) const {
    return Alt{};
  }
};

/// Reads a group whose verbs carry no arguments (yet).
template <class Record>
Result<Record> read_leaf(const ArgMatches& m, const VerbTable<typename Record::Verb>& table) {
  return read_record<Record>(m, table, NoArguments{});
}

}  // namespace orvel::cli::defs
