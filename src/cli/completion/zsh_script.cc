/*
 * Writes a zsh completion script for a `ScriptModel` to `out`. It first gives every node a unique
 * shell function name built from its command path. It then writes the header, which picks the
 * `_arguments` options by zsh version, and a table that maps each group function and command word
 * to the function that word leads to. Next it writes one function per node: `help` nodes walk that
 * table, groups call `_arguments` and dispatch to their children, and leaves complete their
 * positionals. It ends by running or registering the base function.
 */
#include <ostream>
#include <set>
#include <string>

#include "lib/base/shell_quote.h"
#include "src/cli/completion/generators.h"

namespace orvel::cli::completion {

namespace {

// `_arguments` reads its arguments once more: brackets close an explanation,
// colons separate fields, and actions are evaluated.
std::string escape_help(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::string_view("\\[]:$`\"").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// Quotes, parentheses and spaces are escaped as well, because values sit in a parenthesised,
// space-separated list where those characters would split the list or end it.
std::string escape_value(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::string_view("\\[]:$`\"'() ").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// With no values, zsh's `_default` completion is used. If any value has help, the whole list takes
// the "((name\:help ...))" form, so top (help Best) and new (no help) give ((top\:"Best" new)).
// Otherwise it is the plain "(top new)".
std::string action(const std::vector<ScriptValue>& values) {
  if (values.empty()) return "_default";
  bool any_help = false;
  for (const ScriptValue& v : values) any_help = any_help || !v.help.empty();
  std::string out = any_help ? "((" : "(";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ' ';
    out += escape_value(values[i].name);
    if (any_help && !values[i].help.empty()) {
      out += "\\:\"" + escape_help(values[i].help) + "\"";
    }
  }
  out += any_help ? "))" : ")";
  return out;
}

// What _arguments is given for an option, one word per spelling:
// "(-s --sort)--sort=[Sort order]:SORT:(top new)".
std::vector<std::string> option_specs(const ScriptOption& o) {
  // Short spellings come first, then long ones; both the exclusion list and the emitted words
  // follow this order.
  std::vector<std::string> names = o.shorts;
  names.insert(names.end(), o.longs.begin(), o.longs.end());
  // Without '*' an option is offered once; its other spellings must go too.
  std::string prefix;
  // A repeatable option gets no exclusion list, since "*" lets it be offered again. A
  // non-repeatable option with a single spelling gets no prefix at all.
  if (o.repeatable) {
    prefix = "*";
  } else if (names.size() > 1) {
    prefix = "(";
    for (std::size_t i = 0; i < names.size(); ++i) prefix += (i > 0 ? " " : "") + names[i];
    prefix += ")";
  }
  std::vector<std::string> words;
  for (const std::string& name : names) {
    // `rfind` from position 0 is a starts-with test for "--".
    const bool is_long = name.rfind("--", 0) == 0;
    std::string word = prefix + name;
    // "=" / "+": the value may follow in the same word or the next one, as
    // the parser takes it, an optional value included.
    if (o.takes_value) word += is_long ? "=" : "+";
    word += "[" + escape_help(o.help) + "]";
    if (o.takes_value) {
      // `::` tells `_arguments` that the value may be left out. For example, -s/--sort taking SORT
      // gives "(-s --sort)-s+[Sort order]:SORT:(top new)" and "(-s --sort)--sort=[Sort
      // order]:SORT:(top new)".
      word += o.value_optional ? "::" : ":";
      word += escape_help(o.value_name) + ":" + action(o.values);
    }
    words.push_back(word);
  }
  return words;
}

// ":SHELL -- help:(bash zsh)"; "::" when optional, "*:" when it repeats.
std::string positional_word(const ScriptPositional& p, bool last) {
  // Only the final positional can become "*:". A repeatable positional earlier in the list is
  // written as a plain required or optional one.
  std::string word = last && p.repeatable ? "*:" : (p.required ? ":" : "::");
  word += escape_help(p.value_name);
  if (!p.help.empty()) word += " -- " + escape_help(p.help);
  word += ":" + action(p.values);
  return word;
}

}  // namespace

void write_zsh_script(const ScriptModel& model, std::ostream& out) {
  const std::string base = "_" + identifier(model.program_name);
  const auto& nodes = model.nodes;

  // Function names follow the command path; a clash between two paths that
  // only differ in punctuation is settled with the node's index.
  std::vector<std::string> fn(nodes.size());
  std::set<std::string> taken;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    std::string name = base;
    for (const std::string& word : nodes[i].path) name += "__" + identifier(word);
    // The first node to reach a name keeps it, and later ones append their own index. For example,
    // if the paths a-b and a_b clash, the node at index 5 gets the name ending in "_5".
    if (!taken.insert(name).second) {
      name += "_" + std::to_string(i);
      taken.insert(name);
    }
    fn[i] = name;
  }

  // Control characters and DEL become '_' so that the `#compdef` line stays a single line.
  std::string compdef_name = model.program_name;
  for (char& c : compdef_name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  }
  out << "#compdef " << compdef_name << "\n"
      << "\n"
      << "autoload -U is-at-least\n"
      << "\n"
      << "# -S (nothing after \"--\" is an option) needs zsh 5.2. _arguments is\n"
      << "# called directly below: through a wrapper function its changes to\n"
      << "# $words would not reach the sub-command functions.\n"
      << "typeset -ga " << base << "_arguments_options\n"
      << "if is-at-least 5.2; then\n"
      << "    " << base << "_arguments_options=(-s -S -C)\n"
      << "else\n"
      << "    " << base << "_arguments_options=(-s -C)\n"
      << "fi\n";

