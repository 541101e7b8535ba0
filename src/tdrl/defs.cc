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
#include "src/tdrl/receipts.h"

namespace orvel::cli {
namespace tdrl_defs {
namespace {

using defs::VerbDef;

// The index of each row is what sub_group and from_arg_matches use: 0 settings, 1 repo, 2 diff, 3
// release. augment_subcommands and the switch in from_arg_matches both rely on this order.
const std::array<VerbDef, 4> kSubgroups{{
    {"settings", "Manage Tindrel account settings"},
    {"repo", "Manage repositories"},
    {"diff", "Manage diffs"},
    {"release", "Manage repository releases"},
}};

using SetCmd = SettingsCommand;
using R = RepoCommand;
using D = DiffCommand;
using Rel = ReleaseCommand;

// Each row gives a verb's name, help and receipt. Reads use kNotAWrite, and writes name their
// entry in tdrl_receipts. The rows follow the order of SettingsCommand::Verb.
const defs::VerbTable<SettingsCommand::Verb> kSettingsVerbs{{{
    {"get", "Show branch freshness settings", kNotAWrite},
    {"set", "Change branch freshness settings", tdrl_receipts::kSettingsSet},
}}};

// Ten rows, in the order of RepoCommand::Verb's alternatives. Each set- verb and each write has
// its own receipt.
const defs::VerbTable<RepoCommand::Verb> kRepoVerbs{{{
    {"list", "List repositories owned by the current user", kNotAWrite},
    {"pending-deletion",
     "List repositories scheduled for permanent deletion, with restore deadlines", kNotAWrite},
    {"create",
     "Create a repository. An agent persona acts as its parent user, so the repository is owned "
     "by \u2014 and charged to \u2014 that parent", tdrl_receipts::kRepoCreate},
    {"delete", "Hide a repository now and permanently delete it after 48 hours", tdrl_receipts::kRepoDelete},
    {"restore", "Restore a repository during its 48-hour deletion window", tdrl_receipts::kRepoRestore},
    {"get-visibility", "Show a repository's current visibility. Requires read access", kNotAWrite},
    {"set-visibility",
     "Change a repository's visibility. Requires repository owner or admin access", tdrl_receipts::kRepoSetVisibility},
    {"get-auto-delete-merged-branches",
     "Show whether this repository removes merged branches automatically", kNotAWrite},
    {"set-auto-delete-merged-branches",
     "Remove this repository's branches automatically once Git proves they are merged. Scoped "
     "to this repository; siblings are unaffected. Requires repository owner or admin access",
     tdrl_receipts::kRepoSetAutoDelete},
    {"reap-branch", "Compare-and-delete one remote branch observed at an exact tip", tdrl_receipts::kRepoReapBranch},
}}};

// The state changes ready, unready, merge, close and update share the kDiffChange receipt. Comment
// and grade each have their own receipt.
const defs::VerbTable<DiffCommand::Verb> kDiffVerbs{{{
    {"list", "List active diffs for owner/repo", kNotAWrite},
    {"ready", "Mark a diff ready \u2014 the acting identity becomes the owner", tdrl_receipts::kDiffChange},
    {"unready", "Send a ready diff back to open; clears the owner", tdrl_receipts::kDiffChange},
    {"merge", "Merge a ready, fast-forwardable diff into its target", tdrl_receipts::kDiffChange},
    {"close", "Close an open or ready diff without merging it", tdrl_receipts::kDiffChange},
    {"show", "Show one diff's state, owner, target, and head", kNotAWrite},
    {"update", "Retarget a diff or replace its description (state unchanged)", tdrl_receipts::kDiffChange},
    {"comment", "Create one review comment on a commit or ready diff", tdrl_receipts::kDiffComment},
    {"comments", "List review comments for a repo, diff, or commit", kNotAWrite},
    {"grade", "Grade one review comment \u2014 eight 1\u2013" "5 scores in two classes", tdrl_receipts::kDiffGrade},
}}};

// All three writes (create, upload and publish) share kReleaseChange.
const defs::VerbTable<ReleaseCommand::Verb> kReleaseVerbs{{{
    {"list", "List repository releases", kNotAWrite},
    {"show", "Show a release", kNotAWrite},
    {"create", "Create a draft release from a commit SHA or local Git revision", tdrl_receipts::kReleaseChange},
    {"upload", "Upload an artifact to a draft release", tdrl_receipts::kReleaseChange},
    {"publish", "Publish a draft release", tdrl_receipts::kReleaseChange},
}}};

// ---- arguments shared by the sub-groups -------------------------------------

constexpr std::string_view kOwnerRepoHelp = "Repository in OWNER/REPO form";
// Used by delete and restore. The other repo verbs use kOwnerRepoHelp.
constexpr std::string_view kOwnerRepoAccessHelp =
    "Repository in OWNER/REPO form. Requires personal owner or team admin access";
constexpr std::string_view kVersionHelp = "Release version, with or without leading v";

// kLine sets no lower or upper limit and goes with the int32 line members. kScore sets a range of
// 1 to 5 and goes with the int16 grade members.
constexpr IntegerType kLine{true, 32, std::nullopt, std::nullopt};
constexpr IntegerType kScore{true, 16, 1, 5};

/// `a` shown with `value_name` in usage and help and, where `long_name` is
/// given, written with it instead of the long form named after its id.
Arg renamed(Arg a, std::string_view value_name, std::string_view long_name = {}) {
  // The value name is always replaced. The long name changes only when one is passed, so the
  // default empty view keeps the long name taken from the id.
  a.value_name = std::string(value_name);
  if (!long_name.empty()) a.long_name = std::string(long_name);
  return a;
}

// Marks the value as ValueKind::kOsText. Every option built here fills a std::filesystem::path
// member.
Arg path_option(std::string_view id, std::string_view help) {
  Arg a = defs::option(id, help);
  a.kind = ValueKind::kOsText;
  return a;
}

// The diff and release verbs take their repository through repo_arg. The repo verbs use
// owner_repo, which shows OWNER/REPO in usage and takes its help from the caller.
Arg repo_arg() { return defs::positional("repo", "Repository in owner/name form", true); }
Arg owner_repo(std::string_view help) {
  return renamed(defs::positional("repo", help, true), "OWNER/REPO");
}
Arg diff_name_arg() { return defs::positional("name", "Diff (branch) name", true); }
Arg version_arg() { return defs::positional("version", kVersionHelp, true); }
// The environment fallback is named only in the help. These arguments do not read ORVEL_HARNESS or
// ORVEL_MODEL.
Arg harness_arg() {
  return defs::option("harness", "Agent harness in name/version form, or ORVEL_HARNESS");
}
Arg model_arg() { return defs::option("model", "Agent model name, or ORVEL_MODEL"); }

/// Ties the verb's arguments into the group named after its record.
Command with_record_group(Command c, std::string_view id) {
  // record_group is given the command as it stands, so the group can cover only arguments already
  // added. sub_group calls this after add_fields for that reason.
  c.add(defs::record_group(id, c));
  return c;
}

/// One of the eight grade scores, each required, from 1 to 5.
Arg score(std::string_view id, std::string_view help) {
  // For example, a score of 0 or 6 is outside kScore's range of 1 to 5.
  return defs::required(defs::integer(defs::option(id, help), kScore));
}

// ---- the verbs' arguments ---------------------------------------------------

using defs::field;

// The arguments of each verb of every sub-group, each paired with the member
// of the verb's record it fills, in declaration order.
struct Fields {
  auto operator()(std::type_identity<SetCmd::Get>) const { return defs::no_fields<SetCmd::Get>(); }
  // Neither option is required. freshness_days accepts 1 up to 4294967295, the top of the uint32
  // member's range.
  auto operator()(std::type_identity<SetCmd::Set>) const {
    return std::array{
        field<&SetCmd::Set::branch_freshness>(
            defs::choice(defs::option("branch_freshness",
                                      "Enable or disable stale-branch notifications"),
                         value_set<OnOff>())),
        field<&SetCmd::Set::freshness_days>(defs::integer(
            defs::option("freshness_days", "Notify when a branch is older than this many days"),
            IntegerType{false, 32, 1, 4294967295})),
    };
  }

