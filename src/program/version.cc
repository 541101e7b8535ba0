/*
 * Joins the release number and the build commit into the version line.
 */
#include "src/program/version.h"

namespace orvel {

std::string version_with_commit() {
  return std::string(kVersion) + " (" + kBuildCommit + ")";
}

}  // namespace orvel
