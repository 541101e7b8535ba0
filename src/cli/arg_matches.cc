/*
 * Holds the parse result for one command: one `MatchedArg` per argument id, in a map whose
 * transparent `std::less<>` allows lookups by `string_view` without building a string. The parser
 * writes through `entry`, and every reader goes through `find`. Readers separate three cases: an
 * id never recorded, an id with only a default value, and one given on the command line.
 */
#include "src/cli/arg_matches.h"

#include <charconv>

namespace orvel::cli {

MatchedArg& ArgMatches::entry(std::string_view id) {
  auto it = args_.find(id);
  // Creates the record on first use, so each repeat of an argument adds to the same record.
  if (it == args_.end()) it = args_.emplace(std::string(id), MatchedArg{}).first;
  return it->second;
}

const MatchedArg* ArgMatches::find(std::string_view id) const {
  auto it = args_.find(id);
  return it == args_.end() ? nullptr : &it->second;
}

bool ArgMatches::contains(std::string_view id) const {
  const MatchedArg* e = find(id);
  // A defaulted argument has values but zero occurrences, so `contains` is true for it while
  // `flag` is false.
  return e && (e->occurrences > 0 || !e->values.empty());
}

bool ArgMatches::flag(std::string_view id) const {
  const MatchedArg* e = find(id);
  return e && e->occurrences > 0;
}

std::optional<std::string> ArgMatches::value(std::string_view id) const {
  const MatchedArg* e = find(id);
  if (!e || e->values.empty()) return std::nullopt;
  // Only the first value is returned; later values of a repeated argument are reachable only
  // through `values`.
  return e->values.front();
}

std::vector<std::string> ArgMatches::values(std::string_view id) const {
  const MatchedArg* e = find(id);
  return e ? e->values : std::vector<std::string>{};
}

std::optional<std::int64_t> ArgMatches::int_value(std::string_view id) const {
  auto v = value(id);
  if (!v) return std::nullopt;
  std::string_view s = *v;
  // `from_chars` rejects a leading `+`, so one is stripped first: "+42" gives 42. "", "+", "4x"
  // and out-of-range text all give `nullopt`, because parsing must succeed and consume the whole
  // string.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  std::int64_t out = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return out;
}

std::optional<std::uint64_t> ArgMatches::uint_value(std::string_view id) const {
  auto v = value(id);
  if (!v) return std::nullopt;
  std::string_view s = *v;
  // The same steps as `int_value`, except that "-1" fails here, because `from_chars` rejects a
  // minus sign for unsigned types.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  std::uint64_t out = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return out;
}

std::optional<std::size_t> ArgMatches::choice(std::string_view id, const ValueSet& set) const {
  auto v = value(id);
  if (!v) return std::nullopt;
  // Returns the index of the first member whose name or alias matches. `choice_as` casts this
  // index straight to the enum, so enum order must follow set order.
  return set.find(*v);
}

Result<std::string> ArgMatches::required_value(std::string_view id) const {
  auto v = value(id);
  if (!v) {
    return Error("the following required argument was not provided: " + std::string(id));
  }
  return *std::move(v);
}

Error missing_subcommand_error() {
  return Error("a subcommand is required but one was not provided");
}

Error unknown_subcommand_error(std::string_view name) {
  return Error("the subcommand '" + std::string(name) + "' wasn't recognized");
}

}  // namespace orvel::cli
