/*
 * Renders usage lines and help text for a `Command`, laid out for a width of 100. `render_help`
 * uses long form only when the command has long content. It writes the about text, the usage line,
 * then Commands, Arguments and Options sections built from `Entry` values, then the after-help.
 * `usage_of` writes a full usage line when given no used list. With one, it shows required
 * arguments and the ones actually given.
 */
#include "src/cli/help.h"

#include <algorithm>

#include "lib/base/utf8.h"

namespace orvel::cli {
namespace {

constexpr std::size_t kTermWidth = 100;  // the width help is laid out for
constexpr std::string_view kNextLineIndent = "          ";

std::size_t width(std::string_view s) { return char_count(s); }

// Long form is worth showing only when some long text exists, or when a visible choice argument
// has values with descriptions to list.
bool has_long_content(const Command& cmd) {
  if (!cmd.long_about.empty() || !cmd.after_long_help.empty()) return true;
  return std::any_of(cmd.args.begin(), cmd.args.end(), [](const Arg& a) {
    return !a.hidden && (!a.long_help.empty() ||
                         (a.kind == ValueKind::kChoice && a.value_set && a.value_set->has_help()));
  });
}

// Continuation lines of a multi-line text start at the help column; blank
// lines stay empty.
std::string indent_continuations(std::string_view text, std::size_t column) {
  std::string out;
  std::string pad(column, ' ');
  std::size_t start = 0;
  bool first = true;
  while (true) {
    std::size_t nl = text.find('\n', start);
    // When there is no newline, `substr` with npos takes the rest of the text as the last line.
    std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (!first) out += '\n';
    if (!first && !line.empty()) out += pad;
    out += line;
    first = false;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::string quoted_default(const std::string& v) {
  // Defaults containing a space or tab are quoted, so the note reads as one value.
  if (v.find_first_of(" \t") != std::string::npos) return '"' + v + '"';
  return v;
}

// Long help stacks the bracketed notes one per line; short help runs them on.
std::string bracketed_notes(const Arg& a, bool long_form) {
  std::vector<std::string> parts;
  if (a.default_value && a.takes_value()) {
    parts.push_back("[default: " + quoted_default(*a.default_value) + "]");
  }
  if (!a.visible_aliases.empty()) {
    std::string s = a.visible_aliases.size() == 1 ? "[alias: " : "[aliases: ";
    for (std::size_t i = 0; i < a.visible_aliases.size(); ++i) {
      if (i) s += ", ";
      s += "--" + a.visible_aliases[i];
    }
    parts.push_back(s + "]");
  }
  // In long form, values that have descriptions go into `pv_block` instead of being listed inline
  // here.
  if (a.kind == ValueKind::kChoice && a.value_set &&
      !(long_form && a.value_set->has_help())) {
    std::string s = "[possible values: ";
    for (std::size_t i = 0; i < a.value_set->values.size(); ++i) {
      if (i) s += ", ";
      s += a.value_set->values[i].name;
    }
    parts.push_back(s + "]");
  }
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += long_form ? '\n' : ' ';
    out += p;
  }
  return out;
}

std::string arg_label(const Arg& a) {
  if (a.positional()) {
    std::string name = a.placeholder();
    std::string s = a.required ? "<" + name + ">" : "[" + name + "]";
    if (a.action == ArgAction::kAppend) s += "...";
    return s;
  }
  std::string s;
  if (a.short_name) {
    s = std::string("-") + a.short_name;
    if (!a.long_name.empty()) s += ", ";
  } else {
    // Four spaces stand in for a missing "-x, " so that long names line up in the column.
    s = "    ";
  }
  if (!a.long_name.empty()) s += "--" + a.long_name;
  if (a.takes_value()) {
    s += a.value_optional ? " [<" + a.placeholder() + ">]" : " <" + a.placeholder() + ">";
  }
  return s;
}

struct Entry {
  std::string label;
  std::string help;        // already joined with its bracketed notes
  std::string pv_block;    // long form "Possible values:" lines, or empty
};

// Short help puts the text beside the names unless some entry is too wide
// for the line, in which case the whole section goes below the names.
bool needs_next_line(const std::vector<Entry>& entries, std::size_t longest) {
  // The text stays beside the names while the label column, which is longest + 12, takes at most
  // 40% of the width; for example, a longest label of 28 gives 40. With a longest label of 30, the
  // column is 42, and any help wider than 58 characters moves the whole section below the names.
  std::size_t taken = longest + 12;
  if (taken * 10 <= kTermWidth * 4) return false;
  return std::any_of(entries.begin(), entries.end(), [&](const Entry& e) {
    return width(e.help) > kTermWidth - std::min(taken, kTermWidth);
  });
}

void write_section(std::string& out, std::string_view heading, const std::vector<Entry>& entries,
                   bool long_form) {
  std::size_t longest = 0;
  for (const Entry& e : entries) longest = std::max(longest, width(e.label));
  // Long form always puts help on its own lines, below the label.
  bool next_line = long_form || needs_next_line(entries, longest);
  out += heading;
  out += ":\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    out += "  " + e.label;
    if (next_line) {
      if (!e.help.empty()) {
        out += "\n";
        out += kNextLineIndent;
        out += indent_continuations(e.help, kNextLineIndent.size());
      }
      if (!e.pv_block.empty()) {
        out += e.help.empty() ? "\n" : "\n\n";
        out += e.pv_block;
      }
      // Entries in long form are separated by a blank line, with none after the last entry.
      if (long_form && i + 1 < entries.size()) out += "\n";
    } else if (!e.help.empty()) {
      // Padding brings every help text to column longest + 4: two leading spaces, the label, then
      // this gap. The continuation lines use the same column.
      out += std::string(longest - width(e.label) + 2, ' ');
      out += indent_continuations(e.help, longest + 4);
    }
    out += "\n";
  }
}

Entry arg_entry(const Arg& a, bool long_form) {
  Entry e;
  e.label = arg_label(a);
  // An argument without long help falls back to its short help in long form.
  std::string help = long_form && !a.long_help.empty() ? a.long_help : a.help;
  std::string notes = bracketed_notes(a, long_form);
  if (!notes.empty()) {
    if (!help.empty()) help += long_form ? "\n\n" : " ";
    help += notes;
  }
  e.help = help;
  if (long_form && a.kind == ValueKind::kChoice && a.value_set && a.value_set->has_help()) {
    const auto& vals = a.value_set->values;
    std::size_t longest = 0;
    for (const PossibleValue& v : vals) longest = std::max(longest, width(v.name));
    std::string block = std::string(kNextLineIndent) + "Possible values:";
    for (const PossibleValue& v : vals) {
      block += "\n" + std::string(kNextLineIndent) + "- " + v.name;
      // Names are padded to the longest one so that all descriptions start at the same column.
      if (!v.help.empty()) block += ": " + std::string(longest - width(v.name), ' ') + v.help;
    }
    e.pv_block = block;
  }
  return e;
}

// Members of a required group show as the group's alternative, not as
// "[OPTIONS]".
bool needs_options_tag(const Command& cmd) {
  // Only required groups hide their members from the [OPTIONS] tag. Members of optional groups
  // still count.
  auto in_required_group = [&](const Arg& a) {
    return std::any_of(cmd.groups.begin(), cmd.groups.end(), [&](const ArgGroup& g) {
      return g.required && std::find(g.args.begin(), g.args.end(), a.id) != g.args.end();
    });
  };
  return std::any_of(cmd.args.begin(), cmd.args.end(), [&](const Arg& a) {
    return !a.positional() && !a.hidden && !a.required && a.action != ArgAction::kHelp &&
           a.action != ArgAction::kVersion && !in_required_group(a);
  });
}

std::string usage_token(const Arg& a) {
  if (a.positional()) {
    std::string s = a.required ? "<" + a.placeholder() + ">" : "[" + a.placeholder() + "]";
    if (a.action == ArgAction::kAppend) s += "...";
    // A `last` positional is written after "--", and it is bracketed as a whole when optional.
    if (a.last) s = a.required ? "-- " + s : "[-- " + s + "]";
    return s;
  }
  return a.display();
}

std::string usage_of(const Command& cmd, std::string_view usage_name,
                     const std::vector<std::string>* used) {
  std::string out(usage_name);
  if (!used && needs_options_tag(cmd)) out += " [OPTIONS]";
  auto is_used = [&](const Arg& a) {
    return used && std::find(used->begin(), used->end(), a.id) != used->end();
  };
  // Required groups show as one alternative, in place of their members.
  std::vector<std::string> grouped;
  // A required group with a used member is skipped here, so that member appears below as itself
  // through `is_used`.
  for (const ArgGroup& g : cmd.groups) {
    if (!g.required) continue;
    bool any_used = std::any_of(g.args.begin(), g.args.end(),
                                [&](const std::string& id) {
                                  return used && std::find(used->begin(), used->end(), id) !=
                                                     used->end();
                                });
    if (any_used) continue;
    std::string alt;
    for (const std::string& id : g.args) {
      const Arg* a = cmd.find_arg(id);
      if (!a || a->hidden) continue;
      if (!alt.empty()) alt += "|";
      // Hidden members are left out of the alternative and are not added to `grouped`, so they
      // stay hidden below as well.
      alt += a->positional() ? a->placeholder() : "--" + a->long_name;
      grouped.push_back(id);
    }
    if (!alt.empty()) out += " <" + alt + ">";
  }
  auto in_group = [&](const Arg& a) {
    return std::find(grouped.begin(), grouped.end(), a.id) != grouped.end();
  };
  for (const Arg& a : cmd.args) {
    if (a.positional() || a.hidden || in_group(a)) continue;
    if (a.required || is_used(a)) out += " " + usage_token(a);
  }
  for (const Arg& a : cmd.args) {
    if (!a.positional() || a.hidden) continue;
    // In full usage every visible positional is shown. With a used list, only the required ones
    // and those given are shown.
    if (a.required || !used || is_used(a)) out += " " + usage_token(a);
  }
  bool has_visible_sub = std::any_of(cmd.subcommands.begin(), cmd.subcommands.end(),
                                     [](const Command& c) { return !c.hidden; });
  if (has_visible_sub) {
    if (cmd.subcommand_required) {
      out += " <COMMAND>";
    } else if (!used) {
      out += " [COMMAND]";
    }
  }
  return out;
}

}  // namespace

std::string render_usage(const Command& cmd, std::string_view usage_name) {
  return usage_of(cmd, usage_name, nullptr);
}

std::string render_usage_with(const Command& cmd, std::string_view usage_name,
                              const std::vector<std::string>& used) {
  // An empty used list gives the same full usage as `render_usage`.
  if (used.empty()) return usage_of(cmd, usage_name, nullptr);
  return usage_of(cmd, usage_name, &used);
}

std::string render_help(const Command& cmd, std::string_view usage_name, bool long_form) {
  // A request for long form falls back to short when there is nothing long to show.
  long_form = long_form && has_long_content(cmd);
  std::string out;
  const std::string& about = long_form && !cmd.long_about.empty() ? cmd.long_about : cmd.about;
  if (!about.empty()) out += about + "\n\n";
  out += "Usage: " + render_usage(cmd, usage_name) + "\n";

  std::vector<Entry> commands;
  for (const Command& sub : cmd.subcommands) {
    if (sub.hidden) continue;
    Entry e;
    e.label = sub.name;
    e.help = sub.about;
    if (!sub.visible_aliases.empty()) {
      std::string s = sub.visible_aliases.size() == 1 ? "[alias: " : "[aliases: ";
      for (std::size_t i = 0; i < sub.visible_aliases.size(); ++i) {
        if (i) s += ", ";
        s += sub.visible_aliases[i];
      }
      if (!e.help.empty()) e.help += " ";
      e.help += s + "]";
    }
    commands.push_back(std::move(e));
  }
  std::vector<Entry> positionals;
  std::vector<Entry> options;
  for (const Arg& a : cmd.args) {
    if (a.hidden) continue;
    (a.positional() ? positionals : options).push_back(arg_entry(a, long_form));
  }
  // Sub-commands are listed with their short about even in long help.
  if (!commands.empty()) {
    out += "\n";
    // This passes false for the long form, which keeps the compact beside-the-name layout.
    write_section(out, "Commands", commands, false);
  }
  if (!positionals.empty()) {
    out += "\n";
    write_section(out, "Arguments", positionals, long_form);
  }
  if (!options.empty()) {
    out += "\n";
    write_section(out, "Options", options, long_form);
  }
  const std::string& after =
      long_form && !cmd.after_long_help.empty() ? cmd.after_long_help : cmd.after_help;
  // The after-help is also chosen by form, with the long version used only when it is non-empty.
  if (!after.empty()) out += "\n" + after + "\n";
  return out;
}

}  // namespace orvel::cli
