// The `tdrl` group: four sub-groups, each with its verbs.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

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

using SetCmd = SettingsCommand;
using R = RepoCommand;
using Rel = ReleaseCommand;

const defs::VerbTable<SettingsCommand::Verb> kSettingsVerbs{{{
    {"get", "Show branch freshness settings"},
    {"set", "Change branch freshness settings"},
}}};

const defs::VerbTable<RepoCommand::Verb> kRepoVerbs{{{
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
}}};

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

const defs::VerbTable<ReleaseCommand::Verb> kReleaseVerbs{{{
    {"list", "List repository releases"},
    {"show", "Show a release"},
    {"create", "Create a draft release from a commit SHA or local Git revision"},
    {"upload", "Upload an artifact to a draft release"},
    {"publish", "Publish a draft release"},
}}};

// ---- settings, repo and release ------------------------------------------

constexpr std::string_view kOwnerRepoHelp = "Repository in OWNER/REPO form";
constexpr std::string_view kOwnerRepoAccessHelp =
    "Repository in OWNER/REPO form. Requires personal owner or team admin access";
constexpr std::string_view kReleaseRepoHelp = "Repository in owner/name form";
constexpr std::string_view kVersionHelp = "Release version, with or without leading v";

Arg value_named(Arg a, std::string_view value_name) {
  a.value_name = std::string(value_name);
  return a;
}

Arg owner_repo(std::string_view help) {
  return value_named(defs::positional("repo", help, true), "OWNER/REPO");
}

Arg file_path_option(std::string_view id, std::string_view help) {
  Arg a = defs::option(id, help);
  a.kind = ValueKind::kOsText;
  return a;
}

/// The verb's arguments so far, tied into the group named after its record.
Command in_record_group(Command c, std::string_view id) {
  c.add(defs::record_group(id, c));
  return c;
}

// One overload per verb of the three sub-groups, arguments in declaration order.
struct AddArgs {
  Command operator()(std::type_identity<SetCmd::Get>, Command c) const { return c; }
  Command operator()(std::type_identity<SetCmd::Set>, Command c) const {
    c.add(defs::choice(defs::option("branch_freshness",
                                    "Enable or disable stale-branch notifications"),
                       value_set<OnOff>()))
        .add(defs::integer(
            defs::option("freshness_days", "Notify when a branch is older than this many days"),
            IntegerType{false, 32, 1, 4294967295}));
    return c;
  }

  Command operator()(std::type_identity<R::List>, Command c) const { return c; }
  Command operator()(std::type_identity<R::PendingDeletion>, Command c) const {
    c.add(defs::option("cursor", "Continue from the opaque cursor returned by the previous page"));
    return in_record_group(std::move(c), "PendingDeletion");
  }
  Command operator()(std::type_identity<R::Create>, Command c) const {
    c.add(defs::positional("name", "", true))
        .add(defs::flag("private", "Create a private repository"));
    return in_record_group(std::move(c), "Create");
  }
  Command operator()(std::type_identity<R::Delete>, Command c) const {
    c.add(owner_repo(kOwnerRepoAccessHelp))
        .add(value_named(defs::required(defs::option(
                             "confirm",
                             "Type the exact OWNER/REPO again to confirm staging for deletion")),
                         "OWNER/REPO"));
    return in_record_group(std::move(c), "Delete");
  }
  Command operator()(std::type_identity<R::Restore>, Command c) const {
    return in_record_group(c.add(owner_repo(kOwnerRepoAccessHelp)), "Restore");
  }
  Command operator()(std::type_identity<R::GetVisibility>, Command c) const {
    return in_record_group(c.add(owner_repo(kOwnerRepoHelp)), "GetVisibility");
  }
  Command operator()(std::type_identity<R::SetVisibility>, Command c) const {
    c.add(owner_repo(kOwnerRepoHelp))
        .add(defs::choice(defs::positional("visibility", "New repository visibility", true),
                          value_set<RepoVisibility>()));
    return in_record_group(std::move(c), "SetVisibility");
  }
  Command operator()(std::type_identity<R::GetAutoDeleteMergedBranches>, Command c) const {
    return in_record_group(c.add(owner_repo(kOwnerRepoHelp)), "GetAutoDeleteMergedBranches");
  }
  Command operator()(std::type_identity<R::SetAutoDeleteMergedBranches>, Command c) const {
    c.add(owner_repo(kOwnerRepoHelp))
        .add(defs::choice(
            defs::positional("value", "Whether to remove merged branches automatically", true),
            value_set<OnOff>()));
    return in_record_group(std::move(c), "SetAutoDeleteMergedBranches");
  }
  Command operator()(std::type_identity<R::ReapBranch>, Command c) const {
    c.add(owner_repo(kOwnerRepoHelp))
        .add(defs::positional("branch", "Branch name below refs/heads/", true))
        .add(defs::required(defs::option(
            "expected_tip", "Full observed object ID required by the server-side delete CAS")));
    return in_record_group(std::move(c), "ReapBranch");
  }

