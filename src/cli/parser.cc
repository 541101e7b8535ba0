/*
 * Turns the argument words into matches for a command tree, or into a ParseExit carrying help,
 * version or a usage error. parse_args starts a CommandParser on the root. Each parser reads words
 * through a cursor it shares with the parsers it starts, so a subcommand picks up at the word
 * after its name, and the parent stops reading when the child returns. check_value tests each
 * value as it is read, and each parser runs validate at the end of its own run, so the deepest
 * command is checked first. Every parser also appends itself to a chain, which parse_args walks
 * afterwards to share global arguments along the path.
 */
#include "src/cli/parser.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

#include "lib/base/utf8.h"
#include "lib/base/uuid.h"
#include "src/cli/help.h"

namespace orvel::cli {
namespace {

/// A usage error before it is laid out: the message (possibly with a list
/// line), tips, and the usage line when the error kind shows one.
struct UsageError {
  std::string message;
  std::vector<std::string> tips;
  std::optional<std::string> usage;

  // Lays the parts out in a fixed order: the error line, each tip after a blank line, the usage
  // line, then the pointer to --help. The status is always 2, on stderr. Error kinds that leave
  // `usage` empty, such as value errors, print no usage line.
  ParseExit exit() const {
    std::string text = "error: " + message;
    for (const std::string& tip : tips) text += "\n\n  tip: " + tip;
    if (usage) text += "\n\nUsage: " + *usage;
    text += "\n\nFor more information, try '--help'.\n";
    return {2, std::move(text), false};
  }
};

std::string join_names(const ValueSet& set) {
  std::string out;
  for (const PossibleValue& v : set.values) {
    if (!out.empty()) out += ", ";
    out += v.name;
  }
  return out;
}

/// The best candidate scoring above 0.7; of equal scores the later one wins.
std::optional<std::string> best_match(std::string_view word,
                                      const std::vector<std::string>& candidates) {
  std::optional<std::string> best;
  double best_score = 0.7;
  for (const std::string& c : candidates) {
    double score = jaro(word, c);
    // The bar starts at 0.7 with a strict > 0.7 test, so a score of exactly 0.7 never counts. The
    // >= against the best so far lets a later candidate with an equal score replace an earlier
    // one.
    if (score > 0.7 && score >= best_score) {
      best_score = score;
      best = c;
    }
  }
  return best;
}

/// Every candidate above 0.7, best last, for the sub-command tip.
std::vector<std::string> all_matches(std::string_view word,
                                     const std::vector<std::string>& candidates) {
  std::vector<std::pair<double, std::string>> scored;
  for (const std::string& c : candidates) {
    double score = jaro(word, c);
    if (score > 0.7) scored.emplace_back(score, c);
  }
  // stable_sort keeps candidates of equal score in their given order, so ties stay in list order
  // while the highest score ends up last.
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (auto& [score, c] : scored) out.push_back(std::move(c));
  return out;
}

// Used for missing positionals in validate; an appending argument gets "..." after its bracketed
// placeholder.
std::string usage_token_of(const Arg& a) {
  std::string s = "<" + a.placeholder() + ">";
  if (a.action == ArgAction::kAppend) s += "...";
  return s;
}

// A lone "-" is not an option, so it passes as a positional or as a value. "-5" is one, so a
// negative number after an option is never taken as that option's value.
bool looks_like_option(std::string_view word) { return word.size() > 1 && word[0] == '-'; }

// Writes the range in the form the integer errors print. A min of 1 and a max of 10 give "1..=10",
// only a max of 10 gives "..=10", and only a min of 1 gives "1..".
std::string range_text(const std::optional<std::int64_t>& lo,
                       const std::optional<std::int64_t>& hi) {
  std::string out;
  if (lo) out += std::to_string(*lo);
  out += "..";
  if (hi) out += "=" + std::to_string(*hi);
  return out;
}

/// Integers are read the way the standard integer parsers read them: an
/// optional sign and decimal digits, nothing else.
std::optional<std::string> check_integer(const IntegerType& t, std::string_view word,
                                         std::string& shown) {
  // `shown` starts as the raw word, so errors raised before a number exists quote it as typed.
  // Once parsed it becomes the canonical decimal, e.g. "+007" becomes "7".
  shown = std::string(word);
  if (word.empty()) return "cannot parse integer from empty string";
  // Unsigned 64-bit values can exceed the int64 range, so they take their own path; every other
  // type is parsed as a signed 64-bit number.
  bool wide_unsigned = !t.is_signed && t.bits == 64;
  std::string_view digits = word;
  bool negative = false;
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
    // A minus sign on an unsigned 64-bit type is refused as a bad digit, while a plus sign is
    // accepted and dropped.
    if (negative && wide_unsigned) return "invalid digit found in string";
  }
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return "invalid digit found in string";
  }
  if (wide_unsigned) {
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc()) return "number too large to fit in target type";
    shown = std::to_string(v);
    // The bounds are int64, so each comparison first rules out the cases where the cast would
    // wrap. No value can fall below a min of 0 or less, and every value exceeds a negative max.
    bool below = t.min && *t.min > 0 && v < static_cast<std::uint64_t>(*t.min);
    bool above = t.max && (*t.max < 0 || v > static_cast<std::uint64_t>(*t.max));
    if (below || above) return shown + " is not in " + range_text(t.min, t.max);
    return std::nullopt;
  }
  std::uint64_t magnitude = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // A negative number may reach one past INT64_MAX, since int64 holds -9223372036854775808 but not
  // +9223372036854775808.
  if (ec != std::errc() || magnitude > kMax + (negative ? 1 : 0)) {
    return negative ? "number too small to fit in target type"
                    : "number too large to fit in target type";
  }
  // Negating in unsigned arithmetic before converting keeps the magnitude 2^63 from overflowing:
  // it comes out as INT64_MIN.
  std::int64_t v = negative ? static_cast<std::int64_t>(0 - magnitude)
                            : static_cast<std::int64_t>(magnitude);
  shown = std::to_string(v);
  std::optional<std::int64_t> lo = t.min, hi = t.max;
  // The type's own range applies only when neither bound is given; any explicit bound replaces it
  // rather than narrowing it.
  if (!lo && !hi && t.bits < 64) {
    // Narrow types are parsed wide and then held to their own range, so the
    // refusal names that range.
    if (t.is_signed) {
      lo = -(std::int64_t{1} << (t.bits - 1));
      hi = (std::int64_t{1} << (t.bits - 1)) - 1;
    } else {
      lo = 0;
      hi = (std::int64_t{1} << t.bits) - 1;
    }
  }
  if ((lo && v < *lo) || (hi && v > *hi)) return shown + " is not in " + range_text(lo, hi);
  return std::nullopt;
}

