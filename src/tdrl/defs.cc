// The `tdrl` group: four sub-groups, each with its verbs.

#include <array>

#include "src/cli/defs.h"
#include "src/cli/value_sets.h"
#include "src/tdrl/command.h"

namespace orvel::cli {
namespace {

using defs::VerbDef;

const std::array<VerbDef, 4> kSubgroups{{
    {"settings", "Manage Tindrel account settings"},
    {"repo", "Manage repositories"},
    {"diff", "Manage diffs"},
    {"release", "Manage repository releases"},
}};

const std::array<VerbDef, 2> kSettingsVerbs{{
    {"get", "Show branch freshness settings"},
    {"set", "Change branch freshness settings"},
}};

const std::array<VerbDef, 10> kRepoVerbs{{
    {"list", "List repositories owned by the current user"},
    {"pending-deletion",
     "List repositories scheduled for permanent deletion, with restore deadlines"},
    {"create",
     "Create a repository. An agent persona acts as its parent user, so the repository is owned "
     "by \u2014 and charged to \u2014 that parent"},
    {"delete", "Hide a repository now and permanently delete it after 48 hours"},
    {"restore", "Restore a repository during its 48-hour deletion window"},
    {"get-visibility", "Show a repository's current visibility. Requires read access"},
    {"set-visibility",
     "Change a repository's visibility. Requires repository owner or admin access"},
    {"get-auto-delete-merged-branches",
     "Show whether this repository removes merged branches automatically"},
    {"set-auto-delete-merged-branches",
     "Remove this repository's branches automatically once Git proves they are merged. Scoped "
     "to this repository; siblings are unaffected. Requires repository owner or admin access"},
    {"reap-branch", "Compare-and-delete one remote branch observed at an exact tip"},
}};

const std::array<VerbDef, 10> kDiffVerbs{{
    {"list", "List active diffs for owner/repo"},
    {"show", "Show one diff's state, owner, target, and head"},
    {"ready", "Mark a diff ready \u2014 the acting identity becomes the owner"},
    {"unready", "Send a ready diff back to open; clears the owner"},
    {"merge", "Merge a ready, fast-forwardable diff into its target"},
    {"close", "Close an open or ready diff without merging it"},
    {"update", "Retarget a diff or replace its description (state unchanged)"},
    {"comment", "Create one review comment on a commit or ready diff"},
    {"comments", "List review comments for a repo, diff, or commit"},
    {"grade", "Grade one review comment \u2014 eight 1\u2013" "5 scores in two classes"},
}};

const std::array<VerbDef, 5> kReleaseVerbs{{
    {"list", "List repository releases"},
    {"show", "Show a release"},
    {"create", "Create a draft release from a commit SHA or local Git revision"},
    {"upload", "Upload an artifact to a draft release"},
    {"publish", "Publish a draft release"},
}};

Arg repo_positional() {
  Arg a = defs::positional("repo", "", true);
  a.value_name = "OWNER/REPO";
  return a;
}

Command settings_group() {
  Command c = defs::group(kSubgroups[0].name, kSubgroups[0].about);
  c.add(defs::verb(kSettingsVerbs[0]));
  Command set = defs::verb(kSettingsVerbs[1]);
  set.add(defs::choice(defs::option("branch_freshness",
                                    "Enable or disable stale-branch notifications"),
                       value_set<OnOff>()));
  Arg days = defs::option("freshness_days", "Notify when a branch is older than this many days");
  days.kind = ValueKind::kInteger;
  days.integer = IntegerType{false, 32, 1, 4294967295};
  set.add(std::move(days));
  c.add(std::move(set));
  return c;
}

Command repo_group() {
  Command c = defs::group(kSubgroups[1].name, kSubgroups[1].about);
  for (std::size_t i = 0; i < kRepoVerbs.size(); ++i) {
    Command v = defs::verb(kRepoVerbs[i]);
    if (i == 6) {
      v.add(repo_positional());
      v.add(defs::choice(defs::positional("visibility", "", true), value_set<RepoVisibility>()));
    } else if (i == 8) {
      v.add(repo_positional());
      v.add(defs::choice(defs::positional("value", "", true), value_set<OnOff>()));
    }
    c.add(std::move(v));
  }
  return c;
}

}  // namespace

Command TindrelCommand::augment_subcommands(Command cmd) {
  cmd.add(settings_group());
  cmd.add(repo_group());
  cmd.add(defs::add_verbs(defs::group(kSubgroups[2].name, kSubgroups[2].about), kDiffVerbs));
  cmd.add(defs::add_verbs(defs::group(kSubgroups[3].name, kSubgroups[3].about), kReleaseVerbs));
  return cmd;
}

Result<TindrelCommand> TindrelCommand::from_arg_matches(const ArgMatches& m) {
  ORVEL_ASSIGN_OR_RETURN(auto chosen, defs::chosen_verb(m, kSubgroups));
  const ArgMatches& sub = *chosen.second;
  switch (chosen.first) {
    case 0: {
      ORVEL_ASSIGN_OR_RETURN(auto r, defs::read_leaf<SettingsCommand>(sub, kSettingsVerbs));
      return TindrelCommand{std::move(r)};
    }
    case 1: {
      ORVEL_ASSIGN_OR_RETURN(auto r, defs::read_leaf<RepoCommand>(sub, kRepoVerbs));
      return TindrelCommand{std::move(r)};
    }
    case 2: {
      ORVEL_ASSIGN_OR_RETURN(auto r, defs::read_leaf<DiffCommand>(sub, kDiffVerbs));
      return TindrelCommand{std::move(r)};
    }
    default: {
      ORVEL_ASSIGN_OR_RETURN(auto r, defs::read_leaf<ReleaseCommand>(sub, kReleaseVerbs));
      return TindrelCommand{std::move(r)};
    }
  }
}

}  // namespace orvel::cli
