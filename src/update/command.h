#pragma once

// The record an `update` command line becomes.

#include "lib/base/error.h"
#include "src/cli/arg_matches.h"
#include "src/cli/command.h"

namespace orvel::cli {

struct Update {
  bool check = false;
  bool force = false;

  static Command augment_args(Command cmd);
  static Result<Update> from_arg_matches(const ArgMatches& m);
};

}  // namespace orvel::cli
