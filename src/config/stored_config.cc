#include "src/config/stored_config.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "lib/base/json/decode_error.h"
#include "lib/base/utf8.h"
#include "src/config/config_dir.h"
#include "src/config/text_file.h"
#include "src/config/toml_parser.h"

namespace orvel {
namespace {

// Entries of a table in the order they appear in the text (toml++ keeps
// them sorted by key), so the first bad key is the one reported.
std::vector<std::pair<std::string_view, const toml::node*>> in_document_order(const toml::table& table) {
  std::vector<std::pair<std::string_view, const toml::node*>> entries;
  for (const auto& [key, value] : table) entries.emplace_back(key.str(), &value);
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const auto& pa = a.second->source().begin;
    const auto& pb = b.second->source().begin;
    return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
  });
  return entries;
}

// What was found, in the words every decoding error uses.
json::Unexpected found(const toml::node& node) {
  if (auto s = node.as_string()) return json::Unexpected::string(s->get());
  if (auto i = node.as_integer()) return json::Unexpected::signed_int(i->get());
  if (auto f = node.as_floating_point()) return json::Unexpected::floating(f->get());
  if (auto b = node.as_boolean()) return json::Unexpected::boolean(b->get());
  if (node.is_array()) return json::Unexpected::seq();
  // Tables, and date-times, which a record reader sees as tables.
  return json::Unexpected::map();
}

// Characters of the source line shown on each side of the column: a file
// that is one huge line must not give a diagnostic of the same size.
constexpr std::size_t kContextChars = 120;

// The diagnostic of a problem at a place in the text: the position, and
// under it the source line (cut around the column when long) with carets
// under the span, then the problem.
Error diagnostic(std::string_view text, const toml::source_region& where, std::string_view problem) {
  if (where.begin.line == 0) return Error(std::string(problem));
  const std::size_t line_no = where.begin.line;
  const std::size_t column = where.begin.column == 0 ? 1 : where.begin.column;
  std::string_view line = text;
  for (std::size_t i = 1; i < line_no; ++i) {
    auto nl = line.find('\n');
    line = nl == std::string_view::npos ? std::string_view() : line.substr(nl + 1);
  }
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

  // The reader can place the column past the end of the line (a string left
  // open before CR LF); the carets then stand just after the line.
  const std::size_t line_chars = char_count(line);
  const std::size_t at = std::min(column, line_chars + 1) - 1;  // characters before the carets
  const std::size_t first = at > kContextChars ? at - kContextChars : 0;
  const std::size_t last = std::min(line_chars, at + kContextChars);
  const std::size_t from = char_prefix_len(line, first);
  std::string shown = first > 0 ? "..." : "";
  shown += line.substr(from, char_prefix_len(line, last) - from);
  if (last < line_chars) shown += "...";

  std::size_t carets = 1;
  if (where.end.line == where.begin.line && where.end.column > column) {
    carets = where.end.column - column;
  }
  carets = std::min(carets, last - at + 1);

  const std::string number = std::to_string(line_no);
  const std::string gutter(number.size() + 1, ' ');
  return Error("TOML parse error at line " + number + ", column " + std::to_string(column),
               {gutter + "|", number + " | " + shown,
                gutter + "|" + std::string(1 + (first > 0 ? 3 : 0) + at - first, ' ') + std::string(carets, '^'),
                std::string(problem)});
}

struct Reader {
  std::string_view text;

  Error wrong_type(const toml::node& node, std::string_view expected) const {
    return diagnostic(text, node.source(), json::invalid_type(found(node), expected).message);
  }

  Result<std::string> string(const toml::node& node) const {
    if (auto s = node.as_string()) return s->get();
    return wrong_type(node, "a string");
  }

  Result<PersonaEmailConfig> email(const toml::node& node) const {
    const toml::table* table = node.as_table();
    if (table == nullptr) return wrong_type(node, "struct PersonaEmailConfig");
    PersonaEmailConfig out;
    for (const auto& [key, value] : in_document_order(*table)) {
      ORVEL_ASSIGN_OR_RETURN(std::string text, string(*value));
      if (key == "template") {
        out.template_ = std::move(text);
      } else {
        out.by_slug[std::string(key)] = std::move(text);
      }
    }
    return out;
  }

  Result<PersonasConfig> personas(const toml::node& node) const {
    const toml::table* table = node.as_table();
    if (table == nullptr) return wrong_type(node, "struct PersonasConfig");
    PersonasConfig out;
    if (const toml::node* email_node = table->get("email")) {
      ORVEL_ASSIGN_OR_RETURN(out.email, email(*email_node));
    }
    return out;
  }

  Result<StoredConfig> root(const toml::table& table) const {
    StoredConfig out;
    std::pair<const char*, std::optional<std::string> StoredConfig::*> texts[] = {
        {"token", &StoredConfig::token},
        {"base_url", &StoredConfig::base_url},
        {"auth_base_url", &StoredConfig::auth_base_url},
        {"tamsy_base_url", &StoredConfig::tamsy_base_url},
        {"quarin_base_url", &StoredConfig::quarin_base_url},
    };
    for (const auto& [key, value] : in_document_order(table)) {
      for (const auto& [name, field] : texts) {
        if (key == name) {
          ORVEL_ASSIGN_OR_RETURN(out.*field, string(*value));
        }
      }
      if (key == "personas") {
        ORVEL_ASSIGN_OR_RETURN(out.personas, personas(*value));
      }
    }
    return out;
  }
};

}  // namespace

Result<StoredConfig> parse_stored_config(std::string_view text) {
  toml::table table;
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return diagnostic(text, e.source(), e.description());
  }
  return Reader{text}.root(table);
}

Result<StoredConfig> load_stored_config(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return StoredConfig{};

  ORVEL_ASSIGN_OR_RETURN(std::string text,
                         read_text_file(path).context("read config " + display_path(path)));
  return parse_stored_config(text).context("parse config " + display_path(path));
}

std::optional<std::string_view> stored_base_url(const StoredConfig& c) { return c.base_url; }
std::optional<std::string_view> stored_auth_base_url(const StoredConfig& c) { return c.auth_base_url; }
std::optional<std::string_view> stored_tamsy_base_url(const StoredConfig& c) { return c.tamsy_base_url; }
std::optional<std::string_view> stored_quarin_base_url(const StoredConfig& c) { return c.quarin_base_url; }

Result<std::optional<PersonaEmailConfig>> load_personas_config() {
  ORVEL_ASSIGN_OR_RETURN(auto path, config_path());
  ORVEL_ASSIGN_OR_RETURN(StoredConfig config, load_stored_config(path));
  if (!config.personas) return std::optional<PersonaEmailConfig>();
  return std::move(config.personas->email);
}

std::optional<std::string> persona_email(const PersonaEmailConfig& config, std::string_view slug) {
  if (auto it = config.by_slug.find(std::string(slug)); it != config.by_slug.end()) {
    std::string_view address = trim_white_space(it->second);
    if (!address.empty()) return std::string(address);
  }
  if (!config.template_) return std::nullopt;
  std::string_view tmpl = trim_white_space(*config.template_);
  if (tmpl.empty()) return std::nullopt;
  std::string out;
  constexpr std::string_view kSlug = "{slug}";
  for (std::size_t pos = 0;;) {
    std::size_t hit = tmpl.find(kSlug, pos);
    if (hit == std::string_view::npos) {
      out += tmpl.substr(pos);
      break;
    }
    out += tmpl.substr(pos, hit - pos);
    out += slug;
    pos = hit + kSlug.size();
  }
  return out;
}

}  // namespace orvel
