#include "src/config/toml_edit.h"

#include <cstring>
#include <optional>
#include <vector>

#include "lib/base/utf8.h"
#include "src/config/toml_parser.h"
#include "src/config/toml_text.h"

namespace orvel {
namespace {

Result<toml::table> parse(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    const toml::source_position& at = e.source().begin;
    return Error(std::string(e.description()) + " at line " + std::to_string(at.line) +
                 " column " + std::to_string(at.column));
  }
}

// The nodes along `at`, as far as they exist.
struct Found {
  TomlInlineKeyLookup::Kind kind = TomlInlineKeyLookup::Kind::kSettable;
  const toml::table* table = nullptr;
  const toml::table* inline_table = nullptr;
  const toml::node* value = nullptr;
};

Found find(const toml::table& root, const TomlInlineKey& at) {
  using Kind = TomlInlineKeyLookup::Kind;
  const toml::node* table = root.get(at.table);
  if (table == nullptr) return {};
  const toml::table* outer = table->as_table();
  const toml::node* inline_table = outer == nullptr ? nullptr : outer->get(at.inline_table);
  const toml::table* inner = inline_table == nullptr ? nullptr : inline_table->as_table();
  // A key that is there already is read, and replaced where it stands,
  // whatever form its tables take: the whole dotted key at the top level,
  // `set.KEY = …` under the section, or a section of its own.
  if (const toml::node* value = inner == nullptr ? nullptr : inner->get(at.key)) {
    return {value->is_string() ? Kind::kString : Kind::kSettable, outer, inner, value};
  }
  // A new key goes only into an inline table of a table: there it is one
  // more member, where elsewhere it would be a line whose place the editor
  // would have to choose among the user's.
  if (outer == nullptr || outer->is_inline()) return {Kind::kTableNotTable};
  if (inline_table == nullptr) return {Kind::kSettable, outer};
  if (inner == nullptr || !inner->is_inline()) return {Kind::kNotInlineTable};
  return {Kind::kSettable, outer, inner};
}

// Whether `node` is written where it stands, as a value on its key's line,
// so that its source region holds it whole and nothing else; a table made by
// a header or by dotted keys is spread over lines that hold other things.
bool written_in_place(const toml::node& node) {
  if (const toml::table* table = node.as_table()) return table->is_inline();
  if (const toml::array* array = node.as_array()) {
    for (const toml::node& element : *array) {
      if (!written_in_place(element)) return false;
    }
  }
  return true;
}

// Byte offsets of the parser's positions, which count lines from 1 and
// columns in characters from 1; a byte order mark is not counted.
class Offsets {
 public:
  explicit Offsets(std::string_view text) : text_(text) {
    line_starts_.push_back(text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') line_starts_.push_back(i + 1);
    }
  }

  std::optional<std::size_t> line_start(const toml::source_position& p) const {
    if (p.line == 0 || p.line > line_starts_.size()) return std::nullopt;
    return line_starts_[p.line - 1];
  }

  std::optional<std::size_t> at(const toml::source_position& p) const {
    std::optional<std::size_t> start = line_start(p);
    if (!start || p.column == 0) return std::nullopt;
    std::string_view line = text_.substr(*start);
    line = line.substr(0, line.find('\n'));
    // A column one past the line's last character is the end of a value.
    if (char_count(line) + 1 < p.column) return std::nullopt;
    return *start + char_prefix_len(line, p.column - 1);
  }

