/*
 * Plain records that a parsed `tdrl` command line becomes. TindrelCommand holds one of four
 * sub-group records, and each of those holds a variant of verb records whose members are the
 * argument values. augment_subcommands adds the argument definitions to a Command, and
 * from_arg_matches reads the matches back into these records. The definitions in defs.cc pair each
 * member with one argument.
 */
#pragma once

// The records a `tdrl` command line becomes: one variant
// per verb, in the order of the group's help listing.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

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
    // Set from the --private flag and false without it.
    bool private_repo = false;
  };
  struct Delete {
    // `confirm` is a required option that asks the user to type the OWNER/REPO again.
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
    // The visibility positional is required, so this default is replaced whenever parsing
    // succeeds.
    RepoVisibility visibility = RepoVisibility::kPublic;
  };
  struct GetAutoDeleteMergedBranches {
    std::string repo;
  };
  struct SetAutoDeleteMergedBranches {
    std::string repo;
    // The value positional is required, so this default is replaced whenever parsing succeeds.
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
  struct List {
    std::string repo;
  };
  struct Ready {
    std::string repo, name;
    std::optional<std::string> target, description;
    std::optional<std::filesystem::path> description_file;
    std::optional<std::string> harness, model;
  };
  struct Unready {
    std::string repo, name;
  };
  struct Merge {
    std::string repo, name;
    bool rebase_if_needed = false;
    // The land-head option is defined to need expect-target-head alongside it.
    std::optional<std::string> expected_head, expected_target_head, land_head;
  };
  struct Close {
    std::string repo, name;
  };
  struct Show {
    std::string repo, name;
  };
  struct Update {
    std::string repo, name;
    std::optional<std::string> target, description;
    std::optional<std::filesystem::path> description_file;
  };
  struct Comment {
    std::string repo;
    std::optional<std::string> commit, diff;
    std::string file_path;
    // `line` is a required option. `line_end` is optional and is used only for range comments.
    std::int32_t line = 0;
    std::optional<std::int32_t> line_end;
    // Filled with "new" when --side is not given, through the argument's default value.
    std::string side;
    std::optional<std::string> message;
    std::optional<std::filesystem::path> body_file;
    std::vector<std::filesystem::path> attach;
    std::optional<std::string> harness, model;
  };
  struct Comments {
    std::string repo;
    std::optional<std::string> diff, commit;
  };
  struct Grade {
    std::string repo, comment_id;
    // Each score is a required option, limited to 1 through 5 by its definition.
    std::int16_t security = 0, dry = 0, resilience = 0, maintainability = 0, correctness = 0,
                 relevance = 0, actionability = 0, clarity = 0;
  };
  using Verb = std::variant<List, Ready, Unready, Merge, Close, Show, Update, Comment, Comments,
                            Grade>;
  // The alternatives are in the same order as the names in the diff verb table in defs.cc.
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
  // Fails with the error from the matching step or from reading the chosen verb's record.
  static Result<TindrelCommand> from_arg_matches(const ArgMatches& m);
};

}  // namespace orvel::cli
