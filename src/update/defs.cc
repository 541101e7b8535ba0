// The `update` command.

#include <array>

#include "src/cli/defs.h"
#include "src/update/command.h"

namespace orvel::cli {
namespace update_defs {
namespace {

// The two fields are built afresh on each call and shared by augment_args and from_arg_matches, so
// a flag declared here is both offered on the command line and read back into Update under the
// same name.
std::array<defs::Field<Update>, 2> update_fields() {
  return {
      defs::field<&Update::check>(defs::flag(
          "check", "Only report whether an update is available; do not modify the binary")),
      defs::field<&Update::force>(
          defs::flag("force",
                     "Reinstall the latest binary even if already current, then refresh "
                     "already-installed bundled skills from that newly installed binary")),
  };
}

}  // namespace
}  // namespace update_defs

// Adds the check and force flags to the given command and returns it.
Command Update::augment_args(Command cmd) { return defs::add_fields(std::move(cmd), update_defs::update_fields()); }

// Each flag's value goes into its matching member; any failure from read_fields is returned as is.
Result<Update> Update::from_arg_matches(const ArgMatches& m) {
  return defs::read_fields<Update>(m, update_defs::update_fields());
}

}  // namespace orvel::cli
