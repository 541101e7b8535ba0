/*
 * Translates globs into RE2 expressions and compiles a list of them into one RE2::Set anchored at
 * both ends. Translator walks a pattern once, code point by code point. It appends regex text to
 * the output, or, inside braces, to the current alternative, and keeps the first error in error_
 * before returning it. build_views translates and adds the patterns in list order, stops at the
 * first failure, then compiles the set. Each expression is also kept as its own RE2, so matches
 * can try them one by one when the set reports an error instead of a plain miss.
 */
#include "lib/plexa-source-client/glob/glob_set.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <cstdio>
#include <vector>

#include "lib/base/utf8.h"

namespace orvel::source_client {
namespace {

// Generous for any sensible pattern set, and a bound on what a hostile one
// can make the engine allocate.
constexpr int64_t kMaxMem = 32 << 20;

RE2::Options regex_options() {
  RE2::Options o;
  o.set_log_errors(false);
  o.set_dot_nl(true);  // a file name may hold a line feed
  o.set_max_mem(kMaxMem);
  return o;
}

// Every class bound is spelled as RE2's hex escape, so characters that mean something inside a
// class, such as `]`, `-`, `\` or `^`, come out as plain bounds.
std::string code_point(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(c));
  return buf;
}

class Translator {
 public:
  explicit Translator(std::string_view pattern) : p_(pattern) {}

  Expected<std::string, GlobError> run() {
    while (i_ < p_.size()) {
      const std::size_t start = i_;
      // next_char moves i_ past one whole code point; start keeps its first byte so the default
      // case quotes the complete UTF-8 sequence.
      const char32_t c = next_char(p_, i_);
      switch (c) {
        case '*':
          star();
          break;
        case '?':
          emit("[^/]");
          break;
        case '[':
          if (!cls()) return error_;
          break;
        case '\\': {
          // A backslash quotes the next whole code point, so `\*` becomes a literal star; at the
          // end of the pattern there is nothing left to quote.
          if (i_ == p_.size()) return fail("dangling '\\'");
          const std::size_t lit = i_;
          next_char(p_, i_);
          literal(p_.substr(lit, i_ - lit));
          break;
        }
        case '{':
          if (in_alt_) return fail("nested alternate groups are not allowed");
          in_alt_ = true;
          parts_.clear();
          part_.clear();
          break;
        case '}':
          if (!in_alt_) return fail("unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)");
          close_alt();
          break;
        case ',':
          if (in_alt_) {
            parts_.push_back(std::move(part_));
            part_.clear();
          } else {
            literal(",");
          }
          break;
        default:
          literal(p_.substr(start, i_ - start));
      }
      // Read by component_start; after a class or an escape it holds `[` or `\`, so a following
      // `**` counts as inside a component.
      prev_ = c;
    }
    if (in_alt_) return fail("unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)");
    return std::move(out_);
  }

 private:
  void emit(std::string_view re) { (in_alt_ ? part_ : out_).append(re); }
  void literal(std::string_view text) { emit(RE2::QuoteMeta(re2::StringPiece(text.data(), text.size()))); }

  GlobError fail(std::string_view reason) {
    error_ = GlobError{std::string(p_), "error parsing glob '" + std::string(p_) + "': " + std::string(reason)};
    return error_;
  }

  // True at the start of the pattern, after a slash, or at the start of an alternative.
  bool component_start() const {
    return prev_ == 0 || prev_ == '/' || (in_alt_ && (prev_ == '{' || prev_ == ','));
  }

  void star() {
    if (i_ >= p_.size() || p_[i_] != '*') {
      emit("[^/]*");
      return;
    }
    ++i_;
    const bool at_end = i_ == p_.size();
    const char next = at_end ? 0 : p_[i_];
    const bool component_end = at_end || next == '/' || (in_alt_ && (next == ',' || next == '}'));
    if (!component_start() || !component_end) {
      // Inside a component `**` is just a star.
      emit("[^/]*");
      return;
    }
    if (next == '/') {
      ++i_;
      emit("(?:.*/)?");
    } else {
      emit(".*");
    }
  }

  // in_alt_ is cleared before emit so the group lands in out_. `{a,b}` gives `(?:a|b)`, `{a,}`
  // gives `(?:a)` so `.md` alone no longer matches, and `{}` emits nothing.
  void close_alt() {
    parts_.push_back(std::move(part_));
    part_.clear();
    in_alt_ = false;
    std::string joined;
    for (const std::string& part : parts_) {
      if (part.empty()) continue;  // an empty alternative matches nothing extra
      if (!joined.empty()) joined.push_back('|');
      joined += part;
    }
    if (!joined.empty()) emit("(?:" + joined + ")");
  }