  auto operator()(std::type_identity<R::List>) const { return defs::no_fields<R::List>(); }
  auto operator()(std::type_identity<R::PendingDeletion>) const {
    // The cursor is passed on as given. Its contents are not interpreted here.
    return std::array{field<&R::PendingDeletion::cursor>(defs::option(
        "cursor", "Continue from the opaque cursor returned by the previous page"))};
  }
  auto operator()(std::type_identity<R::Create>) const {
    return std::array{
        field<&R::Create::name>(defs::positional("name", "", true)),
        field<&R::Create::private_repo>(defs::flag("private", "Create a private repository")),
    };
  }
  auto operator()(std::type_identity<R::Delete>) const {
    return std::array{
        field<&R::Delete::repo>(owner_repo(kOwnerRepoAccessHelp)),
        field<&R::Delete::confirm>(renamed(
            defs::required(defs::option(
                "confirm", "Type the exact OWNER/REPO again to confirm staging for deletion")),
            "OWNER/REPO")),
    };
  }
  auto operator()(std::type_identity<R::Restore>) const {
    return std::array{field<&R::Restore::repo>(owner_repo(kOwnerRepoAccessHelp))};
  }
  auto operator()(std::type_identity<R::GetVisibility>) const {
    return std::array{field<&R::GetVisibility::repo>(owner_repo(kOwnerRepoHelp))};
  }
  auto operator()(std::type_identity<R::SetVisibility>) const {
    return std::array{
        field<&R::SetVisibility::repo>(owner_repo(kOwnerRepoHelp)),
        field<&R::SetVisibility::visibility>(
            defs::choice(defs::positional("visibility", "New repository visibility", true),
                         value_set<RepoVisibility>())),
    };
  }
  auto operator()(std::type_identity<R::GetAutoDeleteMergedBranches>) const {
    return std::array{field<&R::GetAutoDeleteMergedBranches::repo>(owner_repo(kOwnerRepoHelp))};
  }
  auto operator()(std::type_identity<R::SetAutoDeleteMergedBranches>) const {
    return std::array{
        field<&R::SetAutoDeleteMergedBranches::repo>(owner_repo(kOwnerRepoHelp)),
        field<&R::SetAutoDeleteMergedBranches::value>(defs::choice(
            defs::positional("value", "Whether to remove merged branches automatically", true),
            value_set<OnOff>())),
    };
  }
  auto operator()(std::type_identity<R::ReapBranch>) const {
    return std::array{
        field<&R::ReapBranch::repo>(owner_repo(kOwnerRepoHelp)),
        field<&R::ReapBranch::branch>(
            defs::positional("branch", "Branch name below refs/heads/", true)),
        field<&R::ReapBranch::expected_tip>(defs::required(defs::option(
            "expected_tip", "Full observed object ID required by the server-side delete CAS"))),
    };
  }