 private:
  std::string_view text_;
  std::vector<std::size_t> line_starts_;
};

struct Splice {
  std::size_t at = 0;
  std::size_t erase = 0;
  std::string insert;
};

Error unsupported() { return Error("unsupported layout"); }

// True when `header` (the text of a `[...]` line up to its "]") names
// exactly the table `name`, not one of its sub-tables.
bool is_header_of(std::string_view header, std::string_view name) {
  try {
    toml::table t = toml::parse(header);
    const toml::table* only = t.size() == 1 ? t.get_as<toml::table>(name) : nullptr;
    return only != nullptr && only->empty();
  } catch (const toml::parse_error&) {
    return false;
  }
}

Result<Splice> plan(std::string_view text, const Found& found, const TomlInlineKey& at,
                    std::string_view value) {
  const Offsets offsets(text);
  const std::string eol = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  const std::string member = toml_key(at.key) + " = " + toml_basic_string(value);
  const std::string inline_line = toml_key(at.inline_table) + " = { " + member + " }";

  auto new_section = [&] {
    Splice s{text.size(), 0, {}};
    if (!text.empty()) {
      if (text.back() != '\n') s.insert += eol;
      s.insert += eol;
    }
    s.insert += "[" + toml_key(at.table) + "]" + eol + inline_line + eol;
    return s;
  };

  if (found.table == nullptr) return new_section();

  if (found.inline_table == nullptr) {
    const toml::source_region& where = found.table->source();
    std::optional<std::size_t> begin = offsets.at(where.begin), end = offsets.at(where.end);
    if (!begin || !end || *end <= *begin) return unsupported();
    if (text[*begin] != '[') {
      // Made by dotted keys at the top level: one more dotted key there.
      std::optional<std::size_t> line = offsets.line_start(where.begin);
      if (!line) return unsupported();
      return Splice{*line, 0, toml_key(at.table) + "." + inline_line + eol};
    }
    // Only a sub-table's header names it: the table has no section of its
    // own yet, and may get one anywhere after.
    if (!is_header_of(text.substr(*begin, *end - *begin), at.table)) return new_section();
    std::size_t newline = text.find('\n', *end);
    if (newline == std::string_view::npos) return Splice{text.size(), 0, eol + inline_line + eol};
    return Splice{newline + 1, 0, inline_line + eol};
  }

  if (found.value == nullptr) {
    std::optional<std::size_t> end = offsets.at(found.inline_table->source().end);
    if (!end || *end == 0 || text[*end - 1] != '}') return unsupported();
    std::size_t close = *end - 1, last = close;
    while (last > 0 && (text[last - 1] == ' ' || text[last - 1] == '\t')) --last;
    if (last == 0) return unsupported();
    if (text[last - 1] == '{') return Splice{last, close - last, " " + member + " "};
    return Splice{last, 0, ", " + member};
  }

  if (!written_in_place(*found.value)) return unsupported();
  const toml::source_region& where = found.value->source();
  std::optional<std::size_t> begin = offsets.at(where.begin), end = offsets.at(where.end);
  if (!begin || !end || *end <= *begin) return unsupported();
  return Splice{*begin, *end - *begin, toml_basic_string(value)};
}

// Equal values, tables equally inline. Floats compare by their bits, so
// that a document holding `nan` still equals itself.
bool same(const toml::node& a, const toml::node& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case toml::node_type::table: {
      const toml::table& ta = *a.as_table();
      const toml::table& tb = *b.as_table();
      if (ta.is_inline() != tb.is_inline() || ta.size() != tb.size()) return false;
      for (const auto& [key, value] : ta) {
        const toml::node* other = tb.get(key.str());
        if (other == nullptr || !same(value, *other)) return false;
      }
      return true;
    }
    case toml::node_type::array: {
      const toml::array& aa = *a.as_array();
      const toml::array& ab = *b.as_array();
      if (aa.size() != ab.size()) return false;
      for (std::size_t i = 0; i < aa.size(); ++i) {
        if (!same(aa[i], ab[i])) return false;
      }
      return true;
    }
    case toml::node_type::floating_point: {
      const double fa = a.as_floating_point()->get(), fb = b.as_floating_point()->get();
      return std::memcmp(&fa, &fb, sizeof fa) == 0;
    }
    case toml::node_type::string: return a.as_string()->get() == b.as_string()->get();
    case toml::node_type::integer: return a.as_integer()->get() == b.as_integer()->get();
    case toml::node_type::boolean: return a.as_boolean()->get() == b.as_boolean()->get();
    case toml::node_type::date: return a.as_date()->get() == b.as_date()->get();
    case toml::node_type::time: return a.as_time()->get() == b.as_time()->get();
    case toml::node_type::date_time: return a.as_date_time()->get() == b.as_date_time()->get();
    case toml::node_type::none: return true;
  }
  return false;
}

