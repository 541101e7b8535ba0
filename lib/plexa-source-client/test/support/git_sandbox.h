#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "lib/base/subprocess.h"
#include "lib/plexa-source-client/test/support/temp_tree.h"

namespace orvel::source_client::testing {

/// Runs the real `git` with nothing of the user's: a home of its own, no
/// global or system configuration and no global excludes, and a fixed
/// author, committer and date, so that the commit ids a test makes are the
/// same on every machine.
class GitSandbox {
 public:
  /// `git args…` in `cwd`, stdin fed with `input`; the test fails when git
  /// does not start.
  ProcessOutput run(const std::filesystem::path& cwd, std::vector<std::string> args,
                    std::string input = "") const;
  /// The same, failing the test unless git succeeds; its standard output.
  std::string ok(const std::filesystem::path& cwd, std::vector<std::string> args, std::string input = "") const;

 private:
  TempTree home_;
};

}  // namespace orvel::source_client::testing
