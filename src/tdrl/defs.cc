// The `tdrl` group: four sub-groups, each with its verbs.

#include <array>
#include <cstdint>
#include <filesystem>
#include <iterator>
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
using D = DiffCommand;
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

const defs::VerbTable<DiffCommand::Verb> kDiffVerbs{{{
    {"list", "List active diffs for owner/repo"},
    {"ready", "Mark a diff ready \u2014 the acting identity becomes the owner"},
    {"unready", "Send a ready diff back to open; clears the owner"},
    {"merge", "Merge a ready, fast-forwardable diff into its target"},
    {"close", "Close an open or ready diff without merging it"},
    {"show", "Show one diff's state, owner, target, and head"},
    {"update", "Retarget a diff or replace its description (state unchanged)"},
    {"comment", "Create one review comment on a commit or ready diff"},
    {"comments", "List review comments for a repo, diff, or commit"},
    {"grade", "Grade one review comment \u2014 eight 1\u2013" "5 scores in two classes"},
}}};

const defs::VerbTable<ReleaseCommand::Verb> kReleaseVerbs{{{
    {"list", "List repository releases"},
    {"show", "Show a release"},
    {"create", "Create a draft release from a commit SHA or local Git revision"},
    {"upload", "Upload an artifact to a draft release"},
    {"publish", "Publish a draft release"},
}}};

// ---- arguments shared by the sub-groups -------------------------------------

constexpr std::string_view kOwnerRepoHelp = "Repository in OWNER/REPO form";
constexpr std::string_view kOwnerRepoAccessHelp =
    "Repository in OWNER/REPO form. Requires personal owner or team admin access";
constexpr std::string_view kVersionHelp = "Release version, with or without leading v";

constexpr IntegerType kLine{true, 32, std::nullopt, std::nullopt};
constexpr IntegerType kScore{true, 16, 1, 5};

/// `a` shown with `value_name` in usage and help and, where `long_name` is
/// given, written with it instead of the long form named after its id.
Arg renamed(Arg a, std::string_view value_name, std::string_view long_name = {}) {
  a.value_name = std::string(value_name);
  if (!long_name.empty()) a.long_name = std::string(long_name);
  return a;
}

Arg path_option(std::string_view id, std::string_view help) {
  Arg a = defs::option(id, help);
  a.kind = ValueKind::kOsText;
  return a;
}

Arg repo_arg() { return defs::positional("repo", "Repository in owner/name form", true); }
Arg owner_repo(std::string_view help) {
  return renamed(defs::positional("repo", help, true), "OWNER/REPO");
}
Arg diff_name_arg() { return defs::positional("name", "Diff (branch) name", true); }
Arg version_arg() { return defs::positional("version", kVersionHelp, true); }
Arg harness_arg() {
  return defs::option("harness", "Agent harness in name/version form, or ORVEL_HARNESS");
}
Arg model_arg() { return defs::option("model", "Agent model name, or ORVEL_MODEL"); }

/// Ties the verb's arguments into the group named after its record.
Command with_record_group(Command c, std::string_view id) {
  c.add(defs::record_group(id, c));
  return c;
}

// The eight grade scores: severity of the finding, then quality of the comment.
constexpr std::pair<const char*, const char*> kScores[] = {
    {"security", "Severity: exploitability, injection, authz bypass, secret exposure"},
    {"dry", "Severity: duplication, parallel implementations that will drift"},
    {"resilience", "Severity: panics/unwraps, swallowed errors, missing timeouts"},
    {"maintainability", "Severity: hidden coupling, misleading names, needless complexity"},
    {"correctness", "Quality: is the comment's claim true about the code?"},
    {"relevance", "Quality: is it about lines this change touches?"},
    {"actionability", "Quality: does it state the concrete fix or realignment?"},
    {"clarity", "Quality: one finding, leads with the issue, readable in one pass"},
};

// ---- the verbs' arguments ---------------------------------------------------

