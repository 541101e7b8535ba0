#include "src/app/driver.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>
#include <variant>

#include "lib/base/async/ready.h"
#include "lib/base/ending.h"
#include "lib/base/overloaded.h"
#include "src/agents/agents.h"
#include "src/app/agent_policy.h"
#include "src/app/command_line.h"
#include "src/app/root.h"
#include "src/auth/auth.h"
#include "src/auth/git_credential/git_credential.h"
#include "src/cli/completion/run_completion.h"
#include "src/client/run_context.h"
#include "src/client/unread_reply.h"
#include "src/inbox/inbox.h"
#include "src/persona/persona.h"
#include "src/program/block_on.h"
#include "src/program/output.h"
#include "src/quarin/quarin.h"
#include "src/skills/skills.h"
#include "src/sys/terminal.h"
#include "src/tamsy/tamsy.h"
#include "src/tdrl/tdrl.h"
#include "src/team/team.h"
#include "src/update/update.h"

namespace orvel {

namespace {

// Errors carry services' messages and files' contents.
int report_failure(const Error& error) {
  write_failure(error);
  // A run Ctrl-C stopped ends as Ctrl-C ends a program, so that a script
  // that ran it stops too.
  if (error.stopped_at_ctrl_c()) end_run(SIGINT);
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

// Whether the command sends as the acting identity. Its client is loaded
// before the command's runtime exists, so that a missing sign-in is the
// first thing said.
bool loads_client(const cli::Commands& command) {
  if (const auto* auth = std::get_if<cli::AuthCommand>(&command)) {
    return std::holds_alternative<cli::AuthCommand::Tokens>(auth->verb) ||
           std::holds_alternative<cli::AuthCommand::RevokeToken>(auth->verb) ||
           std::holds_alternative<cli::GitCertArgs>(auth->verb);
  }
  return !std::holds_alternative<cli::SkillsCommand>(command) &&
         !std::holds_alternative<cli::GitCredentialCommand>(command) &&
         !std::holds_alternative<cli::Update>(command) &&
         !std::holds_alternative<cli::Completion>(command);
}

// Here rather than in a group: the script is made from the whole command
// tree, which only the driver knows.
boost::asio::awaitable<Status> run_completion_command(RunContext& run, cli::Completion command) {
  std::ostringstream script;
  cli::run_completion(command.shell, cli::build_root_command(), run.program, script);
  return async::ready(run.out.write_raw(script.view()).context("write completion script"));
}

// Every group's entry point; the one dispatch of the top-level commands.
boost::asio::awaitable<Status> run_command(RunContext& run, cli::Commands command) {
  co_return co_await std::visit(
      Overloaded{
          [&](cli::AuthCommand& c) { return run_auth(run, std::move(c)); },
          [&](cli::TindrelCommand& c) { return run_tdrl(run, std::move(c)); },
          [&](cli::TamsyCommand& c) { return run_tamsy(run, std::move(c)); },
          [&](cli::QuarinCommand& c) { return run_quarin(run, std::move(c)); },
          [&](cli::InboxCommand& c) { return run_inbox(run, std::move(c)); },
          [&](cli::AgentsCommand& c) { return run_agents(run, std::move(c)); },
          [&](cli::SkillsCommand& c) { return run_skills(run, std::move(c)); },
          [&](cli::TeamCommand& c) { return run_team(run, std::move(c)); },
          [&](cli::PersonaCommand& c) { return run_persona(run, std::move(c)); },
          [&](cli::Whoami& c) { return run_whoami(run, c); },
          [&](cli::GitCredentialCommand& c) { return run_git_credential(run, c); },
          [&](cli::Update& c) { return run_update(run, c); },
          [&](cli::Completion& c) { return run_completion_command(run, c); },
      },
      command);
}

// The acting identity and its client come before the command's one runtime.
Status dispatch(RunContext& run, cli::Cli cli) {
  ORVEL_ASSIGN_OR_RETURN(run.persona, acting_persona(cli.command));
  std::optional<ApiClient> client;
  if (loads_client(cli.command)) {
    ORVEL_ASSIGN_OR_RETURN(client, ApiClient::load(run.persona));
    client->set_writes_without_record(cli.receipt.kind == cli::Receipt::Kind::kDone);
    run.client = &*client;
  }
  Status result = block_on(run_command(run, std::move(cli.command)));
  // A command that cannot go on without a write's reply ends with it; the
  // write itself was accepted, which is what the status reports.
  if (!result && client) {
    if (std::optional<UnreadReply> unread = client->take_unread_reply(result.error())) {
      warn_unread_reply(*unread, "the command stopped there, without what the service recorded");
      return {};
    }
  }
  return result;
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
  RunContext run{.out = out,
                 .json = json,
                 .terminal = os_terminal(),
                 .persona = std::nullopt,
                 .client = nullptr,
                 .words = args,
                 .program = program,
                 .exit_status = 0};
  // The last guard of every input bound: an allocation the machine cannot
  // meet ends the command with an error, its memory already given back by
  // the unwinding, rather than an abort.
  Status result;
  try {
    result = dispatch(run, std::move(cli));
  } catch (const std::bad_alloc&) {
    result = Error("out of memory");
  }
  if (!result) return output_failure(out, result.error());
  update_notice(json, excluded);
  return run.exit_status;
}

}  // namespace orvel
