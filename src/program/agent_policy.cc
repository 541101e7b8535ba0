#include "src/program/agent_policy.h"

#include <cstdlib>
#include <iterator>
#include <variant>

#include "lib/base/overloaded.h"
#include "lib/base/utf8.h"

namespace orvel {

namespace {

using P = AgentPolicy;
constexpr P kRun = P::kRunAsAgent;
constexpr P kIgnore = P::kIgnoreAgent;
constexpr P kRefuse = P::kRefuseOperatorAction;

// One entry per verb, in the order of the verbs' variants, so that adding a
// verb without deciding its policy fails to compile.
constexpr P kAuth[] = {
    kRefuse,  // login
    kIgnore,  // status
    kIgnore,  // renew
    kIgnore,  // refresh
    kRefuse,  // logout
    kRefuse,  // set
    kIgnore,  // tokens
    kIgnore,  // revoke-token
    kRun,     // git-cert without --persona; with it, see below
    kRun,     // setup-git
    kRun,     // git-ssh
};
static_assert(std::size(kAuth) == std::variant_size_v<cli::AuthCommand::Verb>);

constexpr P kRepo[] = {
    kRun,     // list
    kRefuse,  // pending-deletion
    kRun,     // create
    kRefuse,  // delete
    kRefuse,  // restore
    kRun,     // get-visibility
    kRefuse,  // set-visibility
    kRun,     // get-auto-delete-merged-branches
    kRefuse,  // set-auto-delete-merged-branches
    kRun,     // reap-branch
};
static_assert(std::size(kRepo) == std::variant_size_v<cli::RepoCommand::Verb>);

constexpr P kTindrel[] = {
    kRefuse,  // settings
    kRun,     // repo: replaced by the repository verb's own entry
    kRun,     // diff
    kRefuse,  // release
};
static_assert(std::size(kTindrel) == std::variant_size_v<cli::TindrelCommand::Verb>);

constexpr P kTamsy[] = {
    kRun,     // me
    kRun,     // feed
    kRun,     // verdict
    kRun,     // quorum
    kRun,     // comment
    kRefuse,  // connect
    kRun,     // source: replaced by the source verb's own entry
    kRun,     // status
};
static_assert(std::size(kTamsy) == std::variant_size_v<cli::TamsyCommand::Verb>);

constexpr P kSource[] = {
    kRefuse,  // add
    kRun,     // list
    kRun,     // show
    kRefuse,  // remove
};
static_assert(std::size(kSource) == std::variant_size_v<cli::SourceCommand::Verb>);

constexpr P kPersona[] = {
    kIgnore,  // list
    kIgnore,  // ensure
    kIgnore,  // verify
    kIgnore,  // unarchive
    kRefuse,  // create
    kIgnore,  // show
    kRefuse,  // archive
    kIgnore,  // token
    kRefuse,  // merge-grants
    kIgnore,  // browse
    kRefuse,  // browse-approve
    kRefuse,  // browse-revoke
};
static_assert(std::size(kPersona) == std::variant_size_v<cli::PersonaCommand::Verb>);

AgentPolicy auth_policy(const cli::AuthCommand& c) {
  // Issuing a certificate for a named persona acts as the user; the target then
  // has to pass require_operator.
  if (const auto* cert = std::get_if<cli::GitCertArgs>(&c.verb); cert && cert->persona)
    return kIgnore;
  return kAuth[c.verb.index()];
}

AgentPolicy tindrel_policy(const cli::TindrelCommand& c) {
  if (const auto* repo = std::get_if<cli::RepoCommand>(&c.verb)) return kRepo[repo->verb.index()];
  return kTindrel[c.verb.index()];
}

AgentPolicy tamsy_policy(const cli::TamsyCommand& c) {
  if (const auto* source = std::get_if<cli::SourceCommand>(&c.verb))
    return kSource[source->verb.index()];
  return kTamsy[c.verb.index()];
}

}  // namespace

std::optional<std::string> agent_slug() {
  const char* value = std::getenv("ORVEL_AGENT");
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  std::string_view slug = trim_white_space(value);
  if (slug.empty()) return std::nullopt;
  return std::string(slug);
}

bool token_in_force() {
  const char* token = std::getenv("ORVEL_TOKEN");
  return token != nullptr && *token != '\0';
}

AgentPolicy agent_policy(const cli::Commands& command) {
  return std::visit(
      Overloaded{
          [](const cli::AuthCommand& c) { return auth_policy(c); },
          [](const cli::TindrelCommand& c) { return tindrel_policy(c); },
          [](const cli::TamsyCommand& c) { return tamsy_policy(c); },
          [](const cli::TeamCommand&) { return kRefuse; },
          [](const cli::PersonaCommand& c) { return kPersona[c.verb.index()]; },
          // quarin, inbox, agents, skills, whoami, git-credential, update, completion
          [](const auto&) { return kRun; },
      },
      command);
}

Status require_operator(std::string_view target_slug) {
  if (token_in_force()) return {};
  std::optional<std::string> agent = agent_slug();
  if (!agent || *agent == target_slug) return {};
  return Error(kOperatorActionRefusal);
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