// Turns a refusal from parse_uuid into the reason that follows the colon in the value error.
std::optional<std::string> check_uuid(std::string_view word) {
  Result<Uuid> parsed = parse_uuid(word);
  if (parsed) return std::nullopt;
  return parsed.error().message();
}

/// One command's share of the words.
class CommandParser {
 public:
  // Collects the positional arguments in declaration order, which is the order words fill them. It
  // then appends this command and its matches to `chain_`, so the chain runs from the root to the
  // deepest command.
  CommandParser(const Command& cmd, std::string usage_name, const std::vector<std::string>& words,
                std::size_t& pos, ArgMatches& m,
                std::vector<std::pair<const Command*, ArgMatches*>>& chain)
      : cmd_(cmd), name_(std::move(usage_name)), words_(words), pos_(pos), m_(m), chain_(chain) {
    for (const Arg& a : cmd_.args) {
      if (a.positional()) positionals_.push_back(&a);
    }
    chain_.emplace_back(&cmd_, &m_);
  }

  std::optional<ParseExit> run();

 private:
  std::optional<ParseExit> parse_long(const std::string& word);
  std::optional<ParseExit> parse_short(const std::string& word);
  std::optional<ParseExit> take_value(const Arg& a, std::optional<std::string> attached,
                                      bool attached_given);
  std::optional<ParseExit> occur(const Arg& a);
  std::optional<ParseExit> check_value(const Arg& a, const std::string& word);
  std::optional<ParseExit> positional(const std::string& word, bool escaped);
  std::optional<ParseExit> help_subcommand();
  std::optional<ParseExit> validate();
  std::optional<ParseExit> unknown_word(const std::string& word, bool escaped);

  // usage() gives the full usage line, for errors about words that matched nothing. usage_used()
  // lists only required arguments and those already used, for errors about recognized arguments.
  std::string usage() const { return render_usage(cmd_, name_); }
  std::string usage_used() const { return render_usage_with(cmd_, name_, used_); }
  const Arg* find_long(std::string_view name) const;
  const Arg* find_short(char c) const;
  bool given(const Arg& a) const {
    const MatchedArg* e = m_.find(a.id);
    return e && e->occurrences > 0;
  }

