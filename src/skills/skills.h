#pragma once

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/skills/command.h"

namespace orvel {

/// Installing, removing and refreshing the built-in agent skills; local only.
/// The command line in `run.words` tells whether the level was named
/// explicitly.
boost::asio::awaitable<Status> run_skills(RunContext& run, cli::SkillsCommand command);

boost::asio::awaitable<Status> run_skills_install(RunContext& run, cli::SkillsCommand::Install install);
boost::asio::awaitable<Status> run_skills_uninstall(RunContext& run,
                                                    cli::SkillsCommand::Uninstall uninstall);
boost::asio::awaitable<Status> run_skills_refresh_installed(RunContext& run,
                                                            cli::SkillsCommand::RefreshInstalled refresh);

}  // namespace orvel
