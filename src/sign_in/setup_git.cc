#include "src/sign_in/setup_git.h"

#include <string_view>

#include "src/program/deployment.h"

namespace orvel {

namespace {

// Git runs a helper value that begins with "!" as a shell command.
constexpr std::string_view kHelperCommand = "!orvel git-credential";

std::string helper_key() { return "credential." + std::string(kCodeReviewUrl) + ".helper"; }

bool is_installed(const GitConfigValues& values) {
  return values.size() == 2 && values[0] == "" && values[1] == kHelperCommand;
}

}  // namespace

Result<GitCredentialHelperOutcome> setup_git_credential_helper(const GitConfigPort& git,
                                                               bool unset) {
  const std::string key = helper_key();
  ORVEL_ASSIGN_OR_RETURN(GitConfigValues values, git.list_global(key));
  const std::string url(kCodeReviewUrl);
  if (unset) {
    if (values.empty()) return GitCredentialHelperOutcome::kNothingToRemove;
    git.next_change_leaves(git_credential_helper_message(GitCredentialHelperOutcome::kRemoved), true);
    ORVEL_TRY(git.unset_all_global(key));
    return GitCredentialHelperOutcome::kRemoved;
  }
  if (is_installed(values)) return GitCredentialHelperOutcome::kAlreadyInstalled;
  // Whatever else the key holds is replaced whole: a partial or foreign state
  // is repaired by writing the pair afresh. Git has no write of two values
  // at once, so a stop between them leaves the empty entry alone, which
  // turns off every helper for the URL; what a stop says names it.
  if (!values.empty()) {
    git.next_change_leaves("Git's configuration holds no credential helper for " + url, false);
    ORVEL_TRY(git.unset_all_global(key));
  }
  git.next_change_leaves("Git's configuration holds an empty credential helper for " + url +
                             ", which turns off every other helper for it",
                         false);
  ORVEL_TRY(git.add_global(key, ""));
  git.next_change_leaves(git_credential_helper_message(GitCredentialHelperOutcome::kInstalled), true);
  ORVEL_TRY(git.add_global(key, kHelperCommand));
  return GitCredentialHelperOutcome::kInstalled;
}

std::string git_credential_helper_message(GitCredentialHelperOutcome outcome) {
  const std::string url(kCodeReviewUrl);
  switch (outcome) {
    case GitCredentialHelperOutcome::kInstalled:
      return "Git now gets credentials for " + url + " from `orvel git-credential`.";
    case GitCredentialHelperOutcome::kAlreadyInstalled:
      return "Git already gets credentials for " + url +
             " from `orvel git-credential`; nothing to change.";
    case GitCredentialHelperOutcome::kRemoved:
      return "Git no longer gets credentials for " + url + " from `orvel git-credential`.";
    case GitCredentialHelperOutcome::kNothingToRemove:
      break;
  }
  return "Git was not getting credentials for " + url +
         " from `orvel git-credential`; nothing to remove.";
}

const char* git_credential_helper_json(GitCredentialHelperOutcome outcome) {
  switch (outcome) {
    case GitCredentialHelperOutcome::kInstalled:
      return "installed";
    case GitCredentialHelperOutcome::kAlreadyInstalled:
      return "already_installed";
    case GitCredentialHelperOutcome::kRemoved:
      return "removed";
    case GitCredentialHelperOutcome::kNothingToRemove:
      break;
  }
  return "nothing_to_remove";
}

}  // namespace orvel