  Command operator()(std::type_identity<Rel::List>, Command c) const {
    return c.add(release_repo());
  }
  Command operator()(std::type_identity<Rel::Show>, Command c) const {
    return c.add(release_repo()).add(version_positional());
  }
  Command operator()(std::type_identity<Rel::Create>, Command c) const {
    return c.add(release_repo())
        .add(defs::required(defs::option("version", kVersionHelp)))
        .add(defs::required(
            defs::option("target_sha", "Commit SHA or local Git revision to release")))
        .add(defs::option("notes", "Optional release notes text"))
        .add(file_path_option("notes_file", "Read release notes from a file"));
  }
  Command operator()(std::type_identity<Rel::Upload>, Command c) const {
    return c.add(release_repo())
        .add(version_positional())
        .add(defs::required(
            defs::option("platform", "Platform label, such as linux-x64 or darwin-arm64")))
        .add(defs::required(file_path_option("file", "File to upload")));
  }
  Command operator()(std::type_identity<Rel::Publish>, Command c) const {
    return c.add(release_repo()).add(version_positional());
  }

  static Arg release_repo() { return defs::positional("repo", kReleaseRepoHelp, true); }
  static Arg version_positional() { return defs::positional("version", kVersionHelp, true); }
};

template <class Verb>
Command sub_group(std::size_t index, const defs::VerbTable<Verb>& verbs) {
  Command c = defs::group(kSubgroups[index].name, kSubgroups[index].about);
  defs::for_each_verb(verbs, [&]<class Alt>(std::type_identity<Alt> tag, const VerbDef& def) {
    c.add(AddArgs{}(tag, defs::verb(def)));
  });
  return c;
}

// The parser has checked every value against its argument, so a value that
// does not read back means the tree and the record disagree.
Error unreadable(std::string_view id) {
  return Error("the value of `" + std::string(id) + "` does not have the type its record reads");
}

template <class E>
Result<E> required_member(const ArgMatches& m, std::string_view id) {
  ORVEL_ASSIGN_OR_RETURN(std::string word, m.required_value(id));
  if (auto member = m.choice_as<E>(id, value_set<E>())) return *member;
  return unreadable(id);
}

std::optional<std::filesystem::path> optional_path(const ArgMatches& m, std::string_view id) {
  if (auto v = m.value(id)) return std::filesystem::path(*v);
  return std::nullopt;
}

struct ReadArgs {
  Result<SetCmd::Get> operator()(std::type_identity<SetCmd::Get>, const ArgMatches&) const {
    return SetCmd::Get{};
  }
  Result<SetCmd::Set> operator()(std::type_identity<SetCmd::Set>, const ArgMatches& m) const {
    SetCmd::Set s;
    s.branch_freshness = m.choice_as<OnOff>("branch_freshness", value_set<OnOff>());
    if (m.contains("freshness_days")) {
      auto days = m.uint_value("freshness_days");
      if (!days || *days < 1 || *days > 4294967295u) return unreadable("freshness_days");
      s.freshness_days = static_cast<std::uint32_t>(*days);
    }
    return s;
  }