// One overload per verb of every sub-group, arguments in declaration order.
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
    return with_record_group(std::move(c), "PendingDeletion");
  }
  Command operator()(std::type_identity<R::Create>, Command c) const {
    c.add(defs::positional("name", "", true))
        .add(defs::flag("private", "Create a private repository"));
    return with_record_group(std::move(c), "Create");
  }
  Command operator()(std::type_identity<R::Delete>, Command c) const {
    c.add(owner_repo(kOwnerRepoAccessHelp))
        .add(renamed(defs::required(defs::option(
                         "confirm",
                         "Type the exact OWNER/REPO again to confirm staging for deletion")),
                     "OWNER/REPO"));
    return with_record_group(std::move(c), "Delete");
  }
  Command operator()(std::type_identity<R::Restore>, Command c) const {
    return with_record_group(c.add(owner_repo(kOwnerRepoAccessHelp)), "Restore");
  }
  Command operator()(std::type_identity<R::GetVisibility>, Command c) const {
    return with_record_group(c.add(owner_repo(kOwnerRepoHelp)), "GetVisibility");
  }
  Command operator()(std::type_identity<R::SetVisibility>, Command c) const {
    c.add(owner_repo(kOwnerRepoHelp))
        .add(defs::choice(defs::positional("visibility", "New repository visibility", true),
                          value_set<RepoVisibility>()));
    return with_record_group(std::move(c), "SetVisibility");
  }
  Command operator()(std::type_identity<R::GetAutoDeleteMergedBranches>, Command c) const {
    return with_record_group(c.add(owner_repo(kOwnerRepoHelp)), "GetAutoDeleteMergedBranches");
  }
  Command operator()(std::type_identity<R::SetAutoDeleteMergedBranches>, Command c) const {
    c.add(owner_repo(kOwnerRepoHelp))
        .add(defs::choice(
            defs::positional("value", "Whether to remove merged branches automatically", true),
            value_set<OnOff>()));
    return with_record_group(std::move(c), "SetAutoDeleteMergedBranches");
  }
  Command operator()(std::type_identity<R::ReapBranch>, Command c) const {
    c.add(owner_repo(kOwnerRepoHelp))
        .add(defs::positional("branch", "Branch name below refs/heads/", true))
        .add(defs::required(defs::option(
            "expected_tip", "Full observed object ID required by the server-side delete CAS")));
    return with_record_group(std::move(c), "ReapBranch");
  }

  Command operator()(std::type_identity<D::List>, Command c) const {
    return with_record_group(c.add(repo_arg()), "List");
  }
  Command operator()(std::type_identity<D::Ready>, Command c) const {
    c.add(repo_arg())
        .add(diff_name_arg())
        .add(defs::option("target",
                          "Target branch to merge into. Accepts `main` or `refs/heads/main`"))
        .add(defs::option("description", "Description to save before marking the diff ready"))
        .add(path_option("description_file", "Read the ready description from a UTF-8 file"))
        .add(harness_arg())
        .add(model_arg());
    return with_record_group(std::move(c), "Ready");
  }
  Command operator()(std::type_identity<D::Unready>, Command c) const {
    return with_record_group(c.add(repo_arg()).add(diff_name_arg()), "Unready");
  }
  Command operator()(std::type_identity<D::Merge>, Command c) const {
    Arg land = renamed(
        defs::option("land_head",
                     "Fast-forward the target to this queue-checked head (no server rebase)"),
        "SHA", "land-head");
    land.requires_args = {"expected_target_head"};
    c.add(repo_arg())
        .add(diff_name_arg())
        .add(defs::flag("rebase_if_needed",
                        "Rebase and merge when needed; carries agent attribution to rewritten "
                        "commits"))
        .add(renamed(defs::option("expected_head",
                                  "Refuse if the live diff head differs from this reviewed commit"),
                     "SHA", "expect-head"))
        .add(renamed(
            defs::option("expected_target_head",
                         "Refuse if the target branch differs from this inspected commit"),
            "SHA", "expect-target-head"))
        .add(std::move(land));
    return with_record_group(std::move(c), "Merge");
  }
  Command operator()(std::type_identity<D::Close>, Command c) const {
    return with_record_group(c.add(repo_arg()).add(diff_name_arg()), "Close");
  }
  Command operator()(std::type_identity<D::Show>, Command c) const {
    return with_record_group(c.add(repo_arg()).add(diff_name_arg()), "Show");
  }
  Command operator()(std::type_identity<D::Update>, Command c) const {
    c.add(repo_arg())
        .add(diff_name_arg())
        .add(defs::option("target", "New target branch. Accepts `main` or `refs/heads/main`"))
        .add(defs::option("description", "New description text"))
        .add(path_option("description_file", "Read the new description from a UTF-8 file"));
    return with_record_group(std::move(c), "Update");
  }
  Command operator()(std::type_identity<D::Comment>, Command c) const {
    Arg side = defs::option("side", "Diff side for the anchor: new or old");
    side.default_value = "new";
    Arg message = defs::option("message", "Comment body. Prefer --body-file or stdin for multiline text");
    message.long_name.clear();
    message.short_name = 'm';
    message.value_name = "BODY";
    c.add(repo_arg())
        .add(defs::option("commit", "Commit SHA to anchor to"))
        .add(defs::option("diff", "Ready diff name whose head commit should be used"))
        .add(defs::required(renamed(defs::option("file_path", "File path in the repository"),
                                    "FILE_PATH", "file")))
        .add(defs::required(
            defs::integer(defs::option("line", "Start line for the comment anchor"), kLine)))
        .add(defs::integer(defs::option("line_end", "Optional end line for a range comment"),
                           kLine))
        .add(std::move(side))
        .add(std::move(message))
        .add(path_option("body_file", "Read the comment body from a UTF-8 file, or - for stdin"))
        .add(renamed(defs::repeated(path_option(
                         "attach",
                         "Attach an image (png/jpeg/gif/webp). Repeatable. Each is uploaded and "
                         "appended to the body as Markdown")),
                     "PATH"))
        .add(harness_arg())
        .add(model_arg());
    return with_record_group(std::move(c), "Comment");
  }
  Command operator()(std::type_identity<D::Comments>, Command c) const {
    c.add(repo_arg())
        .add(defs::option("diff", "Diff name to list comments for"))
        .add(defs::option("commit", "Commit SHA to list comments for"));
    return with_record_group(std::move(c), "Comments");
  }
  Command operator()(std::type_identity<D::Grade>, Command c) const {
    c.add(repo_arg()).add(defs::positional(
        "comment_id", "Comment id to grade (from `orvel tdrl diff comments`)", true));
    for (const auto& [id, help] : kScores)
      c.add(defs::required(defs::integer(defs::option(id, help), kScore)));
    return with_record_group(std::move(c), "Grade");
  }

  Command operator()(std::type_identity<Rel::List>, Command c) const {
    return c.add(repo_arg());
  }
  Command operator()(std::type_identity<Rel::Show>, Command c) const {
    return c.add(repo_arg()).add(version_arg());
  }
  Command operator()(std::type_identity<Rel::Create>, Command c) const {
    return c.add(repo_arg())
        .add(defs::required(defs::option("version", kVersionHelp)))
        .add(defs::required(
            defs::option("target_sha", "Commit SHA or local Git revision to release")))
        .add(defs::option("notes", "Optional release notes text"))
        .add(path_option("notes_file", "Read release notes from a file"));
  }
  Command operator()(std::type_identity<Rel::Upload>, Command c) const {
    return c.add(repo_arg())
        .add(version_arg())
        .add(defs::required(
            defs::option("platform", "Platform label, such as linux-x64 or darwin-arm64")))
        .add(defs::required(path_option("file", "File to upload")));
  }
  Command operator()(std::type_identity<Rel::Publish>, Command c) const {
    return c.add(repo_arg()).add(version_arg());
  }
};

