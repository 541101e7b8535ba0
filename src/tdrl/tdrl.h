#pragma once

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/tdrl/command.h"

namespace orvel {

/// The code-review group: hands the sub-group that was named to its runner.
boost::asio::awaitable<Status> run_tdrl(RunContext& run, cli::TindrelCommand command);

boost::asio::awaitable<Status> run_settings(RunContext& run, cli::SettingsCommand command);
boost::asio::awaitable<Status> run_repo(RunContext& run, cli::RepoCommand command);
boost::asio::awaitable<Status> run_diff(RunContext& run, cli::DiffCommand command);
/// Releases are always written as JSON, whatever `--json` says.
boost::asio::awaitable<Status> run_release(RunContext& run, cli::ReleaseCommand command);

}  // namespace orvel
