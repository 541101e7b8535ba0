/*
 * Writes a PowerShell native argument completer for the program. The script block fills three
 * ordinal-keyed dictionaries: typed command words to canonical path keys, "path;option" keys to
 * value candidate blocks, and path keys to each command's candidate block. It then walks the
 * command elements before the cursor to find the current command and any option still waiting for
 * its value. Finally it runs the matching block and keeps only results that start with the typed
 * prefix. Keys on the C++ side come from path_key, and the script builds its lookups as
 * "$command;$word", so both sides rely on the same ';' form.
 */
#include <ostream>
#include <string>

#include "src/cli/completion/generators.h"

namespace orvel::cli::completion {

namespace {

// PowerShell's '…' ends at an ASCII quote and at the typographic single
// quotes U+2018..U+201B too; each is escaped by doubling it.
std::string powershell_quote(std::string_view s) {
  std::string out = "'";
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\'') {
      out += "''";
      continue;
    }
    // In UTF-8, U+2018..U+201B are the bytes E2 80 98 to E2 80 9B. The i + 2 test makes sure both
    // following bytes exist before they are read.
    if (c == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' && s[i + 2] >= '\x98' &&
        s[i + 2] <= '\x9B') {
      out += s.substr(i, 3);
      out += s.substr(i, 3);
      // This skips the two trailing bytes already copied; the loop's ++i then moves past the
      // sequence.
      i += 2;
      continue;
    }
    out += c;
  }
  out += '\'';
  return out;
}

// A completion result needs a non-empty tooltip; the word stands in for
// missing help.
void cand(std::string_view text, std::string_view kind, std::string_view help,
          std::ostream& out) {
  // This writes a call to the script's own cand function, indented to sit inside a dictionary
  // block, for example cand '--json' ParameterName 'Emit JSON'.
  out << "        cand " << powershell_quote(text) << " " << kind << " "
      << powershell_quote(help.empty() ? text : help) << "\n";
}

}  // namespace

void write_powershell_script(const ScriptModel& model, std::ostream& out) {
  const auto& nodes = model.nodes;
  out << "using namespace System.Management.Automation\n"
      << "using namespace System.Management.Automation.Language\n"
      << "\n"
      << "Register-ArgumentCompleter -Native -CommandName " << powershell_quote(model.program_name)
      << " -ScriptBlock {\n"
      << "    param($wordToComplete, $commandAst, $cursorPosition)\n"
      << "\n"
      << "    function cand($text, $kind, $tip) {\n"
      << "        [CompletionResult]::new($text, $text, [CompletionResultType]::$kind, $tip)\n"
      << "    }\n"
      << "\n"
      << "    # Option and command words are case-sensitive, so are the tables.\n"
      << "    $commands = [Collections.Generic.Dictionary[string, string]]::new([StringComparer]::Ordinal)\n"
      << "    $values = [Collections.Generic.Dictionary[string, scriptblock]]::new([StringComparer]::Ordinal)\n"
      << "    $completions = [Collections.Generic.Dictionary[string, scriptblock]]::new([StringComparer]::Ordinal)\n"
      << "\n"
      << "    # The command each typed word leads to, aliases included.\n";
  // Each command maps to itself, and each alias maps to its canonical key, as in $commands[';c'] =
  // ';comment'.
  for (const TypedCommand& t : typed_commands(model)) {
    out << "    $commands[" << powershell_quote(t.typed) << "] = " << powershell_quote(t.command) << "\n";
  }
  out << "\n"
      << "    # Options that take the next word as their value, with its candidates.\n";
  for (const ValueOption& vo : value_options(model)) {
    // An option with no value set gets an empty block, so nothing is offered after it, but the
    // walk still skips its value word.
    out << "    $values[" << powershell_quote(vo.key) << "] = {\n";
    for (const ScriptValue& v : vo.option->values) cand(v.name, "ParameterValue", v.help, out);
    out << "    }\n";
  }
  out << "\n";
  // Every node gets a block, including the root under the key ''.
  for (const ScriptNode& node : nodes) {
    out << "    $completions[" << powershell_quote(path_key(node.path)) << "] = {\n";
    for (const ScriptOption& o : node.options) {
      // Short spellings come before long ones, and every spelling repeats the option's help.
      for (const auto* names : {&o.shorts, &o.longs}) {
        for (const std::string& name : *names) cand(name, "ParameterName", o.help, out);
      }
    }
    for (std::size_t child : node.children) {
      cand(nodes[child].name(), "ParameterValue", nodes[child].about, out);
    }
    // Positional values are offered only in commands without sub-commands.
    if (node.children.empty()) {
      for (const ScriptPositional& p : node.positionals) {
        for (const ScriptValue& v : p.values) cand(v.name, "ParameterValue", v.help, out);
      }
    }
    out << "    }\n";
  }
  // The lookup keys in the walk start from $command = '', so typing comment looks up ";comment",
  // which is exactly path_key({"comment"}). An element that ends at or after the cursor is the
  // word being completed, so the walk stops there. If $option is still set when the loop ends, the
  // values of that option are offered instead of the command's block.
  out << "\n"
      << "    # Walk the words before the one being completed down the tree,\n"
      << "    # skipping option values.\n"
      << "    $command = ''\n"
      << "    $option = ''\n"
      << "    foreach ($element in ($commandAst.CommandElements | Select-Object -Skip 1)) {\n"
      << "        if ($element.Extent.EndOffset -ge $cursorPosition) { break }\n"
      << "        $word = $element.Extent.Text\n"
      << "        if ($option) {\n"
      << "            $option = ''\n"
      << "            continue\n"
      << "        }\n"
      << "        if ($word -eq '--') { break }\n"
      << "        if ($word.StartsWith('-')) {\n"
      << "            if ($values.ContainsKey(\"$command;$word\")) { $option = $word }\n"
      << "            continue\n"
      << "        }\n"
      << "        if ($commands.ContainsKey(\"$command;$word\")) {\n"
      << "            $command = $commands[\"$command;$word\"]\n"
      << "        }\n"
      << "    }\n"
      << "\n"
      << "    $results = if ($option) { & $values[\"$command;$option\"] } else { & $completions[$command] }\n"
      << "    $results | Where-Object {\n"
      << "        $_.CompletionText.StartsWith($wordToComplete, [StringComparison]::Ordinal)\n"
      << "    }\n"
      << "}\n";
}

}  // namespace orvel::cli::completion
