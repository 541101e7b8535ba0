#pragma once

// The finished command tree seen the way completion scripts need it: one flat
// list of commands addressed by their word paths, each with what a user may
// type next. Every generator reads this view, so hidden items, visible
// aliases and help texts are decided once, not five times.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::cli {
struct Command;
}

namespace orvel::cli::completion {

/// One word a value can be, with its one-line help (empty: none).
struct ScriptValue {
  std::string name;
  std::string help;
};

/// An option or flag as it can be typed.
struct ScriptOption {
  std::vector<std::string> shorts;  // "-h"
  std::vector<std::string> longs;   // "--level", then visible aliases "--scope"
  std::string help;
  bool takes_value = false;
  bool value_optional = false;  // `--kb-map [BYTES]`: the value may be left out
  bool repeatable = false;
  std::string value_name;
  std::vector<ScriptValue> values;  // empty: any word
};

/// A positional argument in the order the parser fills them.
struct ScriptPositional {
  std::string value_name;
  std::string help;
  bool required = false;
  bool repeatable = false;
  std::vector<ScriptValue> values;
};

/// One command of the tree. `nodes[0]` of a `ScriptModel` is the root, whose
/// path is empty.
struct ScriptNode {
  std::vector<std::string> path;     // sub-command words from the root
  std::vector<std::string> aliases;  // visible aliases of the last word
  std::string about;
  std::vector<ScriptOption> options;
  std::vector<ScriptPositional> positionals;
  std::vector<std::size_t> children;  // indices into `ScriptModel::nodes`

  const std::string& name() const;  // last path word; empty for the root
  /// The path words joined by `separator`.
  std::string joined(std::string_view separator) const;
};

struct ScriptModel {
  std::string program_name;
  std::vector<ScriptNode> nodes;
};

/// The view of a finished tree (after the parser's build step); hidden
/// commands, arguments and aliases are left out.
ScriptModel script_model(const Command& root, std::string program_name);

/// Whether `node` is the `help` the parser gives every group: it takes the
/// words of a command below that group, one level a word, and nothing else
/// (the parser's own test: no sub-commands and no options, not even -h).
bool is_help_command(const ScriptNode& node);

/// First line of a help text, trimmed: descriptions in menus are one line.
std::string first_line(std::string_view text);

/// `text` with every byte outside [A-Za-z0-9_] replaced by '_': program
/// names become parts of function and variable names, which shells restrict.
std::string identifier(std::string_view text);

/// The key of a command in the elvish and PowerShell tables: each path word
/// after a ';', the root ''.
std::string path_key(const std::vector<std::string>& path);

/// A way of typing a command's words (an alias may stand for the last one)
/// and the command it leads to, both as `path_key`s.
struct TypedCommand {
  std::string typed;
  std::string command;
};
/// Every command but the root, in model order, each by its own words first
/// and then once per visible alias.
std::vector<TypedCommand> typed_commands(const ScriptModel& model);

/// An option whose value is the next word, under one of its spellings, keyed
/// by `path_key` of the command's path with that spelling appended.
struct ValueOption {
  std::string key;
  const ScriptOption* option;
};
/// Every such option of every command, short spellings before long ones;
/// options whose value may be left out are not among them.
std::vector<ValueOption> value_options(const ScriptModel& model);

}  // namespace orvel::cli::completion
