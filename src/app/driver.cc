#include "src/app/driver.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string_view>
#include <utility>
#include <variant>

#include "lib/base/overloaded.h"
#include "lib/base/printable_text.h"
#include "src/agents/agents.h"
#include "src/app/agent_policy.h"
#include "src/app/command_line.h"
#include "src/app/root.h"
#include "src/auth/auth.h"
#include "src/auth/git_credential/git_credential.h"
#include "src/cli/completion/run_completion.h"
#include "src/inbox/inbox.h"
#include "src/persona/persona.h"
#include "src/program/agent_environment.h"
#include "src/program/block_on.h"
#include "src/program/output.h"
#include "src/quarin/quarin.h"
#include "src/skills/skills.h"
#include "src/tamsy/tamsy.h"
#include "src/tdrl/tdrl.h"
#include "src/team/team.h"
#include "src/update/update.h"

namespace orvel {

namespace {

// A failed write to standard error cannot be reported anywhere; the status
// says the command failed all the same.
void write_stderr(std::string_view text) {
  FdOutput err(STDERR_FILENO);
  (void)err.write(text);
}

// Errors carry services' messages and files' contents.
int report_failure(const Error& error) {
  write_stderr(printable_text(error.report()));
  return 1;
}

// A reader that went away (`orvel completion zsh | head -1`) took what it
// wanted: the status still says the output was cut short, but nothing is
// said about it.
int output_failure(const FdOutput& out, const Error& error) {
  if (out.reader_gone() && error.os_code() == EPIPE) return 1;
  return report_failure(error);
}

// The commands after which the update notice is never shown: those that run
// in scripts and pipelines by nature.
bool notice_excluded(const cli::Commands& command) {
  if (const auto* auth = std::get_if<cli::AuthCommand>(&command))
    return std::holds_alternative<cli::GitSshArgs>(auth->verb);
  return std::holds_alternative<cli::GitCredentialCommand>(command) ||
         std::holds_alternative<cli::Update>(command) ||
         std::holds_alternative<cli::Completion>(command);
}

template <class Future>
Status with_client(const std::optional<std::string>& persona, Future make_future) {
  ORVEL_ASSIGN_OR_RETURN(ApiClient client, ApiClient::load(persona));
  return block_on(make_future(std::move(client)));
}

Status run_completion_command(const cli::Completion& c, std::string_view program, Output& out) {
  std::ostringstream script;
  cli::run_completion(c.shell, cli::build_root_command(), program, script);
  return out.write_raw(script.view()).context("write completion script");
}

// `exit_status` is how a command that succeeded says it exits with another
// status than 0 (`update --check` finding a newer release).
Status dispatch(cli::Cli cli, const std::vector<std::string>& args, std::string_view program,
                Output& out, int& exit_status) {
  ORVEL_ASSIGN_OR_RETURN(std::optional<std::string> persona, acting_persona(cli.command));
  const bool json = cli.json;
  return std::visit(
      Overloaded{
          [&](cli::AuthCommand& c) { return run_auth(std::move(c), persona, json, out); },
          [&](cli::TindrelCommand& c) { return run_tdrl(std::move(c), persona, json, out); },
          [&](cli::TamsyCommand& c) {
            return with_client(persona, [&](ApiClient client) {
              return run_tamsy(std::move(client), std::move(c), json, out);
            });
          },
          [&](cli::QuarinCommand& c) {
            return with_client(persona, [&](ApiClient client) {
              return run_quarin(std::move(client), std::move(c), json, out);
            });
          },
          [&](cli::InboxCommand& c) {
            return with_client(persona, [&](ApiClient client) {
              return run_inbox(std::move(client), std::move(c), json, out);
            });
          },
          [&](cli::AgentsCommand& c) {
            return with_client(persona, [&](ApiClient client) {
              return run_agents(std::move(client), std::move(c), out);
            });
          },
          [&](cli::SkillsCommand& c) { return run_skills(std::move(c), args, json, out); },
          [&](cli::TeamCommand& c) {
            return with_client(persona, [&](ApiClient client) {
              return run_team(std::move(client), std::move(c), out);
            });
          },
          [&](cli::PersonaCommand& c) {
            return with_client(persona, [&](ApiClient client) {
              return run_persona(std::move(client), std::move(c), json, out);
            });
          },
          [&](cli::Whoami&) {
            // Read again here: the identity line tells a person that nothing
            // in the environment chose the identity.
            const bool no_agent_environment = !agent_slug() && std::getenv("ORVEL_TOKEN") == nullptr;
            return with_client(persona, [&](ApiClient client) {
              return run_whoami(std::move(client), no_agent_environment, json, out);
            });
          },
          [&](cli::GitCredentialCommand& c) {
            return run_git_credential(c.operation, persona, out);
          },
          [&](cli::Update& c) -> Status {
            ORVEL_ASSIGN_OR_RETURN(exit_status, run_update(c.check, c.force, json, out));
            return {};
          },
          [&](cli::Completion& c) { return run_completion_command(c, program, out); },
      },
      cli.command);
}

}  // namespace

int run_program(const std::vector<std::string>& args) {
  const std::string program = program_name(args);
  auto parsed = read_command_line(args, program);
  if (auto* exit = std::get_if<cli::ParseExit>(&parsed)) {
    if (!exit->to_stdout) {
      write_stderr(exit->text);
      return exit->status;
    }
    // Help and the version asked for on a full disk or a closed output did
    // not reach the caller: that is a failure, not the parser's success.
    FdOutput stream(STDOUT_FILENO);
    if (Status written = stream.write(exit->text); !written) return output_failure(stream, written.error());
    return exit->status;
  }
  cli::Cli cli = std::get<cli::Cli>(std::move(parsed));
  const bool json = cli.json;
  const bool excluded = notice_excluded(cli.command);
  FdOutput out(STDOUT_FILENO);
  int exit_status = 0;
  Status result = dispatch(std::move(cli), args, program, out, exit_status);
  if (!result) return output_failure(out, result.error());
  update_notice(json, excluded);
  return exit_status;
}

}  // namespace orvel