  // A class in brackets: `]` first is literal, `-` first or last is
  // literal, `!` first negates; never matches a slash.
  bool cls() {
    bool negated = false;
    if (i_ < p_.size() && p_[i_] == '!') {
      negated = true;
      ++i_;
    }
    std::vector<std::pair<char32_t, char32_t>> ranges;
    bool first = true;
    bool in_range = false;
    while (true) {
      if (i_ >= p_.size()) {
        fail("unclosed character class; missing ']'");
        return false;
      }
      const char32_t c = next_char(p_, i_);
      // A `]` or `-` in first place, after any `!`, is taken as a literal member; this is why `[]`
      // is reported as unclosed.
      if (c == ']' && !first) break;
      if (c == '-' && !first) {
        // A second `-` while a range is open ends that range at `-` itself.
        if (in_range) {
          if (!extend(ranges.back(), c)) return false;
          in_range = false;
        } else {
          in_range = true;
        }
      } else if (in_range) {
        if (!extend(ranges.back(), c)) return false;
        in_range = false;
      } else {
        ranges.emplace_back(c, c);
      }
      first = false;
    }
    // A `-` still open at `]` is literal, so `[a-]` holds `a` and `-`.
    if (in_range) ranges.emplace_back('-', '-');

    std::string body;
    for (auto [lo, hi] : ranges) {
      // The slash is cut out of every range.
      if (lo <= '/' && '/' <= hi) {
        if (lo < '/') body += code_point(lo) + "-" + code_point('/' - 1);
        if (hi > '/') body += code_point('/' + 1) + "-" + code_point(hi);
      } else {
        body += code_point(lo) + "-" + code_point(hi);
      }
    }
    // Negation excludes the slash together with the listed ranges.
    if (negated) {
      emit("[^/" + body + "]");
    } else if (body.empty()) {
      emit("[^\\x00-\\x{10FFFF}]");  // only slashes were named: nothing matches
    } else {
      emit("[" + body + "]");
    }
    return true;
  }

  // Closes the last range at `last`. A reversed range such as `[z-a]` fails, and both bounds are
  // quoted as UTF-8 in the message.
  bool extend(std::pair<char32_t, char32_t>& range, char32_t last) {
    range.second = last;
    if (range.second >= range.first) return true;
    std::string a, b;
    append_utf8(a, range.first);
    append_utf8(b, range.second);
    fail("invalid range; '" + a + "' > '" + b + "'");
    return false;
  }

  std::string_view p_;
  std::size_t i_ = 0;
  char32_t prev_ = 0;
  std::string out_;
  bool in_alt_ = false;
  std::vector<std::string> parts_;
  std::string part_;
  GlobError error_;
};

}  // namespace

// ANCHOR_BOTH makes every pattern have to cover the whole path.
struct GlobSet::Impl {
  Impl() : set(regex_options(), RE2::ANCHOR_BOTH) {}
  RE2::Set set;
  // Each pattern alone, for the rare path on which the set's automaton runs
  // out of memory: the answer must not silently become "no match".
  std::vector<std::unique_ptr<RE2>> each;
};

Expected<std::string, GlobError> glob_to_regex(std::string_view pattern) { return Translator(pattern).run(); }

GlobSet::GlobSet() = default;

Expected<GlobSet, GlobError> GlobSet::build_views(std::span<const std::string_view> patterns) {
  // An empty list yields a set without impl, which matches nothing.
  if (patterns.empty()) return GlobSet();
  auto impl = std::make_shared<Impl>();
  for (std::string_view pattern : patterns) {
    Expected<std::string, GlobError> re = glob_to_regex(pattern);
    if (!re) return std::move(re).error();
    std::string why;
    // RE2 may still refuse a translated expression; the error pairs the raw glob with RE2's own
    // text.
    if (impl->set.Add(*re, &why) < 0) return GlobError{std::string(pattern), why};
    impl->each.push_back(std::make_unique<RE2>(*re, regex_options()));
  }
  // A compile failure is charged to the last pattern, since it belongs to no single one.
  if (!impl->set.Compile()) return GlobError{std::string(patterns.back()), "the glob set is too large to compile"};
  return GlobSet(std::move(impl));
}

Expected<GlobSet, GlobError> GlobSet::build(std::span<const std::string> patterns) {
  // The views borrow from patterns, which outlive the call.
  const std::vector<std::string_view> views(patterns.begin(), patterns.end());
  return build_views(views);
}

Expected<GlobSet, GlobError> GlobSet::build(std::span<const std::string_view> patterns) {
  return build_views(patterns);
}

bool GlobSet::matches(std::string_view path) const {
  if (!impl_) return false;
  const re2::StringPiece text(path.data(), path.size());
  RE2::Set::ErrorInfo info{};
  // A null match vector only asks whether any pattern matched; any error kind other than kNoError,
  // such as running out of memory, falls through to the patterns one at a time.
  if (impl_->set.Match(text, nullptr, &info)) return true;
  if (info.kind == RE2::Set::kNoError) return false;
  for (const auto& re : impl_->each) {
    if (RE2::FullMatch(text, *re)) return true;
  }
  return false;
}

}  // namespace orvel::source_client