  Result<R::List> operator()(std::type_identity<R::List>, const ArgMatches&) const {
    return R::List{};
  }
  Result<R::PendingDeletion> operator()(std::type_identity<R::PendingDeletion>,
                                        const ArgMatches& m) const {
    return R::PendingDeletion{m.value("cursor")};
  }
  Result<R::Create> operator()(std::type_identity<R::Create>, const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string name, m.required_value("name"));
    return R::Create{std::move(name), m.flag("private")};
  }
  Result<R::Delete> operator()(std::type_identity<R::Delete>, const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string repo, m.required_value("repo"));
    ORVEL_ASSIGN_OR_RETURN(std::string confirm, m.required_value("confirm"));
    return R::Delete{std::move(repo), std::move(confirm)};
  }
  Result<R::Restore> operator()(std::type_identity<R::Restore>, const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string repo, m.required_value("repo"));
    return R::Restore{std::move(repo)};
  }
  Result<R::GetVisibility> operator()(std::type_identity<R::GetVisibility>,
                                      const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string repo, m.required_value("repo"));
    return R::GetVisibility{std::move(repo)};
  }
  Result<R::SetVisibility> operator()(std::type_identity<R::SetVisibility>,
                                      const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string repo, m.required_value("repo"));
    ORVEL_ASSIGN_OR_RETURN(RepoVisibility v, required_member<RepoVisibility>(m, "visibility"));
    return R::SetVisibility{std::move(repo), v};
  }
  Result<R::GetAutoDeleteMergedBranches> operator()(
      std::type_identity<R::GetAutoDeleteMergedBranches>, const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string repo, m.required_value("repo"));
    return R::GetAutoDeleteMergedBranches{std::move(repo)};
  }
  Result<R::SetAutoDeleteMergedBranches> operator()(
      std::type_identity<R::SetAutoDeleteMergedBranches>, const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string repo, m.required_value("repo"));
    ORVEL_ASSIGN_OR_RETURN(OnOff value, required_member<OnOff>(m, "value"));
    return R::SetAutoDeleteMergedBranches{std::move(repo), value};
  }
  Result<R::ReapBranch> operator()(std::type_identity<R::ReapBranch>, const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string repo, m.required_value("repo"));
    ORVEL_ASSIGN_OR_RETURN(std::string branch, m.required_value("branch"));
    ORVEL_ASSIGN_OR_RETURN(std::string tip, m.required_value("expected_tip"));
    return R::ReapBranch{std::move(repo), std::move(branch), std::move(tip)};
  }

  Result<Rel::List> operator()(std::type_identity<Rel::List>, const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string repo, m.required_value("repo"));
    return Rel::List{std::move(repo)};
  }
  Result<Rel::Show> operator()(std::type_identity<Rel::Show>, const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string repo, m.required_value("repo"));
    ORVEL_ASSIGN_OR_RETURN(std::string version, m.required_value("version"));
    return Rel::Show{std::move(repo), std::move(version)};
  }
  Result<Rel::Create> operator()(std::type_identity<Rel::Create>, const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string repo, m.required_value("repo"));
    ORVEL_ASSIGN_OR_RETURN(std::string version, m.required_value("version"));
    ORVEL_ASSIGN_OR_RETURN(std::string target, m.required_value("target_sha"));
    return Rel::Create{std::move(repo), std::move(version), std::move(target), m.value("notes"),
                       optional_path(m, "notes_file")};
  }
  Result<Rel::Upload> operator()(std::type_identity<Rel::Upload>, const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string repo, m.required_value("repo"));
    ORVEL_ASSIGN_OR_RETURN(std::string version, m.required_value("version"));
    ORVEL_ASSIGN_OR_RETURN(std::string platform, m.required_value("platform"));
    ORVEL_ASSIGN_OR_RETURN(std::string file, m.required_value("file"));
    return Rel::Upload{std::move(repo), std::move(version), std::move(platform),
                       std::filesystem::path(file)};
  }
  Result<Rel::Publish> operator()(std::type_identity<Rel::Publish>, const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string repo, m.required_value("repo"));
    ORVEL_ASSIGN_OR_RETURN(std::string version, m.required_value("version"));
    return Rel::Publish{std::move(repo), std::move(version)};
  }
};

}  // namespace

Command TindrelCommand::augment_subcommands(Command cmd) {
  cmd.add(sub_group(0, kSettingsVerbs));
  cmd.add(sub_group(1, kRepoVerbs));
  cmd.add(defs::add_verbs(defs::group(kSubgroups[2].name, kSubgroups[2].about), kDiffVerbs));
  cmd.add(sub_group(3, kReleaseVerbs));
  return cmd;
}

Result<TindrelCommand> TindrelCommand::from_arg_matches(const ArgMatches& m) {
  ORVEL_ASSIGN_OR_RETURN(auto chosen, defs::chosen_verb(m, kSubgroups));
  const ArgMatches& sub = *chosen.second;
  switch (chosen.first) {
    case 0: {
      ORVEL_ASSIGN_OR_RETURN(auto r, defs::read_record<SettingsCommand>(sub, kSettingsVerbs, ReadArgs{}));
      return TindrelCommand{std::move(r)};
    }
    case 1: {
      ORVEL_ASSIGN_OR_RETURN(auto r, defs::read_record<RepoCommand>(sub, kRepoVerbs, ReadArgs{}));
      return TindrelCommand{std::move(r)};
    }
    case 2: {
      ORVEL_ASSIGN_OR_RETURN(auto r, defs::read_leaf<DiffCommand>(sub, kDiffVerbs));
      return TindrelCommand{std::move(r)};
    }
    default: {
      ORVEL_ASSIGN_OR_RETURN(auto r, defs::read_record<ReleaseCommand>(sub, kReleaseVerbs, ReadArgs{}));
      return TindrelCommand{std::move(r)};
    }
  }
}

}  // namespace orvel::cli
