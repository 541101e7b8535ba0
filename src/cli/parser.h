#pragma once

#include <string>
#include <variant>
#include <vector>

#include "src/cli/arg_matches.h"
#include "src/cli/command.h"

namespace orvel::cli {

/// A parse that ends the process inside the parser: help and version (stdout,
/// status 0) or a usage error (stderr, status 2). `text` is printed as is.
struct ParseExit {
  int status;
  std::string text;
  bool to_stdout;
};

/// Parses `words` (the arguments after the program name, raw bytes) against
/// a root that has been through `build`. Values are checked as they are read,
/// then each command of the path is checked for missing and conflicting
/// arguments, the deepest first.
std::variant<ArgMatches, ParseExit> parse_args(const Command& root,
                                               const std::vector<std::string>& words);

}  // namespace orvel::cli
