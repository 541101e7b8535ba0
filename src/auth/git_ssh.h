#pragma once

// The hidden `orvel auth git-ssh`, which Git runs instead of `ssh` once
// `auth git-cert` has installed it (ssh_command_setting.h). Connections to
// the code-review host made for an agent or an explicit token get a
// certificate of their own; every other connection goes to the SSH command
// the user had before.

#include <string>

#include "lib/base/subprocess.h"

namespace orvel {

/// How a child ended, as messages show it: "exit status: 255",
/// "signal: 9 (SIGKILL)".
std::string exit_status_text(const ProcessOutput& ended);

}  // namespace orvel