  const Command& cmd_;
  // The command's path as usage and help show it; a subcommand's parser gets the parent's path
  // plus a space and its own name.
  std::string name_;
  const std::vector<std::string>& words_;
  // Shared cursor into `words_`. Every parser in the chain advances the same index, so a child
  // resumes right after its name, and on return the parent sees those words as consumed.
  std::size_t& pos_;
  ArgMatches& m_;
  std::vector<std::pair<const Command*, ArgMatches*>>& chain_;
  std::vector<const Arg*> positionals_;
  // Index into `positionals_` of the slot the next positional word goes to. An appending
  // positional never advances it, so it takes every later positional word.
  std::size_t next_positional_ = 0;
  // Once set, every remaining word goes verbatim into this argument, with no value check. This
  // includes "--" and words that look like options.
  const Arg* trailing_ = nullptr;
  // Ids of the given arguments, in order of first use. validate walks them in this order, so the
  // first conflict reported concerns the earliest-used argument.
  std::vector<std::string> used_;
};

// An argument without a long name is skipped even if it lists aliases, so aliases only reach
// arguments that have a long name.
const Arg* CommandParser::find_long(std::string_view name) const {
  for (const Arg& a : cmd_.args) {
    if (a.long_name.empty()) continue;
    if (a.long_name == name) return &a;
    for (const auto* list : {&a.visible_aliases, &a.hidden_aliases}) {
      if (std::find(list->begin(), list->end(), name) != list->end()) return &a;
    }
  }
  return nullptr;
}

// The first argument declared with this short name wins.
const Arg* CommandParser::find_short(char c) const {
  for (const Arg& a : cmd_.args) {
    if (a.short_name == c) return &a;
  }
  return nullptr;
}

std::optional<ParseExit> CommandParser::run() {
  // `escaped` becomes true at the first bare "--". After it, words are only positionals, and a
  // second "--" is itself a positional word.
  bool escaped = false;
  // `any` records whether this command read any word at all; it decides between printing help and
  // reporting a missing subcommand.
  bool any = false;
  while (pos_ < words_.size()) {
    const std::string& word = words_[pos_++];
    any = true;
    if (trailing_) {
      m_.entry(trailing_->id).values.push_back(word);
      continue;
    }
    if (!escaped && word == "--") {
      escaped = true;
      continue;
    }
    if (!escaped && word.size() > 2 && word.compare(0, 2, "--") == 0) {
      if (auto exit = parse_long(word)) return exit;
      continue;
    }
    if (!escaped && looks_like_option(word)) {
      if (auto exit = parse_short(word)) return exit;
      continue;
    }
    // Subcommand names are only matched while the parser has not moved past its first positional
    // slot.
    if (!escaped && next_positional_ == 0) {
      if (const Command* sub = cmd_.find_subcommand(word)) {
        // The built-in help applies only when the "help" command has no subcommands of its own and
        // this command has no argument with the id "help". Otherwise "help" is parsed like any
        // other subcommand.
        if (sub->name == "help" && sub->subcommands.empty() && !sub->find_arg("help")) {
          return help_subcommand();
        }
        auto sub_matches = std::make_unique<ArgMatches>();
        ArgMatches* raw = sub_matches.get();
        // The matches are handed to `m_` before the child runs. `raw` keeps a pointer to them for
        // the child's parser and the chain.
        m_.set_subcommand(sub->name, std::move(sub_matches));
        CommandParser sub_parser(*sub, name_ + " " + sub->name, words_, pos_, *raw, chain_);
        if (auto exit = sub_parser.run()) return exit;
        // The child has read every remaining word, so this parser stops reading and only
        // validates.
        break;
      }
    }
    if (auto exit = positional(word, escaped)) return exit;
  }
  // With a required subcommand and no words at all, the short help is printed as a usage error
  // (status 2, stderr). If words were read but none named a subcommand, validate reports the
  // missing subcommand instead.
  if (!m_.subcommand_name() && cmd_.subcommand_required && !any) {
    return ParseExit{2, render_help(cmd_, name_, false), false};
  }
  return validate();
}