  auto operator()(std::type_identity<D::List>) const {
    return std::array{field<&D::List::repo>(repo_arg())};
  }
  auto operator()(std::type_identity<D::Ready>) const {
    return std::array{
        field<&D::Ready::repo>(repo_arg()),
        field<&D::Ready::name>(diff_name_arg()),
        field<&D::Ready::target>(defs::option(
            "target", "Target branch to merge into. Accepts `main` or `refs/heads/main`")),
        field<&D::Ready::description>(
            defs::option("description", "Description to save before marking the diff ready")),
        field<&D::Ready::description_file>(
            path_option("description_file", "Read the ready description from a UTF-8 file")),
        field<&D::Ready::harness>(harness_arg()),
        field<&D::Ready::model>(model_arg()),
    };
  }
  auto operator()(std::type_identity<D::Unready>) const {
    return std::array{
        field<&D::Unready::repo>(repo_arg()),
        field<&D::Unready::name>(diff_name_arg()),
    };
  }
  auto operator()(std::type_identity<D::Merge>) const {
    // Built before the array so that requires_args can be set. Its long form is land-head rather
    // than the id-derived name, and the value shows as SHA.
    Arg land = renamed(
        defs::option("land_head",
                     "Fast-forward the target to this queue-checked head (no server rebase)"),
        "SHA", "land-head");
    // Ties --land-head to the argument whose id is expected_target_head, written as
    // --expect-target-head.
    land.requires_args = {"expected_target_head"};
    return std::array{
        field<&D::Merge::repo>(repo_arg()),
        field<&D::Merge::name>(diff_name_arg()),
        field<&D::Merge::rebase_if_needed>(
            defs::flag("rebase_if_needed",
                       "Rebase and merge when needed; carries agent attribution to rewritten "
                       "commits")),
        field<&D::Merge::expected_head>(renamed(
            defs::option("expected_head",
                         "Refuse if the live diff head differs from this reviewed commit"),
            "SHA", "expect-head")),
        field<&D::Merge::expected_target_head>(renamed(
            defs::option("expected_target_head",
                         "Refuse if the target branch differs from this inspected commit"),
            "SHA", "expect-target-head")),
        field<&D::Merge::land_head>(std::move(land)),
    };
  }
  auto operator()(std::type_identity<D::Close>) const {
    return std::array{
        field<&D::Close::repo>(repo_arg()),
        field<&D::Close::name>(diff_name_arg()),
    };
  }
  auto operator()(std::type_identity<D::Show>) const {
    return std::array{
        field<&D::Show::repo>(repo_arg()),
        field<&D::Show::name>(diff_name_arg()),
    };
  }
  auto operator()(std::type_identity<D::Update>) const {
    return std::array{
        field<&D::Update::repo>(repo_arg()),
        field<&D::Update::name>(diff_name_arg()),
        field<&D::Update::target>(
            defs::option("target", "New target branch. Accepts `main` or `refs/heads/main`")),
        field<&D::Update::description>(defs::option("description", "New description text")),
        field<&D::Update::description_file>(
            path_option("description_file", "Read the new description from a UTF-8 file")),
    };
  }
  auto operator()(std::type_identity<D::Comment>) const {
    // The default "new" fills `side` when the option is absent. The other value, old, is named
    // only in the help.
    Arg side = defs::option("side", "Diff side for the anchor: new or old");
    side.default_value = "new";
    Arg message = defs::option("message", "Comment body. Prefer --body-file or stdin for multiline text");
    // With its long name cleared, the body is given only as -m BODY.
    message.long_name.clear();
    message.short_name = 'm';
    message.value_name = "BODY";
    return std::array{
        field<&D::Comment::repo>(repo_arg()),
        field<&D::Comment::commit>(defs::option("commit", "Commit SHA to anchor to")),
        field<&D::Comment::diff>(
            defs::option("diff", "Ready diff name whose head commit should be used")),
        field<&D::Comment::file_path>(defs::required(
            renamed(defs::option("file_path", "File path in the repository"), "FILE_PATH",
                    "file"))),
        field<&D::Comment::line>(defs::required(
            defs::integer(defs::option("line", "Start line for the comment anchor"), kLine))),
        field<&D::Comment::line_end>(defs::integer(
            defs::option("line_end", "Optional end line for a range comment"), kLine)),
        field<&D::Comment::side>(std::move(side)),
        field<&D::Comment::message>(std::move(message)),
        field<&D::Comment::body_file>(path_option(
            "body_file", "Read the comment body from a UTF-8 file, or - for stdin")),
        field<&D::Comment::attach>(
            renamed(defs::repeated(path_option(
                        "attach",
                        "Attach an image (png/jpeg/gif/webp). Repeatable. Each is uploaded and "
                        "appended to the body as Markdown")),
                    "PATH")),
        field<&D::Comment::harness>(harness_arg()),
        field<&D::Comment::model>(model_arg()),
    };
  }
  auto operator()(std::type_identity<D::Comments>) const {
    return std::array{
        field<&D::Comments::repo>(repo_arg()),
        field<&D::Comments::diff>(defs::option("diff", "Diff name to list comments for")),
        field<&D::Comments::commit>(defs::option("commit", "Commit SHA to list comments for")),
    };
  }
  // The eight scores: severity of the finding, then quality of the comment.
  auto operator()(std::type_identity<D::Grade>) const {
    // The entries follow the Grade record's member order: four severity scores, then four quality
    // scores. Every one is required.
    return std::array{
        field<&D::Grade::repo>(repo_arg()),
        field<&D::Grade::comment_id>(defs::positional(
            "comment_id", "Comment id to grade (from `orvel tdrl diff comments`)", true)),
        field<&D::Grade::security>(score(
            "security", "Severity: exploitability, injection, authz bypass, secret exposure")),
        field<&D::Grade::dry>(
            score("dry", "Severity: duplication, parallel implementations that will drift")),
        field<&D::Grade::resilience>(
            score("resilience", "Severity: panics/unwraps, swallowed errors, missing timeouts")),
        field<&D::Grade::maintainability>(
            score("maintainability",
                  "Severity: hidden coupling, misleading names, needless complexity")),
        field<&D::Grade::correctness>(
            score("correctness", "Quality: is the comment's claim true about the code?")),
        field<&D::Grade::relevance>(
            score("relevance", "Quality: is it about lines this change touches?")),
        field<&D::Grade::actionability>(
            score("actionability", "Quality: does it state the concrete fix or realignment?")),
        field<&D::Grade::clarity>(
            score("clarity", "Quality: one finding, leads with the issue, readable in one pass")),
    };
  }