// `root` with `at` set to `value`: what the edited text must read as.
toml::table expected_after(toml::table root, const TomlInlineKey& at, std::string_view value) {
  if (!root.contains(at.table)) root.insert(at.table, toml::table{});
  toml::table& table = *root.get_as<toml::table>(at.table);
  if (!table.contains(at.inline_table)) {
    toml::table inline_table;
    inline_table.is_inline(true);
    table.insert(at.inline_table, std::move(inline_table));
  }
  table.get_as<toml::table>(at.inline_table)->insert_or_assign(at.key, std::string(value));
  return root;
}

}  // namespace

Result<TomlInlineKeyLookup> toml_lookup(std::string_view text, const TomlInlineKey& at) {
  ORVEL_ASSIGN_OR_RETURN(toml::table root, parse(text));
  const Found found = find(root, at);
  TomlInlineKeyLookup lookup{found.kind, {}};
  if (found.kind == TomlInlineKeyLookup::Kind::kString) lookup.value = found.value->as_string()->get();
  return lookup;
}

Result<std::string> toml_set_string(std::string_view text, const TomlInlineKey& at,
                                    std::string_view value) {
  using Kind = TomlInlineKeyLookup::Kind;
  ORVEL_ASSIGN_OR_RETURN(toml::table root, parse(text));
  const Found found = find(root, at);
  switch (found.kind) {
    case Kind::kSettable: break;
    case Kind::kString: return Error(std::string(at.key) + " is set");
    case Kind::kTableNotTable: return Error(std::string(at.table) + " is not a table");
    case Kind::kNotInlineTable:
      return Error(std::string(at.table) + "." + std::string(at.inline_table) +
                   " is not an inline table");
  }
  if (!is_valid_utf8(value)) return Error("the value is not valid UTF-8");

  ORVEL_ASSIGN_OR_RETURN(Splice splice, plan(text, found, at, value));
  std::string edited(text);
  edited.replace(splice.at, splice.erase, splice.insert);

  Result<toml::table> reread = parse(edited);
  if (!reread || !same(*reread, expected_after(std::move(root), at, value))) return unsupported();
  return edited;
}

Result<std::string> toml_remove_root_key(std::string_view text, std::string_view key) {
  ORVEL_ASSIGN_OR_RETURN(toml::table root, parse(text));
  auto entry = root.find(key);
  if (entry == root.end()) return std::string(text);
  const toml::node& value = entry->second;
  // A table's region spans its section, or the dotted keys that made it,
  // with whatever else stands among them.
  if (value.is_table() && !value.as_table()->is_inline()) return unsupported();
  if (!written_in_place(value)) return unsupported();
  const Offsets offsets(text);
  std::optional<std::size_t> line = offsets.line_start(entry->first.source().begin);
  std::optional<std::size_t> key_at = offsets.at(entry->first.source().begin);
  std::optional<std::size_t> end = offsets.at(value.source().end);
  if (!line || !key_at || !end || *end < *key_at) return unsupported();
  auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
  for (std::size_t i = *line; i < *key_at; ++i)
    if (!is_blank(text[i])) return unsupported();
  std::size_t cut = *end;
  while (cut < text.size() && is_blank(text[cut])) ++cut;
  if (cut < text.size() && text[cut] == '#') cut = text.find('\n', cut);
  if (cut < text.size() && text[cut] == '\r') ++cut;
  if (cut < text.size() && text[cut] != '\n') return unsupported();
  cut = cut < text.size() ? cut + 1 : text.size();

  std::string edited(text);
  edited.erase(*line, cut - *line);
  root.erase(entry);
  Result<toml::table> reread = parse(edited);
  if (!reread || !same(*reread, root)) return unsupported();
  return edited;
}

}  // namespace orvel