// Splits at the first '=', so "--name=a=b" gives the value "a=b". "--name=" gives an attached
// empty value rather than none.
std::optional<ParseExit> CommandParser::parse_long(const std::string& word) {
  std::string_view body = std::string_view(word).substr(2);
  std::optional<std::string> attached;
  std::size_t eq = body.find('=');
  if (eq != std::string_view::npos) {
    attached = std::string(body.substr(eq + 1));
    body = body.substr(0, eq);
  }
  const Arg* a = find_long(body);
  if (!a) {
    UsageError e{"unexpected argument '--" + utf8_lossy(body) + "' found", {}, usage()};
    std::vector<std::string> longs;
    for (const Arg& x : cmd_.args) {
      // Hidden arguments and aliases are left out of the suggestions, though find_long still
      // accepts them.
      if (!x.long_name.empty() && !x.hidden) longs.push_back(x.long_name);
    }
    if (auto best = best_match(utf8_lossy(body), longs)) {
      e.tips.push_back("a similar argument exists: '--" + *best + "'");
    }
    return e.exit();
  }
  // --help renders the long form, whereas a short help flag in parse_short renders the short one.
  if (a->action == ArgAction::kHelp) return ParseExit{0, render_help(cmd_, name_, true), true};
  if (a->action == ArgAction::kVersion) {
    return ParseExit{0, cmd_.name + " " + cmd_.version + "\n", true};
  }
  if (a->action == ArgAction::kSetTrue) {
    // A flag takes no value, and even an empty attached one, as in "--flag=", is refused.
    if (attached) {
      return UsageError{"unexpected value '" + utf8_lossy(*attached) + "' for '" + a->display() +
                            "' found; no more were expected",
                        {},
                        usage_used()}
          .exit();
    }
    return occur(*a);
  }
  bool has_attached = attached.has_value();
  return take_value(*a, std::move(attached), has_attached);
}

// Reads a cluster such as "-vq" one byte at a time. Flags occur and the loop goes on; the first
// value-taking argument takes the rest of the word and ends the cluster.
std::optional<ParseExit> CommandParser::parse_short(const std::string& word) {
  for (std::size_t i = 1; i < word.size(); ++i) {
    char c = word[i];
    const Arg* a = find_short(c);
    if (!a) {
      std::string shown = utf8_lossy(word.substr(i, 1));
      UsageError e{"unexpected argument '-" + shown + "' found", {}, usage()};
      // The tip is offered only when a positional slot that is not `last` is free to take the
      // word.
      bool value_slot = next_positional_ < positionals_.size() && !positionals_[next_positional_]->last;
      if (value_slot) e.tips.push_back("to pass '" + utf8_lossy(word) + "' as a value, use '-- " +
                                       utf8_lossy(word) + "'");
      return e.exit();
    }
    if (a->action == ArgAction::kHelp) return ParseExit{0, render_help(cmd_, name_, false), true};
    if (a->action == ArgAction::kVersion) {
      return ParseExit{0, cmd_.name + " " + cmd_.version + "\n", true};
    }
    if (a->action == ArgAction::kSetTrue) {
      if (auto exit = occur(*a)) return exit;
      continue;
    }
    std::string rest = word.substr(i + 1);
    // One '=' after the letter is dropped. "-o=x" and "-ox" both give "x", "-o=" gives an attached
    // empty value, and "-o" alone reads the next word.
    if (!rest.empty() && rest[0] == '=') rest.erase(0, 1);
    bool has_rest = i + 1 < word.size();
    return take_value(*a, has_rest ? std::optional<std::string>(rest) : std::nullopt, has_rest);
  }
  return std::nullopt;
}

// Counts one use and refuses a second unless the argument appends. Counts live in this command's
// matches only, so each level of a subcommand path counts separately.
std::optional<ParseExit> CommandParser::occur(const Arg& a) {
  MatchedArg& e = m_.entry(a.id);
  if (e.occurrences > 0 && a.action != ArgAction::kAppend) {
    return UsageError{"the argument '" + a.display() + "' cannot be used multiple times", {},
                      usage_used()}
        .exit();
  }
  ++e.occurrences;
  if (std::find(used_.begin(), used_.end(), a.id) == used_.end()) used_.push_back(a.id);
  return std::nullopt;
}

