/*
 * Tests which agent policy each command path gets, and how ORVEL_AGENT and ORVEL_TOKEN together
 * decide refusal, the acting persona and the operator check. `IdentityEnv` sets both variables for
 * one case and puts back what was there before when it is destroyed, so cases run in one loop do
 * not leak into each other. The small builders wrap a verb record in its group, or in two nested
 * groups, to produce the `Commands` variant that `agent_policy`, `acting_persona` and the table
 * rows take.
 */
#include "src/app/agent_policy.h"

#include <stdlib.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace orvel {
namespace {

using cli::Commands;
constexpr AgentPolicy kRun = AgentPolicy::kRunAsAgent;
constexpr AgentPolicy kIgnore = AgentPolicy::kIgnoreAgent;
constexpr AgentPolicy kRefuse = AgentPolicy::kRefuseOperatorAction;

// Sets the two identity variables for one test and restores them after.
class IdentityEnv {
 public:
  // Saves both variables before changing either, so the destructor can restore the state from
  // before the constructor ran; `std::nullopt` means "unset", not "empty".
  IdentityEnv(std::optional<std::string> agent, std::optional<std::string> token) {
    save("ORVEL_AGENT", saved_agent_);
    save("ORVEL_TOKEN", saved_token_);
    put("ORVEL_AGENT", agent);
    put("ORVEL_TOKEN", token);
  }
  // A variable that was unset before stays `std::nullopt` in its slot, so `put` unsets it again
  // rather than leaving the test's value behind.
  ~IdentityEnv() {
    put("ORVEL_AGENT", saved_agent_);
    put("ORVEL_TOKEN", saved_token_);
  }

