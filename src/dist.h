#pragma once

#include "lib/base/error.h"
#include "src/output.h"

namespace orvel {

/// `orvel update`: replaces this executable with the latest release.
Status run_update(bool check, bool force, bool json, Output& out);

/// After a successful command, tells a person at a terminal, at most once a
/// day, that a newer release exists. Never fails and never changes the outcome.
void update_notice(bool json, bool excluded);

}  // namespace orvel
