/*
 * Writes a fish completion script from a ScriptModel in three parts. First come global lists:
 * every command path with extra entries for aliases, the `help` commands, and "path|option" keys
 * for options whose value is the next word. Next come two fish functions: one walks the typed
 * words to the selected command path, and the other caches that walk for each command line. Last
 * come `complete` lines for each command, whose conditions call the caching function with the
 * command's space-joined path, so those path strings must match the ones in the lists. `help`
 * commands get no lines of their own; what follows them is written under the parent's "help:"
 * path.
 */
#include <ostream>
#include <string>

#include "src/cli/completion/generators.h"

namespace orvel::cli::completion {

namespace {

// Inside '…' fish knows two escapes: \\ and \'.
std::string fish_quote(std::string_view s) {
  // A backslash goes before each backslash and each single quote, and every other byte is copied
  // as it is, so it's becomes 'it\'s'.
  std::string out = "'";
  for (char c : s) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

// The argument of `complete -a` is expanded again when completing, so each
// candidate is written as a quoted fish word, its description after a tab.
std::string candidates(const std::vector<ScriptValue>& values) {
  // Each entry is the quoted name, then optionally a fish \t escape and the quoted help. The whole
  // list is then quoted once more, so that `-a` receives a single word. When fish expands that
  // word it removes the outer quoting, and the inner quoting still keeps each name and help
  // together.
  std::string out;
  for (const ScriptValue& v : values) {
    // The space goes only between entries; an empty list yields the empty word ''.
    if (!out.empty()) out += ' ';
    out += fish_quote(v.name);
    // In C++ "\\t" is a backslash followed by t, so it stays a fish escape that becomes the tab
    // between candidate and description only when fish expands the list.
    if (!v.help.empty()) out += "\\t" + fish_quote(v.help);
  }
  return fish_quote(out);
}

}  // namespace

void write_fish_script(const ScriptModel& model, std::ostream& out) {
  // The program name becomes part of fish variable and function names, so "my-tool" gives
  // __fish_my_tool_path and __fish_my_tool_at.
  const std::string id = identifier(model.program_name);
  const std::string prog = fish_quote(model.program_name);
  const std::string path_fn = "__fish_" + id + "_path";
  const std::string at_fn = "__fish_" + id + "_at";
  const auto& nodes = model.nodes;

  // Paths are the sub-command words joined by spaces; the options that take
  // their value from the next word are "path|option".
  out << "# Every command path, and every option that takes the next word as its value.\n"
      << "set -g __fish_" << id << "_commands";
  // Index 0 is the root, whose path is empty, so it has no entry.
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    out << " " << fish_quote(nodes[i].joined(" "));
    for (const std::string& alias : nodes[i].aliases) {
      // Only the last word is swapped for the alias, so for path {"comment"} with alias "c" the
      // entry is "c<TAB>comment". The parent words stay canonical, which matches the canonical
      // $path the walk builds.
      std::vector<std::string> path = nodes[i].path;
      path.back() = alias;
      std::string joined;
      for (const std::string& w : path) joined += (joined.empty() ? "" : " ") + w;
      // An alias entry names the path it stands for after a tab.
      out << " " << fish_quote(joined + "\t" + nodes[i].joined(" "));
    }
  }
  out << "\n"
      << "set -g __fish_" << id << "_helps";
  for (const ScriptNode& node : nodes) {
    if (is_help_command(node)) out << " " << fish_quote(node.joined(" "));
  }
  out << "\n"
      << "set -g __fish_" << id << "_value_options";
  for (const ScriptNode& node : nodes) {
    for (const ScriptOption& o : node.options) {
      // Only options whose value is required take the next word; a flag or an optional value
      // leaves the next word to be read as a command.
      if (!o.takes_value || o.value_optional) continue;
      for (const auto* names : {&o.shorts, &o.longs}) {
        // For nested commands the key looks like "comment list|--sort". Root options have an empty
        // path, so their key starts with the bar, as in "|--json", which is what "$path|$word"
        // gives while $path is ''.
        for (const std::string& name : *names) out << " " << fish_quote(node.joined(" ") + "|" + name);
      }
    }
  }
  // In the walk, a word that is found nowhere in the command list counts as a positional and
  // leaves $path as it is, unless a help came earlier. After that, "- word" also matches nothing,
  // so the path stays "-". The final complete line first calls the at function only to refresh the
  // cached _current value, and its own status is ignored. The condition's result is the status of
  // the `string match` that follows it.
  out << "\n\n"
      << "# Print the path of the sub-command that the words before the cursor select.\n"
      << "# After `help` the walk goes on from the group it was typed in, and the\n"
      << "# path printed is \"help:\" and the group's; a word that names no command\n"
      << "# there leads nowhere (\"help:-\").\n"
      << "function " << path_fn << "\n"
      << "    set -l words (commandline -opc)\n"
      << "    set -e words[1]\n"
      << "    set -l path ''\n"
      << "    set -l skip 0\n"
      << "    set -l helping 0\n"
      << "    for word in $words\n"
      << "        if test $skip = 1\n"
      << "            set skip 0\n"
      << "            continue\n"
      << "        end\n"
      << "        switch $word\n"
      << "            case '--'\n"
      << "                break\n"
      << "            case '-*'\n"
      << "                if contains -- \"$path|$word\" $__fish_" << id << "_value_options\n"
      << "                    set skip 1\n"
      << "                end\n"
      << "                continue\n"
      << "        end\n"
      << "        set -l next (string join ' ' -- $path $word | string trim)\n"
      << "        set -l found 0\n"
      << "        for known in $__fish_" << id << "_commands\n"
      << "            set -l parts (string split \\t -- $known)\n"
      << "            if test \"$parts[1]\" = \"$next\"\n"
      << "                set found 1\n"
      << "                if contains -- $parts[-1] $__fish_" << id << "_helps\n"
      << "                    set helping 1\n"
      << "                else\n"
      << "                    set path $parts[-1]\n"
      << "                end\n"
      << "                break\n"
      << "            end\n"
      << "        end\n"
      << "        if test $found = 0 -a $helping = 1\n"
      << "            set path -\n"
      << "        end\n"
      << "    end\n"
      << "    if test $helping = 1\n"
      << "        echo help:$path\n"
      << "    else\n"
      << "        echo $path\n"
      << "    end\n"
      << "end\n"
      << "\n"
      << "# Whether the cursor is in the command with path $argv[1]. Every condition\n"
      << "# asks this, so the walk is done once per command line.\n"
      << "function " << at_fn << "\n"
      << "    set -l line (commandline -opc | string join \\n)\n"
      << "    if not set -q __fish_" << id << "_line; or test \"$__fish_" << id
      << "_line\" != \"$line\"\n"
      << "        set -g __fish_" << id << "_line $line\n"
      << "        set -g __fish_" << id << "_current (" << path_fn << ")\n"
      << "    end\n"
      << "    test \"$__fish_" << id << "_current\" = \"$argv[1]\"\n"
      << "end\n"
      << "\n"
      << "# After `help`: command names only, never file names.\n"
      << "complete -c " << prog << " -n " << fish_quote(at_fn + " ''; string match -q 'help:*' -- $__fish_" + id + "_current") << " -f\n";