 private:
  // `getenv` returns null for an unset variable, which leaves the slot empty.
  static void save(const char* name, std::optional<std::string>& slot) {
    if (const char* v = getenv(name)) slot = v;
  }
  // An empty string is set, not unset: this is what lets the "empty token" cases tell an empty
  // ORVEL_TOKEN from a missing one.
  static void put(const char* name, const std::optional<std::string>& value) {
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  // Copies into `std::string`, because the pointer `getenv` returns may be overwritten by the
  // `setenv` calls that follow.
  std::optional<std::string> saved_agent_, saved_token_;
};

// Builds a default group record, sets its verb and returns it through the variant's converting
// constructor.
template <class Group, class Verb>
Commands group(Verb verb) {
  Group g;
  g.verb = std::move(verb);
  return g;
}

Commands tdrl(cli::TindrelCommand::Verb verb) { return group<cli::TindrelCommand>(std::move(verb)); }
Commands tamsy(cli::TamsyCommand::Verb verb) { return group<cli::TamsyCommand>(std::move(verb)); }
// Two levels deep: the repo verb goes into a `RepoCommand`, which becomes the verb of a
// `TindrelCommand`.
template <class Verb>
Commands repo(Verb verb) {
  cli::RepoCommand r;
  r.verb = verb;
  return tdrl(r);
}
template <class Verb>
Commands source(Verb verb) {
  cli::SourceCommand s;
  s.verb = verb;
  return tamsy(s);
}

// Unlike a default `GitCertArgs{}`, this one names a persona; the policy table gives the two forms
// different policies.
cli::GitCertArgs git_cert_for(std::string persona) {
  cli::GitCertArgs args;
  args.persona = std::move(persona);
  return args;
}

// One row per path, written as a user would type it. The same verb can get different policies by
// its arguments: `auth git-cert` runs as the agent, but with `--persona` it ignores the agent. The
// groups from `quarin` to `team` appear only as default-constructed records.
TEST(AgentPolicy, EveryCommandPathHasItsEntry) {
  using A = cli::AuthCommand;
  using R = cli::RepoCommand;
  using T = cli::TamsyCommand;
  using S = cli::SourceCommand;
  using P = cli::PersonaCommand;
  struct Case {
    const char* path;
    Commands command;
    AgentPolicy expected;
  };
  const Case cases[] = {
      {"auth login", group<A>(A::Login{}), kRefuse},
      {"auth status", group<A>(A::Status{}), kIgnore},
      {"auth renew", group<A>(A::Renew{}), kIgnore},
      {"auth refresh", group<A>(A::Refresh{}), kIgnore},
      {"auth logout", group<A>(A::Logout{}), kRefuse},
      {"auth set", group<A>(A::Set{}), kRefuse},
      {"auth tokens", group<A>(A::Tokens{}), kIgnore},
      {"auth revoke-token", group<A>(A::RevokeToken{}), kIgnore},
      {"auth git-cert", group<A>(cli::GitCertArgs{}), kRun},
      {"auth git-cert --persona x", group<A>(git_cert_for("x")), kIgnore},
      {"auth setup-git", group<A>(A::SetupGit{}), kRun},
      {"auth git-ssh", group<A>(cli::GitSshArgs{}), kRun},
      {"tdrl settings", tdrl(cli::SettingsCommand{}), kRefuse},
      {"tdrl repo list", repo(R::List{}), kRun},
      {"tdrl repo pending-deletion", repo(R::PendingDeletion{}), kRefuse},
      {"tdrl repo create", repo(R::Create{}), kRun},
      {"tdrl repo delete", repo(R::Delete{}), kRefuse},
      {"tdrl repo restore", repo(R::Restore{}), kRefuse},
      {"tdrl repo get-visibility", repo(R::GetVisibility{}), kRun},
      {"tdrl repo set-visibility", repo(R::SetVisibility{}), kRefuse},
      {"tdrl repo get-auto-delete-merged-branches", repo(R::GetAutoDeleteMergedBranches{}), kRun},
      {"tdrl repo set-auto-delete-merged-branches", repo(R::SetAutoDeleteMergedBranches{}),
       kRefuse},
      {"tdrl repo reap-branch", repo(R::ReapBranch{}), kRun},
      {"tdrl diff", tdrl(cli::DiffCommand{}), kRun},
      {"tdrl release", tdrl(cli::ReleaseCommand{}), kRefuse},
      {"tamsy me", tamsy(T::Me{}), kRun},
      {"tamsy feed", tamsy(T::Feed{}), kRun},
      {"tamsy verdict", tamsy(cli::VerdictCommand{}), kRun},
      {"tamsy quorum", tamsy(cli::QuorumCommand{}), kRun},
      {"tamsy comment", tamsy(cli::CommentCommand{}), kRun},
      {"tamsy connect", tamsy(T::Connect{}), kRefuse},
      {"tamsy status", tamsy(T::Status{}), kRun},
      {"tamsy source add", source(S::Add{}), kRefuse},
      {"tamsy source list", source(S::List{}), kRun},
      {"tamsy source show", source(S::Show{}), kRun},
      {"tamsy source remove", source(S::Remove{}), kRefuse},
      {"quarin", cli::QuarinCommand{}, kRun},
      {"inbox", cli::InboxCommand{}, kRun},
      {"agents", cli::AgentsCommand{}, kRun},
      {"skills", cli::SkillsCommand{}, kRun},
      {"team", cli::TeamCommand{}, kRefuse},
      {"persona list", group<P>(P::List{}), kIgnore},
      {"persona ensure", group<P>(P::Ensure{}), kIgnore},
      {"persona verify", group<P>(P::Verify{}), kIgnore},
      {"persona unarchive", group<P>(P::Unarchive{}), kIgnore},
      {"persona create", group<P>(P::Create{}), kRefuse},
      {"persona show", group<P>(P::Show{}), kIgnore},
      {"persona archive", group<P>(P::Archive{}), kRefuse},
      {"persona token", group<P>(cli::PersonaTokenCommand{}), kIgnore},
      {"persona merge-grants", group<P>(P::MergeGrants{}), kRefuse},
      {"persona browse", group<P>(P::Browse{}), kIgnore},
      {"persona browse-approve", group<P>(P::BrowseApprove{}), kRefuse},
      {"persona browse-revoke", group<P>(P::BrowseRevoke{}), kRefuse},
      {"whoami", cli::Whoami{}, kRun},
      {"git-credential", cli::GitCredentialCommand{}, kRun},
      {"update", cli::Update{}, kRun},
      {"completion", cli::Completion{}, kRun},
  };
  // `EXPECT_EQ` rather than `ASSERT_EQ`, so every wrong row is reported, each one named by its
  // path.
  for (const Case& c : cases) EXPECT_EQ(agent_policy(c.command), c.expected) << c.path;
}

TEST(ActingPersona, FollowsTheAgentEnvironment) {
  // One command for each policy in the table above: `team` is refused, `whoami` runs as the agent,
  // `auth status` ignores the agent.
  const Commands team = cli::TeamCommand{};
  const Commands whoami = cli::Whoami{};
  const Commands status = group<cli::AuthCommand>(cli::AuthCommand::Status{});
  struct Case {
    const char* what;
    std::optional<std::string> agent, token;
    const Commands* command;
    bool refused;
    std::optional<std::string> persona;
  };
  // A non-empty token overrides the agent completely, so nothing is refused and no persona acts.
  // An empty token does not count, so the refusal still holds. Per these rows, blanks around the
  // slug are trimmed, while a value that is only blanks or is not UTF-8 counts as no agent.
  const Case cases[] = {
      {"no agent: nothing refused", std::nullopt, std::nullopt, &team, false, std::nullopt},
      {"agent: operator action refused", "bot", std::nullopt, &team, true, std::nullopt},
      {"agent: runs as the persona", "bot", std::nullopt, &whoami, false, "bot"},
      {"agent: ignored for the user's own view", "bot", std::nullopt, &status, false, std::nullopt},
      {"blanks around the slug are trimmed", " \t bot\n", std::nullopt, &whoami, false, "bot"},
      {"only blanks: no agent", " \xE3\x80\x80 ", std::nullopt, &team, false, std::nullopt},
      {"empty token is not in force", "bot", "", &team, true, std::nullopt},
      {"a token overrides the agent", "bot", "tok", &team, false, std::nullopt},
      {"a token overrides the agent persona", "bot", "tok", &whoami, false, std::nullopt},
      {"non-UTF-8 agent counts as unset", "b\xFFt", std::nullopt, &team, false, std::nullopt},
  };
  // `env` lives for one iteration only, so each case's variables are restored before the next case
  // sets its own.
  for (const Case& c : cases) {
    IdentityEnv env(c.agent, c.token);
    auto result = acting_persona(*c.command);
    // Every refused case must produce the same one-line report.
    if (c.refused) {
      ASSERT_FALSE(result.ok()) << c.what;
      EXPECT_EQ(result.error().report(), "Error: operator action \xE2\x80\x94 run without ORVEL_AGENT\n");
    } else {
      // Asserted first, because the dereference below would be invalid on an error.
      ASSERT_TRUE(result.ok()) << c.what;
      EXPECT_EQ(*result, c.persona) << c.what;
    }
  }
}

// With an agent and no token in force, only a target byte-equal to the slug passes: "Bot" and "
// bot" are refused, since the target is not trimmed or case-folded. A non-empty token lifts the
// check, and an empty one does not.
TEST(RequireOperator, AllowsOnlyTheAgentsOwnPersona) {
  struct Case {
    std::optional<std::string> agent, token;
    const char* target;
    bool allowed;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "anyone", true},
      {"bot", std::nullopt, "bot", true},
      {"bot", std::nullopt, "other", false},
      {"bot", std::nullopt, "Bot", false},
      {"bot", std::nullopt, " bot", false},
      {"bot", "tok", "other", true},
      {"bot", "", "other", false},
  };
  for (const Case& c : cases) {
    IdentityEnv env(c.agent, c.token);
    EXPECT_EQ(require_operator(c.target).ok(), c.allowed) << c.target;
  }
}

}  // namespace
}  // namespace orvel
