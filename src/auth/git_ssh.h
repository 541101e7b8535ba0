#pragma once

// The hidden `orvel auth git-ssh`, which Git runs instead of `ssh`, and the
// Git setting that installs it. Connections to the code-review host made
// for an agent or an explicit token get a certificate of their own; every
// other connection goes to the SSH command the user had before.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/subprocess.h"
#include "src/auth/command.h"

namespace orvel {

/// Points the global `core.sshCommand` at the wrapper for the key `key_path`,
/// keeping the command it replaces as the fallback and marking the setting
/// as ours, so that a rerun neither loses that command nor wraps the
/// wrapper. `cert_path` is the certificate `auth git-cert` wrote.
Status configure_git_ssh_command(const std::filesystem::path& key_path,
                                 const std::filesystem::path& cert_path);

/// The lines of `text`: split at "\n" with one "\r" before it dropped; a
/// final line break adds no empty line.
std::vector<std::string> split_owned_lines(std::string_view text);

/// How a child ended, as messages show it: "exit status: 255",
/// "signal: 9 (SIGKILL)".
std::string exit_status_text(const ProcessOutput& ended);

}  // namespace orvel
