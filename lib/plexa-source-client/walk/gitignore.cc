/*
 * Turns the lines of a .gitignore into anchored RE2 expressions, then answers for a path relative
 * to that file's directory whether the last matching line ignores it, re-includes it, or says
 * nothing. parse_gitignore_line strips comments, trailing spaces, negation and the directory-only
 * slash. translate then rewrites the glob byte by byte, with parse_class and append_class turning
 * bracket classes into explicit byte sets. GitignoreMatcher::build adds every usable line to one
 * RE2::Set and keeps rule flags and expressions at the set's indices; GitignoreStack chains the
 * matchers of nested directories, innermost first.
 */
#include "lib/plexa-source-client/walk/gitignore.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <bitset>
#include <cstdint>
#include <utility>

// Git matches ignore patterns with its own wildmatch over bytes, so the
// expressions are compiled in Latin-1 mode: `?` and a class take one byte,
// exactly as Git does with a multi-byte character.

namespace orvel::source_client {
namespace {

using ByteSet = std::bitset<256>;

// Git trims trailing spaces (not tabs) unless the last one is escaped.
std::string_view trim_trailing_spaces(std::string_view line) {
  std::size_t end = line.size();
  std::optional<std::size_t> last_space;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ') {
      if (!last_space) last_space = i;
    } else if (line[i] == '\\') {
      if (++i == line.size()) return line;
      last_space.reset();
    } else {
      last_space.reset();
    }
  }
  if (last_space) end = *last_space;
  return line.substr(0, end);
}

bool is_glob_special(char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

void append_byte(std::string& out, unsigned char b) {
  // Only ASCII letters, digits and underscore pass through as themselves; every other byte becomes
  // a \x escape of two hex digits, which Latin-1 mode reads as exactly that byte.
  if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_') {
    out += static_cast<char>(b);
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 15];
}

