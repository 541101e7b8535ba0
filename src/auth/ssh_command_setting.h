#pragma once

// The Git setting that has Git run the hidden `orvel auth git-ssh` instead
// of `ssh`: the global `core.sshCommand`, with the command it replaced kept
// as the wrapper's fallback.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace orvel {

/// Points the global `core.sshCommand` at the wrapper for the key `key_path`,
/// keeping the user's own command, recorded before it is replaced, as the
/// fallback, and marking the setting as ours: a rerun after a stop at any
/// write neither loses that command nor wraps the wrapper. `cert_path` is
/// the certificate `auth git-cert` wrote. A signal that ends orvel meanwhile
/// lets the write under way finish and says what Git's configuration then
/// holds and that `finish` (a printed command) completes the change.
Status configure_git_ssh_command(const std::filesystem::path& key_path,
                                 const std::filesystem::path& cert_path, std::string_view finish);

/// The lines of `text`: split at "\n" with one "\r" before it dropped; a
/// final line break adds no empty line.
std::vector<std::string> split_owned_lines(std::string_view text);

}  // namespace orvel
