/*
 * Writes a bash completion function and its `complete` registration from a `ScriptModel`. Each
 * node's index in `model.nodes` is the `state` number the generated function moves through. A loop
 * over the words before the cursor follows sub-command names, skips words consumed by value-taking
 * options and counts positionals, and the function then picks candidates for the state it reached.
 * The C++ side emits four case tables in this order: value-taking option spellings, child command
 * names, candidate values per option, and per-state commands, options and positional values.
 */
#include <ostream>
#include <string>

#include "lib/base/shell_quote.h"
#include "src/cli/completion/generators.h"

namespace orvel::cli::completion {

namespace {

// `compgen -W` expands its word list once more, so anything but plain word
// characters is escaped before the list is quoted.
std::string word_list(const std::vector<std::string>& words) {
  std::string list;
  for (const std::string& w : words) {
    if (!list.empty()) list += ' ';
    for (char c : w) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') ||
                         std::string_view("._+:/@%,=-").find(c) != std::string_view::npos;
      if (!plain) list += '\\';
      list += c;
    }
  }
  return shell_single_quote(list);
}

// Only names reach bash, which lists bare words, so help texts are dropped.
std::vector<std::string> names(const std::vector<ScriptValue>& values) {
  std::vector<std::string> out;
  for (const ScriptValue& v : values) out.push_back(v.name);
  return out;
}

// Short spellings come first, then long ones; each entry already includes its dashes, because the
// patterns compare it with the typed word.
std::vector<std::string> option_words(const ScriptOption& o) {
  std::vector<std::string> out = o.shorts;
  out.insert(out.end(), o.longs.begin(), o.longs.end());
  return out;
}

// "3,'--sort'|3,'-s'": the case pattern that matches any spelling of an
// option of the command in `state`.
std::string state_patterns(std::size_t state, const std::vector<std::string>& words) {
  // The state prefix matters because the same spelling can belong to different options, taking a
  // value or not, in different commands.
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += '|';
    out += std::to_string(state) + "," + shell_single_quote(w);
  }
  return out;
}

// An option whose value may be left out never claims the next word, so after such an option the
// following word is walked as a command name or a positional.
bool consumes_next_word(const ScriptOption& o) { return o.takes_value && !o.value_optional; }

}  // namespace