std::optional<ParseExit> CommandParser::take_value(const Arg& a,
                                                   std::optional<std::string> attached,
                                                   bool attached_given) {
  // Counting comes first, so a repeated option is reported as repeated before its value is looked
  // at.
  if (auto exit = occur(a)) return exit;
  std::string value;
  if (attached_given) {
    value = *attached;
  } else if (pos_ < words_.size() && !looks_like_option(words_[pos_])) {
    value = words_[pos_++];
  } else if (a.value_optional) {
    m_.entry(a.id).values.push_back(a.missing_value);
    return std::nullopt;
  } else {
    // An option-looking word is never taken as a value: `--sort --json` is a
    // missing value, not the sort "--json".
    UsageError e{"a value is required for '" + a.display() + "' but none was supplied", {}, {}};
    if (a.kind == ValueKind::kChoice && a.value_set) {
      e.message += "\n  [possible values: " + join_names(*a.value_set) + "]";
    }
    return e.exit();
  }
  if (auto exit = check_value(a, value)) return exit;
  m_.entry(a.id).values.push_back(std::move(value));
  return std::nullopt;
}

// Checks one word against the argument's kind and returns the usage error for the first failure.
// Positionals are named as "<placeholder>", options by their display form, and value errors carry
// no usage line.
std::optional<ParseExit> CommandParser::check_value(const Arg& a, const std::string& word) {
  const std::string shown_arg = a.positional() ? "<" + a.placeholder() + ">" : a.display();
  auto invalid_utf8 = [&] {
    return UsageError{"invalid UTF-8 was detected in one or more arguments", {}, usage_used()}
        .exit();
  };
  auto empty = [&](const ValueSet* set) {
    UsageError e{"a value is required for '" + shown_arg + "' but none was supplied", {}, {}};
    if (set) e.message += "\n  [possible values: " + join_names(*set) + "]";
    return e.exit();
  };
  switch (a.kind) {
    case ValueKind::kText:
      // Text must be valid UTF-8 before the empty and refused-character checks. kOsText skips this
      // check and accepts any bytes.
      if (!is_valid_utf8(word)) return invalid_utf8();
      if (word.empty() && !a.allow_empty) return empty(nullptr);
      // The error names the first byte of the word that appears in `refused_chars`.
      if (std::size_t at = word.find_first_of(a.refused_chars); at != std::string::npos) {
        return UsageError{"invalid value '" + word + "' for '" + shown_arg + "': it must not contain '" +
                              word[at] + "'",
                          {},
                          {}}
            .exit();
      }
      return std::nullopt;
    case ValueKind::kOsText:
      if (word.empty() && !a.allow_empty) return empty(nullptr);
      return std::nullopt;
    case ValueKind::kChoice: {
      // Relies on a choice argument carrying a value set. An empty word is refused even when empty
      // values are allowed. Invalid UTF-8 never matches and is shown lossily in the error.
      const ValueSet& set = *a.value_set;
      if (word.empty()) return empty(&set);
      if (is_valid_utf8(word) && set.find(word)) return std::nullopt;
      std::string shown = utf8_lossy(word);
      UsageError e{"invalid value '" + shown + "' for '" + shown_arg + "'\n  [possible values: " +
                       join_names(set) + "]",
                   {},
                   {}};
      std::vector<std::string> names;
      for (const PossibleValue& v : set.values) names.push_back(v.name);
      if (auto best = best_match(shown, names)) {
        e.tips.push_back("a similar value exists: '" + *best + "'");
      }
      return e.exit();
    }
    case ValueKind::kInteger: {
      if (!is_valid_utf8(word)) return invalid_utf8();
      std::string shown;
      // The error quotes `shown`, the canonical form once parsed. For an unsigned 8-bit option,
      // "+300" reads "invalid value '300' for ...: 300 is not in 0..=255".
      if (auto reason = check_integer(a.integer, word, shown)) {
        return UsageError{"invalid value '" + shown + "' for '" + shown_arg + "': " + *reason, {},
                          {}}
            .exit();
      }
      return std::nullopt;
    }
    case ValueKind::kUuid:
      if (!is_valid_utf8(word)) return invalid_utf8();
      if (auto reason = check_uuid(word)) {
        return UsageError{"invalid value '" + word + "' for '" + shown_arg + "': " + *reason, {},
                          {}}
            .exit();
      }
      return std::nullopt;
  }
  return std::nullopt;
}