// Git's own character classes: ASCII only, whatever the locale; its space
// class leaves out vertical tab and form feed.
std::optional<ByteSet> named_class(std::string_view name) {
  ByteSet set;
  auto add = [&](auto pred) {
    for (int c = 0; c < 128; ++c)
      if (pred(c)) set.set(c);
  };
  auto lower = [](int c) { return c >= 'a' && c <= 'z'; };
  auto upper = [](int c) { return c >= 'A' && c <= 'Z'; };
  auto digit = [](int c) { return c >= '0' && c <= '9'; };
  auto graph = [](int c) { return c > 0x20 && c < 0x7f; };
  auto alnum = [&](int c) { return lower(c) || upper(c) || digit(c); };
  if (name == "alnum") add(alnum);
  else if (name == "alpha") add([&](int c) { return lower(c) || upper(c); });
  else if (name == "blank") add([](int c) { return c == ' ' || c == '\t'; });
  else if (name == "cntrl") add([](int c) { return c < 0x20 || c == 0x7f; });
  else if (name == "digit") add(digit);
  else if (name == "graph") add(graph);
  else if (name == "lower") add(lower);
  else if (name == "print") add([](int c) { return c >= 0x20 && c < 0x7f; });
  else if (name == "punct") add([&](int c) { return graph(c) && !alnum(c); });
  else if (name == "space") add([](int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
  else if (name == "upper") add(upper);
  else if (name == "xdigit") add([&](int c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
  else return std::nullopt;
  return set;
}

// The class that starts at p[i] == '[', as wildmatch reads it; `i` ends on its
// closing bracket. Nothing when the class is malformed, which makes Git's
// match fail whatever the path.
std::optional<ByteSet> parse_class(std::string_view p, std::size_t& i) {
  // at() yields 0 past the end, so a zero byte marks an unterminated class and ends every scan.
  auto at = [&](std::size_t k) -> unsigned char { return k < p.size() ? static_cast<unsigned char>(p[k]) : 0; };
  ByteSet set;
  unsigned char ch = at(++i);
  bool negated = false;
  if (ch == '!' || ch == '^') {
    negated = true;
    ch = at(++i);
  }
  // prev is the last single member added; a range or a named class zeroes it, so a following -
  // cannot start a range from them.
  unsigned char prev = 0;
  do {
    if (ch == 0) return std::nullopt;
    if (ch == '\\') {
      ch = at(++i);
      if (ch == 0) return std::nullopt;
      set.set(ch);
    } else if (ch == '-' && prev != 0 && at(i + 1) != 0 && at(i + 1) != ']') {
      ch = at(++i);
      if (ch == '\\') {
        ch = at(++i);
        if (ch == 0) return std::nullopt;
      }
      for (unsigned c = prev; c <= ch; ++c) set.set(c);
      ch = 0;
    } else if (ch == '[' && at(i + 1) == ':') {
      const std::size_t name_start = i + 2;
      std::size_t k = name_start;
      while (at(k) != 0 && at(k) != ']') ++k;
      if (at(k) == 0) return std::nullopt;
      if (k == name_start || at(k - 1) != ':') {
        // No ":]": the bracket is an ordinary member and the scan resumes at
        // the colon.
        set.set('[');
      } else {
        // An unknown name between [: and :] makes the whole class malformed.
        auto named = named_class(p.substr(name_start, k - 1 - name_start));
        if (!named) return std::nullopt;
        set |= *named;
        i = k;
        ch = 0;
      }
    } else {
      set.set(ch);
    }
    prev = ch;
    ch = at(++i);
  } while (ch != ']');
  // Negation flips all 256 bytes, and / is then removed either way, so no class matches across a
  // separator.
  if (negated) set.flip();
  set.reset('/');
  return set;
}

void append_class(std::string& out, const ByteSet& set) {
  out += '[';
  // Runs of consecutive members become ranges: the set {a, b, c, x} is written [a-cx].
  for (int c = 0; c < 256;) {
    if (!set.test(c)) {
      ++c;
      continue;
    }
    int last = c;
    while (last + 1 < 256 && set.test(last + 1)) ++last;
    append_byte(out, static_cast<unsigned char>(c));
    if (last > c) {
      out += '-';
      append_byte(out, static_cast<unsigned char>(last));
    }
    c = last + 1;
  }
  out += ']';
}

// Translates `p` as wildmatch with its path-name flag reads it. `start` is
// where Git begins wildmatch after comparing the literal prefix itself: a
// double asterisk right there counts as leading.
std::optional<std::string> translate(std::string_view p, std::size_t start) {
  std::string out;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\') {
      if (++i == p.size()) return std::nullopt;
      append_byte(out, static_cast<unsigned char>(p[i]));
    } else if (c == '?') {
      out += "[^/]";
    } else if (c == '[') {
      auto set = parse_class(p, i);
      // A malformed class, or one left empty, such as [/] once the slash is removed, can match
      // nothing, so the line is dropped.
      if (!set || set->none()) return std::nullopt;
      append_class(out, *set);
    } else if (c == '*') {
      const std::size_t first = i;
      while (i + 1 < p.size() && p[i + 1] == '*') ++i;
      const bool leading = first == start || p[first - 1] == '/';
      const std::string_view rest = p.substr(i + 1);
      if (i > first && leading && rest.empty()) {
        out += ".*";
      } else if (i > first && leading && rest.front() == '/') {
        out += "(?:.*/)?";
        ++i;
      } else if (i > first && leading && rest.starts_with("\\/")) {
        out += ".*";
      } else {
        out += "[^/]*";
      }
    } else {
      append_byte(out, static_cast<unsigned char>(c));
    }
  }
  return out;
}

}  // namespace

std::optional<GitignorePattern> parse_gitignore_line(std::string_view line) {
  // # starts a comment only as the first byte, checked before trimming, so \# passes as a literal.
  if (line.empty() || line.front() == '#') return std::nullopt;
  std::string_view p = trim_trailing_spaces(line);
  GitignorePattern pattern;
  // Negation is read before the trailing slash, so !build/ re-includes directories named build.
  if (!p.empty() && p.front() == '!') {
    pattern.negated = true;
    p.remove_prefix(1);
  }
  if (!p.empty() && p.back() == '/') {
    pattern.directory_only = true;
    p.remove_suffix(1);
  }
  if (p.empty()) return std::nullopt;
  std::optional<std::string> body;
  // A leading or inner slash anchors the pattern to the .gitignore's directory; a trailing one is
  // already gone.
  if (p.find('/') == std::string_view::npos) {
    // No slash: the pattern is matched against the last component alone.
    body = translate(p, 0);
    // So *.o matches both x.o and src/x.o.
    if (body) body->insert(0, "(?:.*/)?");
  } else {
    std::size_t literal = 0;
    while (literal < p.size() && !is_glob_special(p[literal])) ++literal;
    if (p.front() == '/') {
      p.remove_prefix(1);
      --literal;
    }
    body = translate(p, literal);
  }
  if (!body) return std::nullopt;
  pattern.regex = std::move(*body);
  return pattern;
}

struct GitignoreMatcher::Compiled {
  struct Rule {
    bool negated;
    bool directory_only;
  };
  // Both ends are anchored, so an expression must match the whole relative path.
  explicit Compiled(const RE2::Options& o) : options(o), set(o, RE2::ANCHOR_BOTH) {}
  RE2::Options options;
  RE2::Set set;
  std::vector<Rule> rules;
  std::vector<std::string> regexes;  // for the rare match the set's memory bound refuses
};

namespace {

RE2::Options matcher_options() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_dot_nl(true);
  options.set_never_capture(true);
  options.set_case_sensitive(true);
  options.set_log_errors(false);
  // The set's automaton may use up to 64 << 20 bytes; when a match runs past that, match() falls
  // back to asking each pattern alone.
  options.set_max_mem(64 << 20);
  return options;
}

}  // namespace