void write_bash_script(const ScriptModel& model, std::ostream& out) {
  // `fn` serves both as the shell function's name and as the target of `complete -F` at the end.
  const std::string fn = "_" + identifier(model.program_name);
  const auto& nodes = model.nodes;

  out << fn << "() {\n"
      << "    local cur word i option='' state=0 npos=0 expect=0 dashdash=0 slot=0 helping=0\n"
      << "    local commands='' options='' values=''\n"
      << "    COMPREPLY=()\n"
      << "    cur=\"${COMP_WORDS[COMP_CWORD]}\"\n"
      << "    # With \"=\" in COMP_WORDBREAKS, \"--sort=top\" arrives as three words\n"
      << "    # and the cursor right after \"=\" sits on the \"=\" itself.\n"
      << "    if [[ ${cur} == = ]]; then cur=''; fi\n"
      << "\n"
      << "    # Walk the words before the cursor: sub-command names move down the tree,\n"
      << "    # an option that takes a value hides the next word, and every other word\n"
      << "    # fills the next positional of the command reached so far. After \"help\"\n"
      << "    # the walk goes on from the group it was typed in, naming a command.\n"
      << "    for (( i = 1; i < COMP_CWORD; i++ )); do\n"
      << "        word=\"${COMP_WORDS[i]}\"\n"
      << "        if [[ ${word} == = ]]; then\n"
      << "            continue\n"
      << "        fi\n"
      << "        if (( expect )); then\n"
      << "            expect=0\n"
      << "            continue\n"
      << "        fi\n"
      << "        if (( dashdash )); then\n"
      << "            npos=$((npos + 1))\n"
      << "            continue\n"
      << "        fi\n"
      << "        case \"${word}\" in\n"
      << "            --)\n"
      << "                dashdash=1\n"
      << "                continue\n"
      << "                ;;\n"
      << "            -*)\n"
      << "                case \"${state},${word}\" in\n";
  // The value-taking options of every node go into a single case arm; when there are none the arm
  // is left out entirely, since a case arm needs a pattern.
  std::string value_patterns;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    for (const ScriptOption& o : nodes[i].options) {
      if (!consumes_next_word(o)) continue;
      if (!value_patterns.empty()) value_patterns += '|';
      value_patterns += state_patterns(i, option_words(o));
    }
  }
  if (!value_patterns.empty()) {
    out << "                    " << value_patterns << ")\n"
        << "                        expect=1\n"
        << "                        option=\"${word}\"\n"
        << "                        ;;\n";
  }
  out << "                esac\n"
      << "                continue\n"
      << "                ;;\n"
      << "        esac\n"
      << "        case \"${state},${word}\" in\n";
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    for (std::size_t child : nodes[i].children) {
      // The canonical name and every alias lead to the same child state, and `npos` restarts at 0
      // because positionals are counted per command.
      std::vector<std::string> words = {nodes[child].name()};
      words.insert(words.end(), nodes[child].aliases.begin(), nodes[child].aliases.end());
      out << "            " << state_patterns(i, words) << ")\n";
      // The `help` child leaves `state` at the group it was typed in and sets `helping`, so later
      // names walk down from there as they would without `help`.
      if (is_help_command(nodes[child])) {
        out << "                helping=1\n";
      } else {
        out << "                state=" << child << "\n";
      }
      out << "                npos=0\n"
          << "                ;;\n";
    }
  }
  out << "            *)\n"
      << "                # After \"help\", a word that names no command leads nowhere.\n"
      << "                if (( helping )); then\n"
      << "                    state=-1\n"
      << "                fi\n"
      << "                npos=$((npos + 1))\n"
      << "                ;;\n"
      << "        esac\n"
      << "    done\n"
      << "\n"
      << "    # The word under the cursor is the value of the option before it.\n"
      << "    if (( expect )); then\n"
      << "        case \"${state},${option}\" in\n";
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    for (const ScriptOption& o : nodes[i].options) {
      // Options without candidate values get no arm here, so the `return 0` after this case leaves
      // the reply empty for them.
      if (!consumes_next_word(o) || o.values.empty()) continue;
      out << "            " << state_patterns(i, option_words(o)) << ")\n"
          << "                COMPREPLY=( $(compgen -W " << word_list(names(o.values))
          << " -- \"${cur}\") )\n"
          << "                ;;\n";
    }
  }
  out << "        esac\n"
      << "        # A free value: an empty reply lets bash complete file names.\n"
      << "        return 0\n"
      << "    fi\n"
      << "\n"
      << "    case \"${state}\" in\n";
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const ScriptNode& node = nodes[i];
    // The arm label is the node index; the comment written beside it names the command path for
    // someone reading the script.
    out << "        " << i << ")  # " << (node.path.empty() ? "(root)" : node.joined(" ")) << "\n";
    std::vector<std::string> commands;
    for (std::size_t child : node.children) commands.push_back(nodes[child].name());
    if (!commands.empty()) out << "            commands=" << word_list(commands) << "\n";
    std::vector<std::string> options;
    for (const ScriptOption& o : node.options) {
      const auto words = option_words(o);
      options.insert(options.end(), words.begin(), words.end());
    }
    if (!options.empty()) out << "            options=" << word_list(options) << "\n";
    if (!node.positionals.empty()) {
      out << "            case \"${npos}\" in\n";
      // Example: positionals [NAME, FILES] where FILES is not repeatable give arms `0)` and `1)`,
      // so npos 2 matches neither and `slot` stays 0.
      for (std::size_t p = 0; p < node.positionals.size(); ++p) {
        const ScriptPositional& pos = node.positionals[p];
        const bool last = p + 1 == node.positionals.size();
        // A repeatable last positional takes every word from its index on;
        // the earlier indices have matched their own arms by then.
        const std::string pattern = last && pos.repeatable ? "*" : std::to_string(p);
        // `slot=1` tells the final branch that the cursor is on a positional, so options are not
        // offered there even when the positional has no candidate values.
        out << "                " << pattern << ")\n"
            << "                    slot=1\n";
        if (!pos.values.empty()) {
          out << "                    values=" << word_list(names(pos.values)) << "\n";
        }
        out << "                    ;;\n";
      }
      out << "            esac\n";
    }
    out << "            ;;\n";
  }
  // `-o nosort` is passed only from bash 4.4 on, where `complete` accepts it, so candidates keep
  // the model's order there; older versions get the same registration without it.
  out << "    esac\n"
      << "\n"
      << "    # \"help\" takes command names and nothing else, not even file names.\n"
      << "    if (( helping )); then\n"
      << "        compopt +o default +o bashdefault 2>/dev/null\n"
      << "        if (( npos == 0 )) && [[ ${cur} != -* ]]; then\n"
      << "            COMPREPLY=( $(compgen -W \"${commands}\" -- \"${cur}\") )\n"
      << "        fi\n"
      << "        return 0\n"
      << "    fi\n"
      << "\n"
      << "    if [[ ${cur} == -* && ${dashdash} == 0 ]]; then\n"
      << "        COMPREPLY=( $(compgen -W \"${options}\" -- \"${cur}\") )\n"
      << "    elif [[ -n \"${commands}${values}\" ]]; then\n"
      << "        COMPREPLY=( $(compgen -W \"${commands} ${values}\" -- \"${cur}\") )\n"
      << "    elif (( ! slot && ! dashdash )); then\n"
      << "        COMPREPLY=( $(compgen -W \"${options}\" -- \"${cur}\") )\n"
      << "    fi\n"
      << "    return 0\n"
      << "}\n"
      << "\n"
      << "if [[ \"${BASH_VERSINFO[0]}\" -eq 4 && \"${BASH_VERSINFO[1]}\" -ge 4 || \"${BASH_VERSINFO[0]}\" -gt 4 ]]; then\n"
      << "    complete -F " << fn << " -o nosort -o bashdefault -o default "
      << shell_single_quote(model.program_name) << "\n"
      << "else\n"
      << "    complete -F " << fn << " -o bashdefault -o default " << shell_single_quote(model.program_name)
      << "\n"
      << "fi\n";
}

}  // namespace orvel::cli::completion