// Fills the current slot. The loop body runs at most once, since each path either returns or
// breaks to the unknown-word error.
std::optional<ParseExit> CommandParser::positional(const std::string& word, bool escaped) {
  while (next_positional_ < positionals_.size()) {
    const Arg& a = *positionals_[next_positional_];
    // A `last` positional only takes words after "--"; without one, the word falls to
    // unknown_word.
    if (a.last && !escaped) break;
    if (auto exit = check_value(a, word)) return exit;
    MatchedArg& e = m_.entry(a.id);
    // Only the first word marks the argument used, so `used_` holds each id once.
    if (e.occurrences == 0) {
      e.occurrences = 1;
      used_.push_back(a.id);
    }
    e.values.push_back(word);
    // After a trailing positional, run sends every later word here without further parsing.
    if (a.trailing) trailing_ = &a;
    if (a.action != ArgAction::kAppend) ++next_positional_;
    return std::nullopt;
  }
  return unknown_word(word, escaped);
}

std::optional<ParseExit> CommandParser::unknown_word(const std::string& word, bool escaped) {
  std::string shown = utf8_lossy(word);
  bool has_subs = std::any_of(cmd_.subcommands.begin(), cmd_.subcommands.end(),
                              [](const Command& c) { return !c.hidden; });
  if (!escaped && has_subs) {
    std::vector<std::string> names;
    for (const Command& c : cmd_.subcommands) {
      if (c.hidden) continue;
      names.push_back(c.name);
      names.insert(names.end(), c.visible_aliases.begin(), c.visible_aliases.end());
    }
    std::vector<std::string> similar = all_matches(shown, names);
    UsageError e{"unrecognized subcommand '" + shown + "'", {}, usage()};
    if (!similar.empty()) {
      std::string list;
      for (const std::string& s : similar) list += (list.empty() ? "'" : ", '") + s + "'";
      e.tips.push_back(similar.size() == 1 ? "a similar subcommand exists: " + list
                                           : "some similar subcommands exist: " + list);
    }
    if (positionals_.empty()) return e.exit();
  }
  UsageError e{"unexpected argument '" + shown + "' found", {}, usage()};
  // A free slot reaching this point is a `last` positional waiting for "--", so the tip shows how
  // to reach it.
  if (!escaped && next_positional_ < positionals_.size()) {
    e.tips.push_back("to pass '" + shown + "' as a value, use '-- " + shown + "'");
  }
  return e.exit();
}

// Treats every remaining word as a subcommand name, walking down from this command, so "help auth
// login" prints the long help of the "auth login" command below it. Words such as "--json" are
// looked up as names too, and fail. The help goes to stdout with status 0, and no validation runs.
std::optional<ParseExit> CommandParser::help_subcommand() {
  const Command* target = &cmd_;
  std::string name = name_;
  while (pos_ < words_.size()) {
    const std::string& word = words_[pos_++];
    const Command* sub = target->find_subcommand(word);
    if (!sub) {
      return UsageError{"unrecognized subcommand '" + utf8_lossy(word) + "'", {},
                        render_usage(*target, name)}
          .exit();
    }
    target = sub;
    name += " " + sub->name;
  }
  return ParseExit{0, render_help(*target, name, true), true};
}

