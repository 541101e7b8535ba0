#pragma once

// Which host an `ssh` command line addresses, read the way `ssh` reads it.
// Kept apart from the wrapper so that it can be fuzzed on its own.

#include <string>
#include <vector>

namespace orvel {

/// Whether `ssh_args` (as Git hands them to its SSH command) address the
/// code-review host, as its bare name or as "git@" and the name. Anything
/// unreadable (no destination, an argument that is not UTF-8) is not it.
bool is_code_review_host(const std::vector<std::string>& ssh_args);

}  // namespace orvel
