#pragma once

#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "src/app/command_line.h"
#include "test/support/orvel_run.h"

namespace orvel::testing {

/// What `orvel args` writes and exits with when the run ends before any
/// command does (a usage error, help, the version, a moved command word),
/// read in this process through the program's own command-line reading:
/// the bytes and status `run_orvel` would see, without starting the program.
/// A line that would run a command fails the test. Link orvel_command_line.
inline OrvelRun parse_orvel(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {ORVEL_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  auto read = read_command_line(argv, program_name(argv));
  OrvelRun run;
  if (auto* exit = std::get_if<cli::ParseExit>(&read)) {
    run.status = exit->status;
    (exit->to_stdout ? run.out : run.err) = exit->text;
  } else {
    ADD_FAILURE() << "the command line reaches a command";
  }
  return run;
}

}  // namespace orvel::testing