// Checks in a fixed order and returns at the first failure: the required subcommand, then
// conflicts, then missing arguments, then defaults.
std::optional<ParseExit> CommandParser::validate() {
  bool has_sub = m_.subcommand_name() != nullptr;
  if (!has_sub && cmd_.subcommand_required) {
    std::string list;
    for (const Command& c : cmd_.subcommands) {
      if (c.hidden) continue;
      if (!list.empty()) list += ", ";
      list += c.name;
    }
    return UsageError{"'" + name_ + "' requires a subcommand but one was not provided\n" +
                          "  [subcommands: " + list + "]",
                      {},
                      usage()}
        .exit();
  }

  // Conflicts: between arguments, with groups, and within one-of groups.
  auto group_members_given = [&](const ArgGroup& g) {
    std::vector<const Arg*> out;
    for (const std::string& id : g.args) {
      const Arg* a = cmd_.find_arg(id);
      if (a && given(*a)) out.push_back(a);
    }
    return out;
  };
  auto conflict = [&](const Arg& a, const Arg& b) {
    return UsageError{"the argument '" + a.display() + "' cannot be used with '" + b.display() +
                          "'",
                      {},
                      usage_used()}
        .exit();
  };
  // A `conflicts_with` entry may name an argument or a group. For a group, any given member other
  // than the argument itself conflicts.
  for (const std::string& id : used_) {
    const Arg& a = *cmd_.find_arg(id);
    for (const std::string& other : a.conflicts_with) {
      if (const Arg* b = cmd_.find_arg(other); b && given(*b)) return conflict(a, *b);
      for (const ArgGroup& g : cmd_.groups) {
        if (g.id != other) continue;
        for (const Arg* b : group_members_given(g)) {
          if (b->id != a.id) return conflict(a, *b);
        }
      }
    }
  }
  for (const ArgGroup& g : cmd_.groups) {
    auto members = group_members_given(g);
    // A group that does not allow several members reports its first two given members, in the
    // group's declared order.
    if (!g.multiple && members.size() > 1) return conflict(*members[0], *members[1]);
    if (members.empty()) continue;
    for (const std::string& other : g.conflicts_with) {
      if (const Arg* b = cmd_.find_arg(other); b && given(*b)) return conflict(*members[0], *b);
    }
  }

  // Missing: required arguments, what given arguments require, and required
  // groups with no member.
  std::vector<std::string> missing;
  // Required groups come first, as one entry joining members with '|'. A positional member shows
  // its bare placeholder and an option shows "--" and its long name, as in "<FILE|--url>".
  for (const ArgGroup& g : cmd_.groups) {
    if (!g.required || !group_members_given(g).empty()) continue;
    std::string alt;
    for (const std::string& id : g.args) {
      const Arg* a = cmd_.find_arg(id);
      if (!a) continue;
      if (!alt.empty()) alt += "|";
      alt += a->positional() ? a->placeholder() : "--" + a->long_name;
    }
    missing.push_back("<" + alt + ">");
  }
  auto add_missing = [&](const Arg& a) {
    std::string shown = a.positional() ? usage_token_of(a) : a.display();
    // Entries are compared by their shown text, so an argument that is both required and required
    // by another is listed once.
    if (std::find(missing.begin(), missing.end(), shown) == missing.end()) missing.push_back(shown);
  };
  for (const Arg& a : cmd_.args) {
    if (a.required && !given(a) && !a.default_value) add_missing(a);
  }
  for (const std::string& id : used_) {
    for (const std::string& req : cmd_.find_arg(id)->requires_args) {
      const Arg* b = cmd_.find_arg(req);
      if (b && !given(*b)) add_missing(*b);
    }
  }
  if (!missing.empty()) {
    std::string msg = "the following required arguments were not provided:";
    for (const std::string& s : missing) msg += "\n  " + s;
    return UsageError{msg, {}, usage_used()}.exit();
  }

  // Defaults are added only after every check has passed, and without an occurrence, so given()
  // stays false for them. A default therefore never conflicts, never requires and never enters
  // `used_`. Each default still passes check_value, so a default its own kind refuses shows up as
  // a usage error.
  for (const Arg& a : cmd_.args) {
    if (!a.default_value || given(a)) continue;
    if (auto exit = check_value(a, *a.default_value)) return exit;
    m_.entry(a.id).values.push_back(*a.default_value);
  }
  return std::nullopt;
}

}  // namespace

std::variant<ArgMatches, ParseExit> parse_args(const Command& root,
                                               const std::vector<std::string>& words) {
  ArgMatches matches;
  std::size_t pos = 0;
  std::vector<std::pair<const Command*, ArgMatches*>> chain;
  CommandParser parser(root, root.display_name(), words, pos, matches, chain);
  // Checks run inside run() before globals are shared, so each command's validation sees only the
  // words it read itself.
  if (auto exit = parser.run()) return std::move(*exit);

  // A global given at any depth is seen at every depth of the path; the
  // deepest occurrence wins.
  for (const auto& [cmd, m] : chain) {
    // Only commands whose own args list the global are updated. With --json listed on the root and
    // on "auth", "--json auth" copies the root's entry into auth's matches, and "--json auth
    // --json" copies auth's entry over the root's.
    for (const Arg& a : cmd->args) {
      if (!a.global) continue;
      const MatchedArg* deepest = nullptr;
      for (const auto& [c2, m2] : chain) {
        const MatchedArg* e = m2->find(a.id);
        // Entries with no occurrence, such as defaults, never count, so a default at one level is
        // replaced by a value given at another level of the path.
        if (e && e->occurrences > 0) deepest = e;
      }
      if (deepest && deepest != m->find(a.id)) m->entry(a.id) = *deepest;
    }
  }
  return matches;
}

}  // namespace orvel::cli
