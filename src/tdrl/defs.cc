// The `tdrl` group: four sub-groups, each with its verbs.

#include <array>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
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

using D = DiffCommand;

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

// ---- diff ------------------------------------------------------------------

constexpr IntegerType kLine{true, 32, std::nullopt, std::nullopt};
constexpr IntegerType kScore{true, 16, 1, 5};

Arg repo_arg() { return defs::positional("repo", "Repository in owner/name form", true); }
Arg diff_name_arg() { return defs::positional("name", "Diff (branch) name", true); }
Arg path_option(std::string_view id, std::string_view help) {
  Arg a = defs::option(id, help);
  a.kind = ValueKind::kOsText;
  return a;
}
Arg renamed(Arg a, std::string_view long_name, std::string_view value_name) {
  a.long_name = std::string(long_name);
  a.value_name = std::string(value_name);
  return a;
}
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

// One overload per verb, in declaration order of the arguments.
struct AddDiffArgs {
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
        "land-head", "SHA");
    land.requires_args = {"expected_target_head"};
    c.add(repo_arg())
        .add(diff_name_arg())
        .add(defs::flag("rebase_if_needed",
                        "Rebase and merge when needed; carries agent attribution to rewritten "
                        "commits"))
        .add(renamed(defs::option("expected_head",
                                  "Refuse if the live diff head differs from this reviewed commit"),
                     "expect-head", "SHA"))
        .add(renamed(
            defs::option("expected_target_head",
                         "Refuse if the target branch differs from this inspected commit"),
            "expect-target-head", "SHA"))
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
                                    "file", "FILE_PATH")))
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
                     "attach", "PATH"))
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
};

std::optional<std::filesystem::path> optional_path(const ArgMatches& m, std::string_view id) {
  std::optional<std::string> v = m.value(id);
  if (!v) return std::nullopt;
  return std::filesystem::path(std::move(*v));
}

// Fields are read in declaration order, so the first missing one is the one
// reported.
struct ReadDiffArgs {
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

 private:
  static Result<std::pair<std::string, std::string>> repo_and_name(const ArgMatches& m) {
    ORVEL_ASSIGN_OR_RETURN(std::string repo, m.required_value("repo"));
    ORVEL_ASSIGN_OR_RETURN(std::string name, m.required_value("name"));
    return std::pair{std::move(repo), std::move(name)};
  }
};

Command diff_group() {
  Command c = defs::group(kSubgroups[2].name, kSubgroups[2].about);
  defs::for_each_verb(kDiffVerbs, [&]<class Alt>(std::type_identity<Alt> tag, const VerbDef& def) {
    c.add(AddDiffArgs{}(tag, defs::verb(def)));
  });
  return c;
}

}  // namespace

Command TindrelCommand::augment_subcommands(Command cmd) {
  cmd.add(settings_group());
  cmd.add(repo_group());
  cmd.add(diff_group());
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
      ORVEL_ASSIGN_OR_RETURN(auto r, defs::read_record<DiffCommand>(sub, kDiffVerbs, ReadDiffArgs{}));
      return TindrelCommand{std::move(r)};
    }
    default: {
      ORVEL_ASSIGN_OR_RETURN(auto r, defs::read_leaf<ReleaseCommand>(sub, kReleaseVerbs));
      return TindrelCommand{std::move(r)};
    }
  }
}

}  // namespace orvel::cli
