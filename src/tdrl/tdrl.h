#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/program/output.h"
#include "src/tdrl/command.h"

namespace orvel {

/// The code-review group: builds the client for the acting identity, then one
/// runtime for the sub-group that was named, and returns the runner's result
/// unchanged.
Status run_tdrl(cli::TindrelCommand command, const std::optional<std::string>& acting_persona,
                bool json, Output& out);

boost::asio::awaitable<Status> run_settings(ApiClient client, cli::SettingsCommand command,
                                            bool json, Output& out);
boost::asio::awaitable<Status> run_repo(ApiClient client, cli::RepoCommand command, bool json,
                                        Output& out);
boost::asio::awaitable<Status> run_diff(ApiClient client, cli::DiffCommand command, bool json,
                                        Output& out);
/// Releases are always written as JSON, so the runner takes no `--json` flag.
boost::asio::awaitable<Status> run_release(ApiClient client, cli::ReleaseCommand command,
                                           Output& out);

}  // namespace orvel
