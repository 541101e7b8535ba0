/*
 * Builds the flat ScriptModel from a command tree with a depth-first walk. Each command that isn't
 * hidden is appended as a node in pre-order, so the root is node 0 and every parent comes before
 * its children. Each node gets its visible arguments split into options and positionals, and its
 * visible sub-commands are recorded as child indices. The free functions below derive the shared
 * lookup forms that the shell writers use: path keys, alias spellings of paths, and the spellings
 * of options that take the next word.
 */
#include "src/cli/completion/script_model.h"

#include "src/cli/command.h"

namespace orvel::cli::completion {

namespace {

std::vector<ScriptValue> values_of(const Arg& arg) {
  std::vector<ScriptValue> out;
  // Only choice arguments with a value set have candidates; an empty result means any word.
  if (arg.kind != ValueKind::kChoice || arg.value_set == nullptr) return out;
  // Names only: aliases are accepted by the parser but never offered.
  for (const PossibleValue& v : arg.value_set->values) {
    out.push_back({v.name, first_line(v.help)});
  }
  return out;
}

std::string help_of(const Arg& arg) {
  return first_line(arg.help.empty() ? arg.long_help : arg.help);
}

ScriptOption option_of(const Arg& arg) {
  ScriptOption o;
  // A short name of 0 means there is none; 's' becomes "-s".
  if (arg.short_name != 0) o.shorts.push_back(std::string("-") + arg.short_name);
  if (!arg.long_name.empty()) o.longs.push_back("--" + arg.long_name);
  // Visible aliases are appended after the main long name; hidden aliases are never copied.
  for (const std::string& alias : arg.visible_aliases) o.longs.push_back("--" + alias);
  o.help = help_of(arg);
  o.takes_value = arg.takes_value();
  o.value_optional = arg.value_optional;
  o.repeatable = arg.action == ArgAction::kAppend;
  o.value_name = arg.placeholder();
  o.values = values_of(arg);
  return o;
}

ScriptPositional positional_of(const Arg& arg) {
  ScriptPositional p;
  p.value_name = arg.placeholder();
  p.help = help_of(arg);
  p.required = arg.required;
  // A trailing positional also counts as repeatable.
  p.repeatable = arg.action == ArgAction::kAppend || arg.trailing;
  p.values = values_of(arg);
  return p;
}

std::size_t add_node(ScriptModel& model, const Command& cmd, std::vector<std::string> path) {
  const std::size_t index = model.nodes.size();
  // The index is taken before the append, so it is the new node's own position.
  model.nodes.emplace_back();
  {
    // The reference is used only inside this block, before any recursion can make nodes
    // reallocate.
    ScriptNode& node = model.nodes.back();
    node.path = std::move(path);
    node.aliases = cmd.visible_aliases;
    // If there is no about text, the first line of long_about is used.
    node.about = first_line(cmd.about.empty() ? cmd.long_about : cmd.about);
    for (const Arg& arg : cmd.args) {
      if (arg.hidden) continue;
      if (arg.positional()) {
        node.positionals.push_back(positional_of(arg));
      } else {
        node.options.push_back(option_of(arg));
      }
    }
  }
  for (const Command& sub : cmd.subcommands) {
    if (sub.hidden) continue;
    // `nodes` grows while recursing, so the parent is looked up again by index.
    std::vector<std::string> sub_path = model.nodes[index].path;
    sub_path.push_back(sub.name);
    const std::size_t child = add_node(model, sub, std::move(sub_path));
    model.nodes[index].children.push_back(child);
  }
  return index;
}

}  // namespace

const std::string& ScriptNode::name() const {
  // The static empty string keeps the returned reference valid for the root.
  static const std::string kEmpty;
  return path.empty() ? kEmpty : path.back();
}

// For example {"comment", "list"} with " " gives "comment list", and the root gives "".
std::string ScriptNode::joined(std::string_view separator) const {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += separator;
    out += path[i];
  }
  return out;
}

ScriptModel script_model(const Command& root, std::string program_name) {
  ScriptModel model;
  model.program_name = std::move(program_name);
  add_node(model, root, {});
  return model;
}

bool is_help_command(const ScriptNode& node) {
  // The name alone is not enough, because a user command called help with options or sub-commands
  // is kept as an ordinary node.
  return node.name() == "help" && node.children.empty() && node.options.empty();
}

// "  Sort order\r\nmore" becomes "Sort order": the text is cut at the first newline, then spaces,
// tabs and CRs are trimmed from both ends. Empty text stays empty.
std::string first_line(std::string_view text) {
  const std::size_t end = text.find('\n');
  if (end != std::string_view::npos) text = text.substr(0, end);
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// The output has the same length as the input and is changed byte by byte, so each byte of a
// multi-byte UTF-8 character becomes its own '_'.
std::string identifier(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      (c >= '0' && c <= '9') || c == '_';
    if (!word) c = '_';
  }
  return out;
}

// {"comment", "list"} gives ";comment;list"; the empty root path gives "".
std::string path_key(const std::vector<std::string>& path) {
  std::string out;
  for (const std::string& word : path) out += ";" + word;
  return out;
}

std::vector<TypedCommand> typed_commands(const ScriptModel& model) {
  std::vector<TypedCommand> out;
  for (std::size_t i = 1; i < model.nodes.size(); ++i) {
    const ScriptNode& node = model.nodes[i];
    const std::string command = path_key(node.path);
    out.push_back({command, command});
    std::vector<std::string> typed = node.path;
    for (const std::string& alias : node.aliases) {
      // Only the last word is overwritten, so each alias gets the node's own parent words; each
      // pass replaces the previous alias.
      typed.back() = alias;
      out.push_back({path_key(typed), command});
    }
  }
  return out;
}

// Keys look like ";comment;list;--sort". The stored pointers point into the model's nodes and stay
// valid only while the model is not changed.
std::vector<ValueOption> value_options(const ScriptModel& model) {
  std::vector<ValueOption> out;
  for (const ScriptNode& node : model.nodes) {
    for (const ScriptOption& o : node.options) {
      if (!o.takes_value || o.value_optional) continue;
      for (const auto* names : {&o.shorts, &o.longs}) {
        for (const std::string& name : *names) {
          std::vector<std::string> path = node.path;
          path.push_back(name);
          out.push_back({path_key(path), &o});
        }
      }
    }
  }
  return out;
}

}  // namespace orvel::cli::completion
