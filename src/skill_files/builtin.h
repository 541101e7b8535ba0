#pragma once

// The seven texts the program carries for coding agents: six skills and the
// post-commit hook. They are data compiled in from `cli_installable_skills/`;
// installing writes them out byte for byte and compares files on disk with
// them byte for byte, so a file is current exactly when it equals its text.

#include <string_view>

#include "src/cli/value_sets.h"

namespace orvel::skills {

/// What the hook's second line carries; a hook file holding it is ours to
/// replace or remove, any other hook is the user's.
inline constexpr std::string_view HOOK_MARKER = "orvel-agents post-commit hook";

/// The post-commit hook script, which records the commit's agent as a note
/// on `refs/notes/orvel-agents` and publishes it to `origin`.
extern const std::string_view POST_COMMIT_HOOK;

/// The `SKILL.md` of `skill`, installed in a directory named
/// `cli::value_name(skill)`.
std::string_view builtin_skill_text(cli::BuiltinSkill skill);

namespace embedded {
// The skill files as compiled in; read them through builtin_skill_text.
extern const std::string_view kOrvelAgents;
extern const std::string_view kMigrateGhToTdrl;
extern const std::string_view kReviewDiffComments;
extern const std::string_view kGradeDiffComments;
extern const std::string_view kOrvelIdentity;
extern const std::string_view kTamsySources;
}  // namespace embedded

}  // namespace orvel::skills
