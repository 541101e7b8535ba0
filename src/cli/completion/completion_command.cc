/*
 * Builds the reduced copy of a command tree used for completion, copying the shown fields and
 * recursing into each sub-command that is not hidden.
 */
#include "src/cli/completion/completion_command.h"

#include <algorithm>
#include <string>
#include <vector>

namespace orvel::cli {

Command completion_command(const Command& cmd) {
  Command out;
  out.name = cmd.name;
  out.about = cmd.about;
  out.long_about = cmd.long_about;
  out.version = cmd.version;
  // Hidden aliases stay behind: a script must not reveal them.
  out.visible_aliases = cmd.visible_aliases;

  std::vector<std::string> kept_ids;
  for (const Arg& arg : cmd.args) {
    if (arg.hidden) continue;
    kept_ids.push_back(arg.id);
    out.args.push_back(arg);
  }
  for (const ArgGroup& group : cmd.groups) {
    // A group with no members counts as fully kept, since `std::all_of` is true on an empty range.
    const bool all_kept = std::all_of(group.args.begin(), group.args.end(), [&](const auto& id) {
      return std::find(kept_ids.begin(), kept_ids.end(), id) != kept_ids.end();
    });
    if (all_kept) out.groups.push_back(group);
  }
  for (const Command& sub : cmd.subcommands) {
    if (!sub.hidden) out.subcommands.push_back(completion_command(sub));
  }
  return out;
}

}  // namespace orvel::cli