  // `help` takes command names: from the group it is typed in, each word
  // that names a command goes one level down, as without `help`. The table
  // says where each word leads from each group; `help` itself stays put.
  const std::string children = base + "_children";
  const std::string help_from = base + "_help_from";
  // The parent of each child is recorded while the table is written, and the help functions below
  // read it. Nodes that are never a child keep 0.
  std::vector<std::size_t> parent(nodes.size(), 0);
  out << "\n"
      << "typeset -gA " << children << "\n"
      << children << "=(\n";
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    for (std::size_t child : nodes[i].children) {
      parent[child] = i;
      std::vector<std::string> words = {nodes[child].name()};
      words.insert(words.end(), nodes[child].aliases.begin(), nodes[child].aliases.end());
      // The word `help` maps back to its own group, so a `help` typed after `help` stays at the
      // same level.
      const std::string& to = is_help_command(nodes[child]) ? fn[i] : fn[child];
      for (const std::string& word : words) {
        // Keys are "group-function:word". Aliases get the same target as the command's name.
        out << "    " << shell_single_quote(fn[i] + ":" + word) << " " << shell_single_quote(to) << "\n";
      }
    }
  }
  // `help_from` offers nothing while an option is being typed. It skips dashed words, follows each
  // earlier word through the table, and fails when a key is missing. Finally it calls the reached
  // group's `_commands` function only if one is defined, so leaves end with no completion.
  out << ")\n"
      << "\n"
      << "# After `help`: command names of the group the words lead to, and nothing\n"
      << "# else, not even options; a word that names no command leads nowhere.\n"
      << help_from << "() {\n"
      << "    local fn=$1 word\n"
      << "    [[ $PREFIX == -* ]] && return 1\n"
      << "    for word in ${words[2,CURRENT-1]}; do\n"
      << "        [[ $word == -* ]] && continue\n"
      << "        fn=${" << children << "[$fn:$word]}\n"
      << "        [[ -n $fn ]] || return 1\n"
      << "    done\n"
      << "    (( $+functions[${fn}_commands] )) || return 1\n"
      << "    ${fn}_commands\n"
      << "}\n";

  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const ScriptNode& node = nodes[i];
    const bool group = !node.children.empty();
    // A `help` node completes command names starting from the group it belongs to, given by
    // `parent`.
    if (is_help_command(node)) {
      out << "\n" << fn[i] << "() {\n"
          << "    " << help_from << " " << fn[parent[i]] << "\n"
          << "}\n";
      continue;
    }
    // The `state`, `line` and `opt_args` locals are where `_arguments` leaves its results. Because
    // of -C, `curcontext` can be changed locally.
    out << "\n" << fn[i] << "() {\n"
        << "    local context curcontext=\"$curcontext\" state line ret=1\n"
        << "    typeset -A opt_args\n"
        << "    _arguments \"${" << base << "_arguments_options[@]}\"";
    for (const ScriptOption& o : node.options) {
      for (const std::string& word : option_specs(o)) out << " \\\n        " << shell_single_quote(word);
    }
    // The first word completes the group's command names. "*::" then hands the remaining words to
    // state `command` with `$words` narrowed, so `words[1]` is the sub-command.
    if (group) {
      out << " \\\n        " << shell_single_quote(": :" + fn[i] + "_commands") << " \\\n        "
          << shell_single_quote("*:: :->command");
    } else {
      // Leaves list their positionals in order, and only the final one is allowed to repeat.
      for (std::size_t p = 0; p < node.positionals.size(); ++p) {
        out << " \\\n        "
            << shell_single_quote(positional_word(node.positionals[p], p + 1 == node.positionals.size()));
      }
    }
    out << " \\\n        && ret=0\n";
    if (group) {
      std::string context = identifier(model.program_name);
      for (const std::string& word : node.path) context += "-" + word;
      out << "    case $state in\n"
          << "        (command)\n"
          << "            curcontext=\"${curcontext%:*:*}:" << context << "-${words[1]}:\"\n"
          << "            case ${words[1]} in\n";
      for (std::size_t child : node.children) {
        std::string pattern = shell_single_quote(nodes[child].name());
        // The name and every alias share one case branch, each quoted separately.
        for (const std::string& alias : nodes[child].aliases) pattern += "|" + shell_single_quote(alias);
        out << "                (" << pattern << ") " << fn[child] << " && ret=0 ;;\n";
      }
      out << "            esac\n"
          << "            ;;\n"
          << "    esac\n";
    }
    out << "    return ret\n"
        << "}\n";

    if (group) {
      out << "\n" << fn[i] << "_commands() {\n"
          << "    local -a commands\n"
          << "    commands=(\n";
      for (std::size_t child : node.children) {
        std::string entry;
        for (char c : nodes[child].name()) {
          // `_describe` splits each entry at its first unescaped colon, so colons and backslashes
          // in the name are escaped. Colons in the about text remain part of the description.
          if (c == ':' || c == '\\') entry += '\\';
          entry += c;
        }
        entry += ":" + nodes[child].about;
        out << "        " << shell_single_quote(entry) << "\n";
      }
      std::string title = identifier(model.program_name);
      if (!node.path.empty()) title += " " + node.joined(" ");
      out << "    )\n"
          << "    _describe -t commands " << shell_single_quote(title + " commands") << " commands \"$@\"\n"
          << "}\n";
    }
  }

  // When zsh runs the file as the completion function itself, `funcstack[1]` is the base name and
  // completion runs at once. Otherwise the file only registers the function for the program.
  out << "\n"
      << "if [ \"$funcstack[1]\" = \"" << base << "\" ]; then\n"
      << "    " << base << " \"$@\"\n"
      << "else\n"
      << "    compdef " << base << " " << shell_single_quote(model.program_name) << "\n"
      << "fi\n";
}

}  // namespace orvel::cli::completion
