/*
 * Supplies the ValueSet table for each option enum declared in the header. The macro writes one
 * explicit specialization of value_set<E> per enum. Each one holds a function-local static, which
 * C++ builds once on the first call, even with concurrent callers, and returns a reference to it.
 * So value_name and every argument pointing into a table share that storage for the whole process.
 * Each entry lists the member's word, then a second brace list, then a help text that is left
 * empty where no description is given. The macro is undefined at the end of the file.
 */
#include "src/cli/value_sets.h"

namespace orvel::cli {

// Each table is built on first use and lives for the process; arguments
// point at it, so every copy of the command tree shares one set.
#define ORVEL_VALUE_SET(E, ...)                  \
  template <>                                    \
  const ValueSet& value_set<E>() {               \
    static const ValueSet set{{__VA_ARGS__}};    \
    return set;                                  \
  }

// Entries must stay in the enum's declaration order, because value_name indexes the table with the
// member's underlying value. RelationKind::kDuplicates is 2, so values[2] must be the "duplicates"
// entry. Swapping two entries here without swapping them in the enum makes each member print as
// the other. A member added to the enum needs its entry added at the same position, or value_name
// has nothing at that index.
ORVEL_VALUE_SET(SourceAdapterKind,
                {"auto", {}, "Detect the adapter from the directory's own contents"},
                {"directory", {}, ""}, {"obsidian", {}, ""}, {"git", {}, ""})

ORVEL_VALUE_SET(QuorumMode, {"probability", {}, ""}, {"selection", {}, ""},
                {"numeric-prediction", {}, ""}, {"freeform", {}, ""})

ORVEL_VALUE_SET(FeedSort, {"new", {}, ""}, {"top", {}, ""}, {"debated", {}, ""})

ORVEL_VALUE_SET(CommentSort, {"top", {}, ""}, {"new", {}, ""})

ORVEL_VALUE_SET(LooseEndsKind, {"complexity", {}, "Threads with no effort yet"},
                {"home", {}, "Threads scored but with no home yet"},
                {"decompose", {}, "Workstreams waiting on a plan"},
                {"plan", {}, "Plans waiting on a confirmation"},
                {"unplanned", {}, "Threads on a horizon that sit outside every workstream"},
                {"orphaned", {}, "Threads a plan does not place"},
                {"all", {}, "Every kind above, in that order"})

ORVEL_VALUE_SET(RelationKind,
                {"blocked_by",
                 {"blocked-by"},
                 "This thread cannot start until the other one finishes. `pull` skips a thread "
                 "carrying an open one"},
                {"blocks", {}, "The other thread cannot start until this one finishes"},
                {"duplicates", {"duplicate"}, "The same work, captured twice"},
                {"relates_to", {"relates-to"}, "Related, with nothing said about order"})

ORVEL_VALUE_SET(BuiltinSkill, {"orvel-agents", {}, "Commit attribution notes for Tindrel"},
                {"migrate-gh-to-tdrl",
                 {},
                 "Migrate an already-imported GitHub repository to production Tindrel"},
                {"review-diff-comments",
                 {},
                 "Post review comments on a Tindrel diff (the five-area rubric)"},
                {"grade-diff-comments",
                 {},
                 "Grade review comments 1\u2013" "5 across the five rubric areas"},
                {"orvel-identity", {}, "Establish your Orvel agent identity at session start"},
                {"tamsy-sources",
                 {},
                 "Register and attach the local sources a Tamsy quorum reads"})

ORVEL_VALUE_SET(AgentEcosystem, {"claude", {}, "Claude: `.claude/skills` (project and user)"},
                {"codex", {}, "Codex: `.agents/skills` (project) / `~/.codex/skills` (user)"},
                {"opencode",
                 {},
                 "OpenCode: `.agents/skills` (project, the portable dir shared with Codex) / "
                 "`~/.config/opencode/skills` (user)"},
                {"all", {}, "Every supported agent ecosystem (default)"})

ORVEL_VALUE_SET(SkillLevel, {"project", {}, "Install into a project's skill directories"},
                {"user", {}, "Install into the current user's skill directories under `$HOME`"})

ORVEL_VALUE_SET(MergeCapability, {"merge", {}, ""}, {"main-ff", {}, ""}, {"tags", {}, ""},
                {"varno-integrator", {}, ""})

ORVEL_VALUE_SET(GitIdentityScope, {"none", {}, ""}, {"repo", {}, ""}, {"worktree", {}, ""},
                {"global", {}, ""})

ORVEL_VALUE_SET(HarnessKind, {"claude", {}, ""}, {"codex", {}, ""}, {"opencode", {}, ""})

ORVEL_VALUE_SET(TeamRole, {"reader", {}, ""}, {"writer", {}, ""}, {"admin", {}, ""})

ORVEL_VALUE_SET(OnOff, {"on", {}, ""}, {"off", {}, ""})

ORVEL_VALUE_SET(RepoVisibility, {"public", {}, ""}, {"private", {}, ""})

ORVEL_VALUE_SET(Shell, {"bash", {}, ""}, {"elvish", {}, ""}, {"fish", {}, ""},
                {"powershell", {}, ""}, {"zsh", {}, ""})

#undef ORVEL_VALUE_SET

}  // namespace orvel::cli
