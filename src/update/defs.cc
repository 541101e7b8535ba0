// The `update` command.

#include "src/cli/defs.h"
#include "src/update/command.h"

namespace orvel::cli {

Command Update::augment_args(Command cmd) {
  cmd.add(defs::flag("check", "Only report whether an update is available; do not modify the binary"));
  cmd.add(defs::flag("force",
                     "Reinstall the latest binary even if already current, then refresh "
                     "already-installed bundled skills from that newly installed binary"));
  return cmd;
}

Result<Update> Update::from_arg_matches(const ArgMatches& m) {
  return Update{m.flag("check"), m.flag("force")};
}

}  // namespace orvel::cli