  auto operator()(std::type_identity<Rel::List>) const {
    // Show, Upload and Publish take the version as a positional through version_arg.
    return std::array{field<&Rel::List::repo>(repo_arg())};
  }
  auto operator()(std::type_identity<Rel::Show>) const {
    return std::array{
        field<&Rel::Show::repo>(repo_arg()),
        field<&Rel::Show::version>(version_arg()),
    };
  }
  auto operator()(std::type_identity<Rel::Create>) const {
    return std::array{
        field<&Rel::Create::repo>(repo_arg()),
        field<&Rel::Create::version>(defs::required(defs::option("version", kVersionHelp))),
        field<&Rel::Create::target_sha>(defs::required(
            defs::option("target_sha", "Commit SHA or local Git revision to release"))),
        field<&Rel::Create::notes>(defs::option("notes", "Optional release notes text")),
        field<&Rel::Create::notes_file>(path_option("notes_file", "Read release notes from a file")),
    };
  }
  auto operator()(std::type_identity<Rel::Upload>) const {
    return std::array{
        field<&Rel::Upload::repo>(repo_arg()),
        field<&Rel::Upload::version>(version_arg()),
        field<&Rel::Upload::platform>(defs::required(
            defs::option("platform", "Platform label, such as linux-x64 or darwin-arm64"))),
        field<&Rel::Upload::file>(defs::required(path_option("file", "File to upload"))),
    };
  }
  auto operator()(std::type_identity<Rel::Publish>) const {
    return std::array{
        field<&Rel::Publish::repo>(repo_arg()),
        field<&Rel::Publish::version>(version_arg()),
    };
  }
};

/// The name of the group a verb's arguments are tied into; empty for the
/// verbs whose arguments form none.
template <class Alt>
constexpr std::string_view kRecordGroup = {};
// Verbs with no specialization keep the empty default and get no group. These are both settings
// verbs, repo list and every release verb.
template <> constexpr std::string_view kRecordGroup<R::PendingDeletion> = "PendingDeletion";
template <> constexpr std::string_view kRecordGroup<R::Create> = "Create";
template <> constexpr std::string_view kRecordGroup<R::Delete> = "Delete";
template <> constexpr std::string_view kRecordGroup<R::Restore> = "Restore";
template <> constexpr std::string_view kRecordGroup<R::GetVisibility> = "GetVisibility";
template <> constexpr std::string_view kRecordGroup<R::SetVisibility> = "SetVisibility";
template <>
constexpr std::string_view kRecordGroup<R::GetAutoDeleteMergedBranches> =
    "GetAutoDeleteMergedBranches";
template <>
constexpr std::string_view kRecordGroup<R::SetAutoDeleteMergedBranches> =
    "SetAutoDeleteMergedBranches";
template <> constexpr std::string_view kRecordGroup<R::ReapBranch> = "ReapBranch";
// The diff verbs reuse names that other verbs also use, such as "List" and "Show". Each group is
// added inside its own verb's command.
template <> constexpr std::string_view kRecordGroup<D::List> = "List";
template <> constexpr std::string_view kRecordGroup<D::Ready> = "Ready";
template <> constexpr std::string_view kRecordGroup<D::Unready> = "Unready";
template <> constexpr std::string_view kRecordGroup<D::Merge> = "Merge";
template <> constexpr std::string_view kRecordGroup<D::Close> = "Close";
template <> constexpr std::string_view kRecordGroup<D::Show> = "Show";
template <> constexpr std::string_view kRecordGroup<D::Update> = "Update";
template <> constexpr std::string_view kRecordGroup<D::Comment> = "Comment";
template <> constexpr std::string_view kRecordGroup<D::Comments> = "Comments";
template <> constexpr std::string_view kRecordGroup<D::Grade> = "Grade";

// Builds one sub-group command from the kSubgroups row at index, adding one verb command per row
// of the verb table.
template <class Verb>
Command sub_group(std::size_t index, const defs::VerbTable<Verb>& verbs) {
  Command c = defs::group(kSubgroups[index].name, kSubgroups[index].about);
  // for_each_verb gives each row together with its variant alternative's type. Fields{}(tag) picks
  // the overload for that type, so each alternative needs an overload in Fields.
  defs::for_each_verb(verbs, [&]<class Alt>(std::type_identity<Alt> tag, const VerbDef& def) {
    Command verb = defs::add_fields(defs::verb(def), Fields{}(tag));
    // A group is added only when kRecordGroup names one.
    if (!kRecordGroup<Alt>.empty()) verb = with_record_group(std::move(verb), kRecordGroup<Alt>);
    c.add(std::move(verb));
  });
  return c;
}

// ---- reading the verbs back -------------------------------------------------

// Every verb's record is its fields.
using ReadArgs = defs::ReadFields<Fields>;

}  // namespace
}  // namespace tdrl_defs

// The sub-groups are added in index order 0 to 3, matching kSubgroups.
Command TindrelCommand::augment_subcommands(Command cmd) {
  cmd.add(tdrl_defs::sub_group(0, tdrl_defs::kSettingsVerbs));
  cmd.add(tdrl_defs::sub_group(1, tdrl_defs::kRepoVerbs));
  cmd.add(tdrl_defs::sub_group(2, tdrl_defs::kDiffVerbs));
  cmd.add(tdrl_defs::sub_group(3, tdrl_defs::kReleaseVerbs));
  return cmd;
}

Result<TindrelCommand> TindrelCommand::from_arg_matches(const ArgMatches& m) {
  // chosen_verb returns the index of the chosen sub-group in kSubgroups together with its matches.
  // A failure returns from here unchanged.
  ORVEL_ASSIGN_OR_RETURN(auto chosen, defs::chosen_verb(m, tdrl_defs::kSubgroups));
  const ArgMatches& sub = *chosen.second;
  switch (chosen.first) {
    case 0: {
      ORVEL_ASSIGN_OR_RETURN(auto r,
                             defs::read_record<SettingsCommand>(sub, tdrl_defs::kSettingsVerbs, tdrl_defs::ReadArgs{}));
      return TindrelCommand{std::move(r)};
    }
    case 1: {
      ORVEL_ASSIGN_OR_RETURN(auto r, defs::read_record<RepoCommand>(sub, tdrl_defs::kRepoVerbs, tdrl_defs::ReadArgs{}));
      return TindrelCommand{std::move(r)};
    }
    case 2: {
      ORVEL_ASSIGN_OR_RETURN(auto r, defs::read_record<DiffCommand>(sub, tdrl_defs::kDiffVerbs, tdrl_defs::ReadArgs{}));
      return TindrelCommand{std::move(r)};
    }
    // Handles index 3, release. Any other index also ends here.
    default: {
      ORVEL_ASSIGN_OR_RETURN(auto r,
                             defs::read_record<ReleaseCommand>(sub, tdrl_defs::kReleaseVerbs, tdrl_defs::ReadArgs{}));
      return TindrelCommand{std::move(r)};
    }
  }
}

}  // namespace orvel::cli