  // Nodes are visited in model order, so a parent's lines come before those of its sub-commands.
  for (const ScriptNode& node : nodes) {
    // The walk never stops at a `help`: what follows it is below.
    if (is_help_command(node)) continue;
    // The quoting is applied twice. The path is quoted as the argument to the at function, and the
    // whole call is quoted as the -n word, as in -n '__fish_x_at \'comment list\''. The root's
    // condition tests against ''.
    const std::string condition = fish_quote(at_fn + " " + fish_quote(node.joined(" ")));
    const std::string head = "complete -c " + prog + " -n " + condition;
    out << "\n";
    // Under a group, -f stops fish from offering file names next to the sub-command names.
    if (!node.children.empty()) out << head << " -f\n";
    for (const ScriptOption& o : node.options) {
      std::string names;
      // The model stores "-s" and "--sort", but fish's -s and -l want the bare names, so one and
      // two leading bytes are cut off.
      for (const std::string& s : o.shorts) names += " -s " + fish_quote(s.substr(1));
      for (const std::string& l : o.longs) names += " -l " + fish_quote(l.substr(2));
      const bool next_word = o.takes_value && !o.value_optional;
      if (next_word && !o.values.empty()) {
        // The values get a line of their own without -d: fish would give the
        // option's help to every value that has none of its own.
        out << head << names << " -x -k -a " << candidates(o.values) << "\n";
      }
      out << head << names;
      // -r requires a value and still allows file names; -x also turns files off, because the
      // value's candidates were written just above.
      if (next_word) out << (o.values.empty() ? " -r" : " -x");
      if (!o.help.empty()) out << " -d " << fish_quote(o.help);
      out << "\n";
    }
    // One -k line per list keeps help order; fish would sort them otherwise.
    if (!node.children.empty()) {
      // Each child is offered under its canonical name, with its about text as the description;
      // alias names are accepted by the walk but are not offered here.
      std::vector<ScriptValue> commands;
      for (std::size_t child : node.children) {
        commands.push_back({nodes[child].name(), nodes[child].about});
      }
      out << head << " -f -k -a " << candidates(commands) << "\n";
      // This is the same list under the "help:" form of this node's path. After `help` typed in
      // this group, the walk prints "help:" followed by the group's path, so this line offers the
      // group's sub-commands as words for help.
      const std::string helped = fish_quote(at_fn + " " + fish_quote("help:" + node.joined(" ")));
      out << "complete -c " << prog << " -n " << helped << " -f -k -a " << candidates(commands) << "\n";
    } else {
      // Positionals are completed only in leaf commands. Positionals without a value set add no
      // line here, so fish's default completion stays in effect for them.
      for (const ScriptPositional& p : node.positionals) {
        if (p.values.empty()) continue;
        out << head << " -f -k -a " << candidates(p.values) << "\n";
      }
    }
  }
}

}  // namespace orvel::cli::completion
