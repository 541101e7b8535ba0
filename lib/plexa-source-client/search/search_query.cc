#include "lib/plexa-source-client/search/search_query.h"

#include <re2/re2.h>
#include <utf8proc.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "lib/base/utf8.h"

namespace orvel::source_client {

const std::string_view kInvalidQueryMessage = "the search query is not a valid pattern";

namespace {

using Ranges = std::vector<std::pair<char32_t, char32_t>>;

constexpr char32_t kMaxScalar = 0x10FFFF;

template <class Predicate>
Ranges ranges_where(Predicate in_set) {
  Ranges out;
  for (char32_t c = 0; c <= kMaxScalar; ++c) {
    if (!in_set(c)) continue;
    if (!out.empty() && out.back().second + 1 == c) {
      out.back().second = c;
    } else {
      out.emplace_back(c, c);
    }
  }
  return out;
}

// Surrogates are left out: they are no characters of UTF-8 text.
Ranges complement(const Ranges& ranges) {
  Ranges out;
  char32_t next = 0;
  auto add = [&](char32_t lo, char32_t hi) {
    if (lo <= 0xD7FF && hi >= 0xE000) {
      out.emplace_back(lo, 0xD7FF);
      out.emplace_back(0xE000, hi);
    } else if (lo < 0xD800 || lo > 0xDFFF || hi > 0xDFFF) {
      out.emplace_back(lo < 0xD800 || lo > 0xDFFF ? lo : 0xE000, hi);
    }
  };
  for (auto [lo, hi] : ranges) {
    if (lo > next) add(next, lo - 1);
    next = hi + 1;
  }
  if (next <= kMaxScalar) add(next, kMaxScalar);
  return out;
}

std::string class_body(const Ranges& ranges) {
  std::string out;
  char buf[32];
  for (auto [lo, hi] : ranges) {
    if (lo == hi) {
      std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(lo));
    } else {
      std::snprintf(buf, sizeof buf, "\\x{%X}-\\x{%X}", static_cast<unsigned>(lo), static_cast<unsigned>(hi));
    }
    out += buf;
  }
  return out;
}

// What a word character is: letters, marks, decimal digits, letter numbers,
// connector punctuation and the two joiners, by Unicode's categories.
bool is_word(char32_t c) {
  if (c == 0x200C || c == 0x200D) return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_PC:
      return true;
    default:
      return false;
  }
}

/// The bodies of the four classes RE2 knows only in their ASCII form, built
/// once: a negated class inside brackets (`[^\W_]`) needs its members
/// spelt out, since the engine has no class intersection.
struct UnicodeClasses {
  std::string word, not_word, space, not_space;
};

