#include "src/app/agent_policy.h"

#include <type_traits>
#include <variant>

#include "lib/base/overloaded.h"

namespace orvel {

namespace {

using P = AgentPolicy;
constexpr P kRun = P::kRunAsAgent;
constexpr P kIgnore = P::kIgnoreAgent;
constexpr P kRefuse = P::kRefuseOperatorAction;

/// One verb's policy, keyed by the record type the verb parses into.
template <class Verb, P kPolicy>
struct Rule {};

/// A group's policies. Looking up a verb that has no rule, or two, fails to
/// compile, so a new verb cannot run before its policy is decided.
template <class... Rules>
struct PolicyTable;

template <class... Verbs, P... kPolicies>
struct PolicyTable<Rule<Verbs, kPolicies>...> {
  template <class Verb>
  static constexpr P of() {
    static_assert((std::is_same_v<Verb, Verbs> + ...) == 1, "decide this verb's agent policy");
    P found{};
    ((std::is_same_v<Verb, Verbs> ? (found = kPolicies, 0) : 0), ...);
    return found;
  }

  template <class Variant>
  static P lookup(const Variant& verb) {
    return std::visit([](const auto& v) { return of<std::decay_t<decltype(v)>>(); }, verb);
  }
};

using A = cli::AuthCommand;
using AuthPolicies = PolicyTable<
    Rule<A::Login, kRefuse>,
    Rule<A::Status, kIgnore>,
    Rule<A::Renew, kIgnore>,
    Rule<A::Refresh, kIgnore>,
    Rule<A::Logout, kRefuse>,
    Rule<A::Set, kRefuse>,
    Rule<A::Tokens, kIgnore>,
    Rule<A::RevokeToken, kIgnore>,
    Rule<cli::GitCertArgs, kRun>,  // without --persona; with it, see auth_policy
    Rule<A::SetupGit, kRun>,
    Rule<cli::GitSshArgs, kRun>>;

using R = cli::RepoCommand;
using RepoPolicies = PolicyTable<
    Rule<R::List, kRun>,
    Rule<R::PendingDeletion, kRefuse>,
    Rule<R::Create, kRun>,
    Rule<R::Delete, kRefuse>,
    Rule<R::Restore, kRefuse>,
    Rule<R::GetVisibility, kRun>,
    Rule<R::SetVisibility, kRefuse>,
    Rule<R::GetAutoDeleteMergedBranches, kRun>,
    Rule<R::SetAutoDeleteMergedBranches, kRefuse>,
    Rule<R::ReapBranch, kRun>>;

// The repository sub-group has no entry: each of its verbs has its own.
using TindrelPolicies = PolicyTable<
    Rule<cli::SettingsCommand, kRefuse>,
    Rule<cli::DiffCommand, kRun>,
    Rule<cli::ReleaseCommand, kRefuse>>;

// The source sub-group has no entry: each of its verbs has its own.
using T = cli::TamsyCommand;
using TamsyPolicies = PolicyTable<
    Rule<T::Me, kRun>,
    Rule<T::Feed, kRun>,
    Rule<cli::VerdictCommand, kRun>,
    Rule<cli::QuorumCommand, kRun>,
    Rule<cli::CommentCommand, kRun>,
    Rule<T::Connect, kRefuse>,
    Rule<T::Status, kRun>>;

using S = cli::SourceCommand;
using SourcePolicies = PolicyTable<
    Rule<S::Add, kRefuse>,
    Rule<S::List, kRun>,
    Rule<S::Show, kRun>,
    Rule<S::Remove, kRefuse>>;

using Pe = cli::PersonaCommand;
using PersonaPolicies = PolicyTable<
    Rule<Pe::List, kIgnore>,
    Rule<Pe::Ensure, kIgnore>,
    Rule<Pe::Verify, kIgnore>,
    Rule<Pe::Unarchive, kIgnore>,
    Rule<Pe::Create, kRefuse>,
    Rule<Pe::Show, kIgnore>,
    Rule<Pe::Archive, kRefuse>,
    Rule<cli::PersonaTokenCommand, kIgnore>,
    Rule<Pe::MergeGrants, kRefuse>,
    Rule<Pe::Browse, kIgnore>,
    Rule<Pe::BrowseApprove, kRefuse>,
    Rule<Pe::BrowseRevoke, kRefuse>>;

AgentPolicy auth_policy(const cli::AuthCommand& c) {
  // Issuing a certificate for a named persona acts as the user; the target then
  // has to pass require_operator.
  if (const auto* cert = std::get_if<cli::GitCertArgs>(&c.verb); cert && cert->persona)
    return kIgnore;
  return AuthPolicies::lookup(c.verb);
}

AgentPolicy tindrel_policy(const cli::TindrelCommand& c) {
  return std::visit(Overloaded{
                        [](const cli::RepoCommand& repo) { return RepoPolicies::lookup(repo.verb); },
                        [](const auto& sub) {
                          return TindrelPolicies::of<std::decay_t<decltype(sub)>>();
                        },
                    },
                    c.verb);
}

AgentPolicy tamsy_policy(const cli::TamsyCommand& c) {
  return std::visit(Overloaded{
                        [](const cli::SourceCommand& source) {
                          return SourcePolicies::lookup(source.verb);
                        },
                        [](const auto& verb) {
                          return TamsyPolicies::of<std::decay_t<decltype(verb)>>();
                        },
                    },
                    c.verb);
}

}  // namespace

AgentPolicy agent_policy(const cli::Commands& command) {
  return std::visit(
      Overloaded{
          [](const cli::AuthCommand& c) { return auth_policy(c); },
          [](const cli::TindrelCommand& c) { return tindrel_policy(c); },
          [](const cli::TamsyCommand& c) { return tamsy_policy(c); },
          [](const cli::TeamCommand&) { return kRefuse; },
          [](const cli::PersonaCommand& c) { return PersonaPolicies::lookup(c.verb); },
          // quarin, inbox, agents, skills, whoami, git-credential, update, completion
          [](const auto&) { return kRun; },
      },
      command);
}

Result<std::optional<std::string>> acting_persona(const cli::Commands& command) {
  if (token_in_force()) return std::optional<std::string>();
  std::optional<std::string> agent = agent_slug();
  if (!agent) return std::optional<std::string>();
  switch (agent_policy(command)) {
    case AgentPolicy::kRunAsAgent:
      return agent;
    case AgentPolicy::kIgnoreAgent:
      return std::optional<std::string>();
    case AgentPolicy::kRefuseOperatorAction:
      break;
  }
  return Error(kOperatorActionRefusal);
}

}  // namespace orvel
