#pragma once

#include <string>

#include "lib/base/error.h"
#include "src/sys/git_config.h"

namespace orvel {

/// What pointing Git at the program's credential helper did.
enum class GitCredentialHelperOutcome {
  kInstalled,
  kAlreadyInstalled,
  kRemoved,
  kNothingToRemove,
};

/// Makes Git ask `orvel git-credential` for the code-review URL's credentials
/// (an empty helper first, so broader helpers are not consulted), or with
/// `unset` removes every helper value of that URL. Only the global
/// configuration is read or written.
Result<GitCredentialHelperOutcome> setup_git_credential_helper(const GitConfigPort& git,
                                                               bool unset);

/// The sentence that reports the outcome, without a line feed.
std::string git_credential_helper_message(GitCredentialHelperOutcome outcome);

/// The value JSON reports use for the outcome ("installed", …).
const char* git_credential_helper_json(GitCredentialHelperOutcome outcome);

}  // namespace orvel