const UnicodeClasses& unicode_classes() {
  static const UnicodeClasses classes = [] {
    const Ranges word = ranges_where(is_word);
    const Ranges space = ranges_where([](char32_t c) { return is_white_space(c); });
    return UnicodeClasses{class_body(word), class_body(complement(word)), class_body(space),
                          class_body(complement(space))};
  }();
  return classes;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

class Rewriter {
 public:
  explicit Rewriter(std::string_view p) : p_(p) {}

  Expected<std::string, QueryRefused> run() {
    if (!is_valid_utf8(p_)) return QueryRefused{};
    while (i_ < p_.size()) {
      const char c = p_[i_];
      bool ok = true;
      switch (c) {
        case '\n':
          ok = false;
          break;
        case '\\':
          ok = escape(false);
          break;
        case '[':
          ok = char_class();
          break;
        case '(':
          ok = group();
          break;
        case ')':
          if (depth_ > 0) --depth_;
          out_ += c;
          ++i_;
          break;
        // Each line is searched as if alone: its ends are the anchors,
        // whatever (?m) says.
        case '^':
          out_ += "(?m:^)";
          ++i_;
          break;
        case '$':
          out_ += "(?m:$)";
          ++i_;
          break;
        default:
          copy_char();
      }
      if (!ok) return QueryRefused{};
    }
    return std::move(out_);
  }

 private:
  void copy_char() {
    const std::size_t start = i_;
    next_char(p_, i_);
    out_.append(p_.substr(start, i_ - start));
  }

  bool group() {
    if (++depth_ > SearchQuery::kMaxNesting) return false;
    const std::string_view rest = p_.substr(i_);
    if (rest.starts_with("(?<") && rest.size() > 3 && rest[3] != '=' && rest[3] != '!') {
      out_ += "(?P<";
      i_ += 3;
      return true;
    }
    out_ += '(';
    ++i_;
    return true;
  }

  // `[` … `]`: a `]` right after the opening (or after `^`) is a member; a
  // POSIX name such as `[:alpha:]` is copied whole so that its `]` does not
  // close the class. A line feed inside stays: the engine drops it from
  // every class.
  bool char_class() {
    out_ += '[';
    ++i_;
    if (i_ < p_.size() && p_[i_] == '^') {
      out_ += '^';
      ++i_;
    }
    bool first = true;
    while (true) {
      if (i_ >= p_.size()) return false;
      const char c = p_[i_];
      if (c == ']' && !first) {
        out_ += ']';
        ++i_;
        return true;
      }
      first = false;
      if (c == '\\') {
        if (!escape(true)) return false;
      } else if (p_.substr(i_).starts_with("[:")) {
        const std::size_t close = p_.find(":]", i_ + 2);
        if (close == std::string_view::npos) return false;
        out_.append(p_.substr(i_, close + 2 - i_));
        i_ = close + 2;
      } else {
        copy_char();
      }
    }
  }

  void unicode_class(std::string_view body, bool in_class) {
    if (in_class) {
      out_ += body;
    } else {
      out_ += '[';
      out_ += body;
      out_ += ']';
    }
  }

  bool escape(bool in_class) {
    if (i_ + 1 >= p_.size()) return false;
    const char e = p_[i_ + 1];
    switch (e) {
      case 'd':
        out_ += "\\p{Nd}";
        i_ += 2;
        return true;
      case 'D':
        out_ += "\\P{Nd}";
        i_ += 2;
        return true;
      case 'w':
        unicode_class(unicode_classes().word, in_class);
        i_ += 2;
        return true;
      case 'W':
        unicode_class(unicode_classes().not_word, in_class);
        i_ += 2;
        return true;
      case 's':
        unicode_class(unicode_classes().space, in_class);
        i_ += 2;
        return true;
      case 'S':
        unicode_class(unicode_classes().not_space, in_class);
        i_ += 2;
        return true;
      case 'C':
        // Any single byte: it would cut characters apart.
        return false;
      case 'n':
        if (!in_class) return false;
        break;
      case 'x':
        return hex_escape(in_class);
      case 'Q':
        return in_class ? copy_escape() : quoted();
      case 'p':
      case 'P':
        return property();
      case 'A':
        if (in_class) break;
        out_ += "(?m:^)";
        i_ += 2;
        return true;
      case 'z':
        if (in_class) break;
        out_ += "(?m:$)";
        i_ += 2;
        return true;
      default:
        // Octal escapes, and back-references the engine has no use for.
        if (e >= '0' && e <= '9') return false;
    }
    return copy_escape();
  }

  bool copy_escape() {
    out_ += '\\';
    ++i_;
    copy_char();
    return true;
  }

  // `\xHH` or `\x{H…}`; a line feed spelt this way is as much a line feed.
  bool hex_escape(bool in_class) {
    std::size_t j = i_ + 2;
    std::string_view digits;
    if (j < p_.size() && p_[j] == '{') {
      const std::size_t close = p_.find('}', j);
      if (close == std::string_view::npos) return false;
      digits = p_.substr(j + 1, close - j - 1);
      j = close + 1;
    } else {
      digits = p_.substr(j, 2);
      j += 2;
    }
    if (digits.empty() || digits.size() > 8) return false;
    unsigned long value = 0;
    for (char d : digits) {
      if (!is_hex(d)) return false;
      value = value * 16 + static_cast<unsigned long>(d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10);
    }
    if (value == '\n' && !in_class) return false;
    out_.append(p_.substr(i_, j - i_));
    i_ = j;
    return true;
  }

  // `\Q…\E`: everything up to `\E` (or the end) is literal; a line feed
  // among it is still a line feed.
  bool quoted() {
    const std::size_t end = p_.find("\\E", i_ + 2);
    const std::size_t stop = end == std::string_view::npos ? p_.size() : end + 2;
    const std::string_view body = p_.substr(i_, stop - i_);
    if (body.find('\n') != std::string_view::npos) return false;
    out_.append(body);
    i_ = stop;
    return true;
  }

  // `\pL` or `\p{Name}`, copied whole so that its braces are not read as
  // a repetition.
  bool property() {
    std::size_t j = i_ + 2;
    if (j >= p_.size()) return false;
    if (p_[j] == '{') {
      const std::size_t close = p_.find('}', j);
      if (close == std::string_view::npos) return false;
      j = close + 1;
    } else {
      next_char(p_, j);
    }
    out_.append(p_.substr(i_, j - i_));
    i_ = j;
    return true;
  }

  std::string_view p_;
  std::size_t i_ = 0;
  int depth_ = 0;
  std::string out_;
};

RE2::Options engine_options() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingUTF8);
  o.set_posix_syntax(false);
  o.set_longest_match(false);
  o.set_log_errors(false);
  o.set_max_mem(SearchQuery::kMaxMemory);
  o.set_case_sensitive(true);
  o.set_dot_nl(false);
  // No match may hold a line feed: the engine takes it out of every class,
  // `.` under (?s) included.
  o.set_never_nl(true);
  o.set_never_capture(true);
  return o;
}

}  // namespace

Expected<std::string, QueryRefused> rewrite_search_query(std::string_view query) { return Rewriter(query).run(); }

Expected<SearchQuery, QueryRefused> SearchQuery::compile(std::string_view query) {
  auto pattern = rewrite_search_query(query);
  if (!pattern) return QueryRefused{};
  auto re = std::make_shared<const RE2>(*pattern, engine_options());
  if (!re->ok()) return QueryRefused{};
  return SearchQuery(std::move(re));
}

bool SearchQuery::find(std::string_view text, std::size_t from, std::size_t& begin, std::size_t& end) const {
  const re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece match;
  if (!re_->Match(whole, from, text.size(), RE2::UNANCHORED, &match, 1)) return false;
  begin = static_cast<std::size_t>(match.data() - text.data());
  end = begin + match.size();
  return true;
}

}  // namespace orvel::source_client
