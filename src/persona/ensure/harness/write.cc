#include "src/persona/ensure/harness/write.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "lib/base/atomic_file.h"
#include "lib/base/json/json.h"
#include "lib/base/utf8.h"
#include "src/config/json_edit.h"
#include "src/config/text_file.h"
#include "src/config/toml_edit.h"
#include "src/sys/env.h"
#include "src/sys/fs.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using Kind = HarnessWriteOutcome::Kind;

constexpr std::string_view kVariable = "ORVEL_AGENT";
constexpr std::string_view kMarker = "// orvel-agent:";

HarnessWriteOutcome failed(std::string path, std::string error) {
  return {Kind::kFailed, std::move(path), {}, std::move(error)};
}

// The whole chain on one line: an outcome carries no causes, and the
// reason is what the user needs to mend the file.
std::string with_causes(const Error& error) {
  std::string text;
  for (const std::string& message : error.chain()) text += (text.empty() ? "" : ": ") + message;
  return text;
}

// Links followed at the file before it counts as a loop, as the system counts.
constexpr int kMaxLinks = 40;

// A located file, and the outcomes that name it.
struct Target {
  fs::path path;
  std::string text = display_path(path);

  HarnessWriteOutcome written() const { return {Kind::kWritten, text, {}, {}}; }
  HarnessWriteOutcome already_set() const { return {Kind::kAlreadySet, text, {}, {}}; }
  HarnessWriteOutcome operator_value(std::string existing) const {
    return {Kind::kOperatorValue, text, std::move(existing), {}};
  }
  HarnessWriteOutcome failed(std::string error) const { return orvel::failed(text, std::move(error)); }

  /// The file's bytes; absent when there is no file. Whether they are text
  /// is for the reader of each format to say, with the place it stops.
  Result<std::optional<std::string>> read() const {
    Result<std::string> content = os_fs().read(path);
    if (content) return std::optional<std::string>(std::move(*content));
    if (content.error().os_code() == ENOENT) return std::optional<std::string>();
    return Error("read " + text + ": " + with_causes(content.error()));
  }

  /// Where the new file goes. A link at the file is kept (dotfiles kept in a
  /// repository): a live one is written through, and one that names no file
  /// yet gets the file created where it points, provided that folder is
  /// there; the folder is not made, since the link's target may live on a
  /// disk or in a checkout that is absent for now.
  Result<fs::path> destination() const {
    fs::path at = path;
    for (int followed = 0;; ++followed) {
      std::error_code ec;
      const fs::file_status status = fs::symlink_status(at, ec);
      if (!fs::is_symlink(status)) break;
      if (followed == kMaxLinks) return Error(text + " is a loop of links");
      const fs::path next = fs::read_symlink(at, ec);
      if (ec) return Error("read link " + display_path(at) + ": " + ec.message());
      at = next.is_absolute() ? next : at.parent_path() / next;
    }
    std::error_code ec;
    if (at == path || fs::exists(at, ec)) return path;
    if (!fs::is_directory(at.parent_path(), ec)) {
      return Error(text + " links to " + display_path(at) + ", whose folder does not exist");
    }
    return at;
  }

  HarnessWriteOutcome write(std::string_view content) const {
    Result<fs::path> at = destination();
    if (!at) return failed(at.error().message());
    if (!create_parent_dir(path, "directory")) return failed("create " + display_path(path.parent_path()));
    if (!write_file_atomic(*at, content, FileMode{})) return failed("write " + text);
    return written();
  }
};

// The file of `kind`, or the outcome that it cannot be located.
Result<Target> locate(cli::HarnessKind kind, const EnvPort& env) {
  std::optional<std::string> home = env.var_non_empty("HOME");
  auto under_home = [&](fs::path rest) -> Result<Target> {
    if (!home) return Error("HOME is required to locate harness config");
    return Target{fs::path(*home) / rest};
  };
  switch (kind) {
    case cli::HarnessKind::kClaude: return under_home(fs::path(".claude") / "settings.json");
    case cli::HarnessKind::kCodex:
      if (auto dir = env.var_non_empty("CODEX_HOME")) return Target{fs::path(*dir) / "config.toml"};
      return under_home(fs::path(".codex") / "config.toml");
    case cli::HarnessKind::kOpencode: {
      const fs::path plugin = fs::path("opencode") / "plugins" / "orvel-agent.js";
      if (auto dir = xdg_base_dir(env, "XDG_CONFIG_HOME")) return Target{fs::path(*dir) / plugin};
      return under_home(fs::path(".config") / plugin);
    }
  }
  return Error("unknown harness");
}