GitignoreMatcher::GitignoreMatcher(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}

std::optional<GitignoreMatcher> GitignoreMatcher::build(std::string_view contents) {
  auto compiled = std::make_shared<Compiled>(matcher_options());
  if (contents.starts_with("\xef\xbb\xbf")) contents.remove_prefix(3);
  while (!contents.empty()) {
    const std::size_t nl = contents.find('\n');
    std::string_view line = contents.substr(0, nl);
    contents.remove_prefix(nl == std::string_view::npos ? contents.size() : nl + 1);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    auto pattern = parse_gitignore_line(line);
    if (!pattern) continue;
    // A translation RE2 refuses (nesting or size) is skipped like any line
    // that is not a pattern.
    if (compiled->set.Add(pattern->regex, nullptr) < 0) continue;
    // Flags and expressions are pushed only after the set accepts a pattern, so index i in both
    // vectors is the set's pattern i.
    compiled->rules.push_back({pattern->negated, pattern->directory_only});
    compiled->regexes.push_back(std::move(pattern->regex));
  }
  // A set that fails to compile gives no matcher, and load_gitignore then adds no level.
  if (!compiled->set.Compile()) return std::nullopt;
  return GitignoreMatcher(std::move(compiled));
}

GitignoreMatcher::Verdict GitignoreMatcher::match(std::string_view relative_path, bool is_directory) const {
  const Compiled& c = *compiled_;
  auto verdict_of = [&](std::size_t index) -> std::optional<Verdict> {
    const auto& rule = c.rules[index];
    if (rule.directory_only && !is_directory) return std::nullopt;
    return rule.negated ? Verdict::included : Verdict::ignored;
  };
  if (c.rules.empty()) return Verdict::none;
  std::vector<int> hits;
  RE2::Set::ErrorInfo error{};
  if (c.set.Match(relative_path, &hits, &error)) {
    std::optional<Verdict> verdict;
    // The highest matching index, the file's last matching line, wins, skipping directory-only
    // rules for files: with *.log then !keep.log, keep.log hits both and the later line includes
    // it.
    int best = -1;
    for (int h : hits) {
      if (h <= best) continue;
      if (auto v = verdict_of(static_cast<std::size_t>(h))) {
        best = h;
        verdict = v;
      }
    }
    return verdict.value_or(Verdict::none);
  }
  // No hit and no error means the file says nothing about the path.
  if (error.kind == RE2::Set::kNoError) return Verdict::none;
  // The set's automaton ran out of memory: ask each pattern, last first.
  for (std::size_t i = c.regexes.size(); i-- > 0;) {
    auto v = verdict_of(i);
    if (!v) continue;
    // Each fallback expression is recompiled with the set's options, so it reads bytes the same
    // way the set does.
    const RE2 re(c.regexes[i], c.options);
    if (RE2::FullMatch(relative_path, re)) return *v;
  }
  return Verdict::none;
}

void GitignoreStack::push(std::string directory, GitignoreMatcher matcher) {
  levels_.push_back({std::move(directory), std::move(matcher)});
}

void GitignoreStack::pop() { levels_.pop_back(); }

bool GitignoreStack::ignored(std::string_view logical_path, bool is_directory) const {
  // The first level to give a verdict decides, innermost first, so a deeper file's ! can
  // re-include what a parent ignored.
  for (auto level = levels_.rbegin(); level != levels_.rend(); ++level) {
    std::string_view relative = logical_path;
    if (!level->directory.empty()) {
      const std::string_view dir = level->directory;
      // A level judges only paths strictly below its directory: under src, src/a becomes a, while
      // src itself and srcx/a are skipped; the root level, with an empty directory, sees the whole
      // path.
      if (relative.size() <= dir.size() + 1 || !relative.starts_with(dir) || relative[dir.size()] != '/') continue;
      relative.remove_prefix(dir.size() + 1);
    }
    switch (level->matcher.match(relative, is_directory)) {
      case GitignoreMatcher::Verdict::ignored:
        return true;
      case GitignoreMatcher::Verdict::included:
        return false;
      case GitignoreMatcher::Verdict::none:
        break;
    }
  }
  return false;
}

}  // namespace orvel::source_client
