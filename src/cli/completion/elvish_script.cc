/*
 * Writes an Elvish argument completer for the program from a `ScriptModel`. The generated closure
 * holds maps keyed by a node's `path_key`, or by that key plus a semicolon and a typed word: typed
 * words to commands, value-taking options to their candidates, the `help` nodes, each group's
 * sub-commands and each node's full candidate list. At run time it walks the typed words through
 * these maps and ends by calling one stored candidate block.
 */
#include <ostream>
#include <sstream>
#include <string>

#include "src/cli/completion/generators.h"

namespace orvel::cli::completion {

namespace {

// Elvish's '…' has one escape: a doubled quote.
std::string elvish_quote(std::string_view s) {
  // Example: it's becomes 'it''s'; no other character is special inside Elvish single quotes.
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

// Each candidate goes through the script's own `cand`, which pads the text to 14 columns before
// the help and always leaves at least one space.
void write_cands(const std::vector<ScriptValue>& values, std::string_view indent,
                 std::ostream& out) {
  for (const ScriptValue& v : values) {
    out << indent << "cand " << elvish_quote(v.name) << " " << elvish_quote(v.help) << "\n";
  }
}

}  // namespace

void write_elvish_script(const ScriptModel& model, std::ostream& out) {
  const auto& nodes = model.nodes;
  out << "use builtin\n"
      << "use str\n"
      << "\n"
      << "set edit:completion:arg-completer[" << elvish_quote(model.program_name) << "] = {|@words|\n"
      << "    fn cand {|text desc|\n"
      << "        var width = (- 14 (wcswidth $text))\n"
      << "        if (< $width 1) { set width = 1 }\n"
      << "        var pad = (builtin:repeat $width ' ' | str:join '')\n"
      << "        edit:complex-candidate $text &display=$text$pad$desc\n"
      << "    }\n"
      << "\n"
      << "    # The command each typed word leads to, aliases included.\n"
      << "    var commands = [\n";
  // The walk looks these entries up by the current command's key, a semicolon and the word, so
  // each `typed` has that form and each `command` is a node key.
  for (const TypedCommand& t : typed_commands(model)) {
    out << "        &" << elvish_quote(t.typed) << "=" << elvish_quote(t.command) << "\n";
  }
  out << "    ]\n"
      << "    # Options that take the next word as their value, with its candidates.\n";
  std::ostringstream values;
  // These entries use the same key form; the walk only tests membership to learn that the next
  // word is a value, and calls the block once the cursor is on that value.
  for (const ValueOption& v : value_options(model)) {
    values << "        &" << elvish_quote(v.key) << "={\n";
    write_cands(v.option->values, "            ", values);
    values << "        }\n";
  }
  // "[]" would be an empty list; an empty map is "[&]".
  if (values.str().empty()) {
    out << "    var values = [&]\n";
  } else {
    out << "    var values = [\n" << values.str() << "    ]\n";
  }
  // `help` takes command names: from the group it is typed in, each word
  // that names a command goes one level down, as without `help`.
  out << "    # The `help` commands, and the sub-commands of each group, which a\n"
      << "    # word after `help` names.\n"
      << "    var helps = [";
  // With no `help` node, the text is `[` followed by `&]`, which gives the empty map `[&]` rather
  // than an empty list.
  bool any_help = false;
  for (const ScriptNode& node : nodes) {
    if (!is_help_command(node)) continue;
    out << "&" << elvish_quote(path_key(node.path)) << "=$true ";
    any_help = true;
  }
  out << (any_help ? "]\n" : "&]\n");
  out << "    var subcommands = [\n";
  for (const ScriptNode& node : nodes) {
    // Leaf nodes get no entry; the script checks `has-key` before calling, so `help` followed by a
    // leaf's path offers nothing.
    if (node.children.empty()) continue;
    out << "        &" << elvish_quote(path_key(node.path)) << "={\n";
    for (std::size_t child : node.children) {
      out << "            cand " << elvish_quote(nodes[child].name()) << " "
          << elvish_quote(nodes[child].about) << "\n";
    }
    out << "        }\n";
  }
  out << "    ]\n";
  out
      << "    var completions = [\n";
  for (const ScriptNode& node : nodes) {
    out << "        &" << elvish_quote(path_key(node.path)) << "={\n";
    for (const ScriptOption& o : node.options) {
      // Each spelling becomes its own candidate, with every short spelling listed before the long
      // ones, and all of them share the option's help.
      for (const auto* names : {&o.shorts, &o.longs}) {
        for (const std::string& name : *names) {
          out << "            cand " << elvish_quote(name) << " " << elvish_quote(o.help) << "\n";
        }
      }
    }
    for (std::size_t child : node.children) {
      out << "            cand " << elvish_quote(nodes[child].name()) << " "
          << elvish_quote(nodes[child].about) << "\n";
    }
    // Positional values are offered only at leaf nodes, so a group's list holds options and
    // sub-command names alone.
    if (node.children.empty()) {
      for (const ScriptPositional& p : node.positionals) write_cands(p.values, "            ", out);
    }
    out << "        }\n";
  }
  // The walk stops at `--`, so words after it never move `command` or set `option`.
  out << "    ]\n"
      << "\n"
      << "    # Walk the words before the cursor down the tree, skipping option values.\n"
      << "    var command = ''\n"
      << "    var option = ''\n"
      << "    var helping = $false\n"
      << "    for word $words[1..-1] {\n"
      << "        if (not-eq $option '') {\n"
      << "            set option = ''\n"
      << "            continue\n"
      << "        }\n"
      << "        if (eq $word '--') {\n"
      << "            break\n"
      << "        }\n"
      << "        if (str:has-prefix $word '-') {\n"
      << "            if (has-key $values $command';'$word) {\n"
      << "                set option = $word\n"
      << "            }\n"
      << "            continue\n"
      << "        }\n"
      << "        if (has-key $commands $command';'$word) {\n"
      << "            var next = $commands[$command';'$word]\n"
      << "            # After `help` the walk goes on from the group it was typed in.\n"
      << "            if (has-key $helps $next) {\n"
      << "                set helping = $true\n"
      << "            } else {\n"
      << "                set command = $next\n"
      << "            }\n"
      << "        } elif $helping {\n"
      << "            # A word that names no command leads nowhere.\n"
      << "            set command = '-'\n"
      << "        }\n"
      << "    }\n"
      << "    if $helping {\n"
      << "        # Command names and nothing else, not even options.\n"
      << "        if (and (not (str:has-prefix $words[-1] '-')) (has-key $subcommands $command)) {\n"
      << "            $subcommands[$command]\n"
      << "        }\n"
      << "    } elif (not-eq $option '') {\n"
      << "        $values[$command';'$option]\n"
      << "    } else {\n"
      << "        $completions[$command]\n"
      << "    }\n"
      << "}\n";
}

}  // namespace orvel::cli::completion