HarnessWriteOutcome write_claude(const Target& target, std::string_view slug) {
  Result<std::optional<std::string>> content = target.read();
  if (!content) return target.failed(content.error().message());
  const std::string text = content->value_or("");

  constexpr JsonObjectKey kAt{"env", kVariable};
  Result<JsonObjectKeyLookup> lookup = json_lookup(text, kAt);
  if (!lookup) return target.failed("parse " + target.text + ": " + lookup.error().message());
  switch (lookup->kind) {
    case JsonObjectKeyLookup::Kind::kNotObject: return target.failed(target.text + " is not a JSON object");
    case JsonObjectKeyLookup::Kind::kMemberNotObject:
      return target.failed("settings.json `env` is not an object");
    case JsonObjectKeyLookup::Kind::kString:
      if (lookup->value == slug) return target.already_set();
      return target.operator_value(lookup->value);
    case JsonObjectKeyLookup::Kind::kSettable: break;
  }
  // Spliced into the text rather than parsed and printed again: the file is
  // the user's, and a reprint would change their numbers' text, drop
  // repeated members and reflow the layout.
  Result<std::string> edited = json_set_string(text, kAt, slug);
  if (!edited) return target.failed("edit " + target.text + ": " + edited.error().message());
  return target.write(*edited);
}

HarnessWriteOutcome write_codex(const Target& target, std::string_view slug) {
  Result<std::optional<std::string>> content = target.read();
  if (!content) return target.failed(content.error().message());
  const std::string text = content->value_or("");

  constexpr TomlInlineKey kAt{"shell_environment_policy", "set", kVariable};
  Result<TomlInlineKeyLookup> lookup = toml_lookup(text, kAt);
  if (!lookup) return target.failed("parse " + target.text + ": " + lookup.error().message());
  switch (lookup->kind) {
    case TomlInlineKeyLookup::Kind::kTableNotTable:
      return target.failed("codex `shell_environment_policy` is not a table");
    case TomlInlineKeyLookup::Kind::kNotInlineTable:
      return target.failed("codex `shell_environment_policy.set` is not an inline table");
    case TomlInlineKeyLookup::Kind::kString:
      if (lookup->value == slug) return target.already_set();
      return target.operator_value(lookup->value);
    case TomlInlineKeyLookup::Kind::kSettable: break;
  }
  Result<std::string> edited = toml_set_string(text, kAt, slug);
  if (!edited) return target.failed("edit " + target.text + ": " + edited.error().message());
  return target.write(*edited);
}

// The plugin is code that opencode runs: a slug that could end its comment
// line or its string literal must not get into it.
bool fits_plugin(std::string_view slug) {
  for (std::size_t pos = 0; pos < slug.size();) {
    const char32_t c = next_char(slug, pos);
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029) return false;
  }
  return true;
}

std::string opencode_plugin(std::string_view slug) {
  std::string literal;
  json::append_json_string(literal, slug);
  return std::string(kMarker) + " " + std::string(slug) + "\n" +
         "// Managed by `orvel persona ensure` — sets the Orvel agent identity for\n"
         "// every shell command opencode runs. Regenerated on slug change.\n"
         "export const OrvelAgent = async () => ({\n"
         "  \"shell.env\": () => ({ ORVEL_AGENT: " + literal + " }),\n"
         "});\n";
}

// The slug after the first marker line; absent when no line carries one.
std::optional<std::string_view> marked_slug(std::string_view text) {
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_white_space(line);
    if (line.substr(0, kMarker.size()) == kMarker) return trim_white_space(line.substr(kMarker.size()));
  }
  return std::nullopt;
}

HarnessWriteOutcome write_opencode(const Target& target, std::string_view slug) {
  if (!fits_plugin(slug)) {
    return target.failed("slug holds a control character or a line separator");
  }
  Result<std::optional<std::string>> content = target.read();
  if (!content) return target.failed(content.error().message());
  if (*content) {
    if (std::optional<Utf8Error> bad = utf8_error(**content)) {
      return target.failed("read " + target.text + ": " + bad->message());
    }
    std::optional<std::string_view> marked = marked_slug(**content);
    if (marked && *marked == slug) return target.already_set();
    if (!marked || marked->empty()) {
      std::error_code ec;
      if (fs::exists(target.path, ec) || ec) return target.operator_value("<operator plugin file>");
    }
  }
  return target.write(opencode_plugin(slug));
}

}  // namespace

HarnessWriteOutcome write_harness_identity(cli::HarnessKind kind, std::string_view slug,
                                           const EnvPort& env) {
  Result<Target> target = locate(kind, env);
  if (!target) return failed("<" + cli::value_name(kind) + ">", target.error().message());
  switch (kind) {
    case cli::HarnessKind::kClaude: return write_claude(*target, slug);
    case cli::HarnessKind::kCodex: return write_codex(*target, slug);
    case cli::HarnessKind::kOpencode: return write_opencode(*target, slug);
  }
  return failed(target->text, "unknown harness");
}

}  // namespace orvel
