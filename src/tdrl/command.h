#pragma once

// The records a `tdrl` command line becomes: one variant
// per verb, in the order of the group's help listing.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "lib/base/error.h"
#include "src/cli/arg_matches.h"
#include "src/cli/command.h"
#include "src/cli/value_sets.h"

namespace orvel::cli {

struct SettingsCommand {
  struct Get {};
  struct Set {
    std::optional<OnOff> branch_freshness;
    std::optional<std::uint32_t> freshness_days;
  };
  using Verb = std::variant<Get, Set>;
  Verb verb;
};

struct RepoCommand {
  struct List {};
  struct PendingDeletion {
    std::optional<std::string> cursor;
  };
  struct Create {
    std::string name;
    bool private_repo = false;
  };
  struct Delete {
    std::string repo, confirm;
  };
  struct Restore {
    std::string repo;
  };
  struct GetVisibility {
    std::string repo;
  };
  struct SetVisibility {
    std::string repo;
    RepoVisibility visibility = RepoVisibility::kPublic;
  };
  struct GetAutoDeleteMergedBranches {
    std::string repo;
  };
  struct SetAutoDeleteMergedBranches {
    std::string repo;
    OnOff value = OnOff::kOn;
  };
  struct ReapBranch {
    std::string repo, branch, expected_tip;
  };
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
  struct List {
    std::string repo;
  };
  struct Show {
    std::string repo, version;
  };
  struct Create {
    std::string repo, version, target_sha;
    std::optional<std::string> notes;
    std::optional<std::filesystem::path> notes_file;
  };
  struct Upload {
    std::string repo, version, platform;
    std::filesystem::path file;
  };
  struct Publish {
    std::string repo, version;
  };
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
