/*
 * Maps each built-in skill to the `SKILL.md` text compiled into the program.
 */
#include "src/skill_files/builtin.h"

namespace orvel::skills {

std::string_view builtin_skill_text(cli::BuiltinSkill skill) {
  switch (skill) {
    case cli::BuiltinSkill::kOrvelAgents:
      return embedded::kOrvelAgents;
    case cli::BuiltinSkill::kMigrateGhToTdrl:
      return embedded::kMigrateGhToTdrl;
    case cli::BuiltinSkill::kReviewDiffComments:
      return embedded::kReviewDiffComments;
    case cli::BuiltinSkill::kGradeDiffComments:
      return embedded::kGradeDiffComments;
    case cli::BuiltinSkill::kOrvelIdentity:
      return embedded::kOrvelIdentity;
    case cli::BuiltinSkill::kTamsySources:
      return embedded::kTamsySources;
  }
  // Reached only for a value outside the listed enumerators, and gives an empty view.
  return {};
}

}  // namespace orvel::skills