template <class Verb>
Command sub_group(std::size_t index, const defs::VerbTable<Verb>& verbs) {
  Command c = defs::group(kSubgroups[index].name, kSubgroups[index].about);
  defs::for_each_verb(verbs, [&]<class Alt>(std::type_identity<Alt> tag, const VerbDef& def) {
    c.add(AddArgs{}(tag, defs::verb(def)));
  });
  return c;
}

// ---- reading the verbs back -------------------------------------------------

std::optional<std::filesystem::path> optional_path(const ArgMatches& m, std::string_view id) {
  std::optional<std::string> v = m.value(id);
  if (!v) return std::nullopt;
  return std::filesystem::path(std::move(*v));
}

Result<std::pair<std::string, std::string>> repo_and_name(const ArgMatches& m) {
  ORVEL_ASSIGN_OR_RETURN(std::string repo, m.required_value("repo"));
  ORVEL_ASSIGN_OR_RETURN(std::string name, m.required_value("name"));
  return std::pair{std::move(repo), std::move(name)};
}

// One overload per verb of every sub-group. Fields are read in declaration
// order, so the first missing one is the one reported.
struct ReadArgs {
  Result<SetCmd::Get> operator()(std::type_identity<SetCmd::Get>, const ArgMatches&) const {
    return SetCmd::Get{};
  }
  Result<SetCmd::Set> operator()(std::type_identity<SetCmd::Set>, const ArgMatches& m) const {
    SetCmd::Set s;
    ORVEL_ASSIGN_OR_RETURN(s.branch_freshness, defs::optional_choice<OnOff>(m, "branch_freshness"));
    ORVEL_ASSIGN_OR_RETURN(s.freshness_days,
                           defs::optional_integer<std::uint32_t>(m, "freshness_days"));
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
    ORVEL_ASSIGN_OR_RETURN(RepoVisibility v, defs::required_choice<RepoVisibility>(m, "visibility"));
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
    ORVEL_ASSIGN_OR_RETURN(OnOff value, defs::required_choice<OnOff>(m, "value"));
    return R::SetAutoDeleteMergedBranches{std::move(repo), value};
  }
  Result<R::ReapBranch> operator()(std::type_identity<R::ReapBranch>, const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string repo, m.required_value("repo"));
    ORVEL_ASSIGN_OR_RETURN(std::string branch, m.required_value("branch"));
    ORVEL_ASSIGN_OR_RETURN(std::string tip, m.required_value("expected_tip"));
    return R::ReapBranch{std::move(repo), std::move(branch), std::move(tip)};
  }

  Result<D::List> operator()(std::type_identity<D::List>, const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string repo, m.required_value("repo"));
    return D::List{std::move(repo)};
  }
  Result<D::Ready> operator()(std::type_identity<D::Ready>, const ArgMatches& m) const {
    D::Ready r;
    ORVEL_ASSIGN_OR_RETURN(r.repo, m.required_value("repo"));
    ORVEL_ASSIGN_OR_RETURN(r.name, m.required_value("name"));
    r.target = m.value("target");
    r.description = m.value("description");
    r.description_file = optional_path(m, "description_file");
    r.harness = m.value("harness");
    r.model = m.value("model");
    return r;
  }
  Result<D::Unready> operator()(std::type_identity<D::Unready>, const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(auto target, repo_and_name(m));
    return D::Unready{std::move(target.first), std::move(target.second)};
  }
  Result<D::Merge> operator()(std::type_identity<D::Merge>, const ArgMatches& m) const {
    D::Merge r;
    ORVEL_ASSIGN_OR_RETURN(r.repo, m.required_value("repo"));
    ORVEL_ASSIGN_OR_RETURN(r.name, m.required_value("name"));
    r.rebase_if_needed = m.flag("rebase_if_needed");
    r.expected_head = m.value("expected_head");
    r.expected_target_head = m.value("expected_target_head");
    r.land_head = m.value("land_head");
    return r;
  }
  Result<D::Close> operator()(std::type_identity<D::Close>, const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(auto target, repo_and_name(m));
    return D::Close{std::move(target.first), std::move(target.second)};
  }
  Result<D::Show> operator()(std::type_identity<D::Show>, const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(auto target, repo_and_name(m));
    return D::Show{std::move(target.first), std::move(target.second)};
  }
  Result<D::Update> operator()(std::type_identity<D::Update>, const ArgMatches& m) const {
    D::Update r;
    ORVEL_ASSIGN_OR_RETURN(r.repo, m.required_value("repo"));
    ORVEL_ASSIGN_OR_RETURN(r.name, m.required_value("name"));
    r.target = m.value("target");
    r.description = m.value("description");
    r.description_file = optional_path(m, "description_file");
    return r;
  }
  Result<D::Comment> operator()(std::type_identity<D::Comment>, const ArgMatches& m) const {
    D::Comment r;
    ORVEL_ASSIGN_OR_RETURN(r.repo, m.required_value("repo"));
    r.commit = m.value("commit");
    r.diff = m.value("diff");
    ORVEL_ASSIGN_OR_RETURN(r.file_path, m.required_value("file_path"));
    ORVEL_ASSIGN_OR_RETURN(r.line, defs::required_integer<std::int32_t>(m, "line"));
    ORVEL_ASSIGN_OR_RETURN(r.line_end, defs::optional_integer<std::int32_t>(m, "line_end"));
    ORVEL_ASSIGN_OR_RETURN(r.side, m.required_value("side"));
    r.message = m.value("message");
    r.body_file = optional_path(m, "body_file");
    for (std::string& p : m.values("attach")) r.attach.emplace_back(std::move(p));
    r.harness = m.value("harness");
    r.model = m.value("model");
    return r;
  }
  Result<D::Comments> operator()(std::type_identity<D::Comments>, const ArgMatches& m) const {
    D::Comments r;
    ORVEL_ASSIGN_OR_RETURN(r.repo, m.required_value("repo"));
    r.diff = m.value("diff");
    r.commit = m.value("commit");
    return r;
  }
  Result<D::Grade> operator()(std::type_identity<D::Grade>, const ArgMatches& m) const {
    D::Grade r;
    ORVEL_ASSIGN_OR_RETURN(r.repo, m.required_value("repo"));
    ORVEL_ASSIGN_OR_RETURN(r.comment_id, m.required_value("comment_id"));
    std::int16_t* scores[] = {&r.security,    &r.dry,       &r.resilience,    &r.maintainability,
                              &r.correctness, &r.relevance, &r.actionability, &r.clarity};
    for (std::size_t i = 0; i < std::size(kScores); ++i) {
      ORVEL_ASSIGN_OR_RETURN(*scores[i], defs::required_integer<std::int16_t>(m, kScores[i].first));
    }
    return r;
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
                       std::filesystem::path(std::move(file))};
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
  cmd.add(sub_group(2, kDiffVerbs));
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
      ORVEL_ASSIGN_OR_RETURN(auto r, defs::read_record<DiffCommand>(sub, kDiffVerbs, ReadArgs{}));
      return TindrelCommand{std::move(r)};
    }
    default: {
      ORVEL_ASSIGN_OR_RETURN(auto r, defs::read_record<ReleaseCommand>(sub, kReleaseVerbs, ReadArgs{}));
      return TindrelCommand{std::move(r)};
    }
  }
}

}  // namespace orvel::cli
