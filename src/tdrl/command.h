#pragma once

// The records a `tdrl` command line becomes: one variant
// per verb, in the order of the group's help listing.

#include <variant>

#include "lib/base/error.h"
#include "src/cli/arg_matches.h"
#include "src/cli/command.h"

namespace orvel::cli {

struct SettingsCommand {
  struct Get {};
  struct Set {};
  using Verb = std::variant<Get, Set>;
  Verb verb;
};

struct RepoCommand {
  struct List {};
  struct PendingDeletion {};
  struct Create {};
  struct Delete {};
  struct Restore {};
  struct GetVisibility {};
  struct SetVisibility {};
  struct GetAutoDeleteMergedBranches {};
  struct SetAutoDeleteMergedBranches {};
  struct ReapBranch {};
  using Verb = std::variant<List, PendingDeletion, Create, Delete, Restore,
                            GetVisibility, SetVisibility, GetAutoDeleteMergedBranches,
                            SetAutoDeleteMergedBranches, ReapBranch>;
  Verb verb;
};

struct DiffCommand {
  struct List {};
  struct Show {};
  struct Ready {};
  struct Unready {};
  struct Merge {};
  struct Close {};
  struct Update {};
  struct Comment {};
  struct Comments {};
  struct Grade {};
  using Verb = std::variant<List, Show, Ready, Unready, Merge, Close, Update, Comment,
                            Comments, Grade>;
  Verb verb;
};

struct ReleaseCommand {
  struct List {};
  struct Show {};
  struct Create {};
  struct Upload {};
  struct Publish {};
  using Verb = std::variant<List, Show, Create, Upload, Publish>;
  Verb verb;
};

struct TindrelCommand {
  using Verb = std::variant<SettingsCommand, RepoCommand, DiffCommand, ReleaseCommand>;
  Verb verb;

  static Command augment_subcommands(Command cmd);
  static Result<TindrelCommand> from_arg_matches(const ArgMatches& m);
};

}  // namespace orvel::cli
